/*
 * Answers chat commands on an IRC connection by calling the plugin's natives through the script
 * thread. started opens the connection and connected asks for the channel; userSaid then decides
 * where a reply goes, matches the command and hands the text to say, which sends it in pieces.
 * Only the constant options are kept between callbacks, so the slot is taken from each callback
 * and lists and levels are fetched anew for each request.
 */
#include "EchoBot.h"

namespace console {

namespace {

// A PRIVMSG line is at most 512 bytes with its CR LF; a reply's text is
// cut into pieces that leave room for the prefix the server adds.
constexpr std::size_t kReplyPiece = 400;

// Changes only A to Z, whatever the locale; other bytes stay as they are.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    // For a text of blanks only, substr would get npos as its start and throw.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "!cmd rest" -> true with command "!cmd" and rest "rest".
bool command(const std::string& text, const char* name, std::string& rest) {
    const std::string word = name;
    if (text.compare(0, word.size(), word) != 0) return false;
    // The name must end at a blank or at the end of the text, so "!echoes" is not taken for
    // "!echo".
    if (text.size() > word.size() && text[word.size()] != ' ') return false;
    rest = trimmed(text.substr(word.size()));
    return true;
}

}  // namespace

bool EchoBot::started(ScriptThread& thread) {
    thread.output().line("[host]", "echo bot: connecting to " + options_.server + ":" +
                                       std::to_string(options_.port) + " as " + options_.nick +
                                       ", channel " + options_.channel);
    const cell slot =
        thread.call("ircConnect", {host::str(options_.server), host::num(options_.port), host::str(options_.nick)}).value;
    if (slot == 0) {
        thread.output().line("[host]", "echo bot: could not connect to " + options_.server + ":" +
                                           std::to_string(options_.port) +
                                           " (is an IRC server running there? the log above says more)");
        return false;
    }
    thread.output().line("[host]", "echo bot: running on slot " + std::to_string(slot) + "; Ctrl-C stops it");
    return true;
}

void EchoBot::connected(ScriptThread& thread, cell slot) {
    // The plugin holds the JOIN until the server's welcome.
    thread.call("ircJoinChan", {host::num(slot), host::str(options_.channel)});
}

void EchoBot::userSaid(ScriptThread& thread, cell slot, const std::string& target, const std::string& sender,
                       const std::string& text) {
    std::string replyTo;
    if (lower(target) == lower(options_.channel)) {
        replyTo = target;
    } else if (lower(target) == lower(options_.nick) && !sender.empty()) {
        replyTo = sender;  // a private message gets a private answer
    } else {
        return;
    }
    const std::string said = trimmed(text);
    std::string rest;
    if (command(said, "!echo", rest)) {
        say(thread, slot, replyTo, rest.empty() ? "usage: !echo text" : rest);
    } else if (command(said, "!users", rest)) {
        say(thread, slot, replyTo, "users in " + options_.channel + ": " + userList(thread, slot));
    } else if (command(said, "!level", rest)) {
        // Only the first word counts: "!level bob now" asks about bob.
        const std::string nick = rest.empty() ? sender : rest.substr(0, rest.find(' '));
        say(thread, slot, replyTo, "level of " + nick + " in " + options_.channel + ": " + level(thread, slot, nick));
    } else if (command(said, "!help", rest)) {
        say(thread, slot, replyTo, "commands: !echo text, !users, !level [nick]");
    }
}

std::string EchoBot::userList(ScriptThread& thread, cell slot) {
    const host::NativeResult result =
        thread.call("ircGetUserList", {host::num(slot), host::str(options_.channel), host::array(kDefaultListSize),
                                       host::num(kDefaultListSize)});
    const std::vector<cell>& dest = result.arrays.at(0);
    // A fresh array's first cell shows the value cells are filled with before the call. If dest
    // still starts with it, the plugin wrote nothing; the native's result does not tell, being 1
    // for an unknown channel too.
    if (dest.empty() || dest[0] == host::array(1).cells[0]) return "not known yet (the bot has not joined)";
    const std::string list = result.text(0);
    return list.empty() ? "none listed yet (the list is being refreshed)" : list;
}

std::string EchoBot::level(ScriptThread& thread, cell slot, const std::string& nick) {
    const host::NativeResult result = thread.call(
        "ircGetUserLevel", {host::num(slot), host::str(options_.channel), host::str(nick), host::array(kLevelCells)});
    if (result.value != 1) return "unknown (the bot is not in the channel)";
    const std::string level = result.text(0);
    return level == "-" ? "- (no status)" : level;
}

// Cuts at the last blank that keeps a piece within the limit, or at the limit itself when there is
// none: 900 characters without a blank go out as 400, 400 and 100. The loop tests at its end, so
// an empty text still makes one call.
void EchoBot::say(ScriptThread& thread, cell slot, const std::string& to, const std::string& text) {
    std::size_t start = 0;
    do {
        std::size_t end = text.size();
        if (end - start > kReplyPiece) {
            end = text.rfind(' ', start + kReplyPiece);
            // rfind may also find a blank before start, which would leave this piece without a
            // valid length.
            if (end == std::string::npos || end <= start) end = start + kReplyPiece;
        }
        thread.call("ircSay", {host::num(slot), host::str(to), host::str(text.substr(start, end - start))});
        // The blanks at a cut are dropped, so the next piece starts with a word.
        start = end;
        while (start < text.size() && text[start] == ' ') ++start;
    } while (start < text.size());
}

}  // namespace console
