// IRC: the inbound side. The listener reads without the connection lock,
// then holds it while it splits and parses the chunk it got; the lines the
// parser answers with go into the send queue.
#include "IRC.h"
#include "tokenize.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The numeric value a command word starts with, as atoi reads it but
// without overflow: a word that does not start with digits reads as 0.
long leadingNumber(const char* word) {
    return std::strtol(word, nullptr, 10);
}

// A longer message text is dropped: the text as the script receives it,
// plus one (the ':' most servers send it with), stays below 255 bytes.
constexpr std::size_t kMaxMessageText = 253;

bool isErrorNumeric(const char* command) {
    const long n = leadingNumber(command);
    return n >= 401 && n <= 491;  // the error replies of the protocol
}

// Cuts text at its first space; the rest, or null when there was none.
char* cutAtSpace(char* text) {
    char* space = std::strchr(text, ' ');
    if (space == nullptr) return nullptr;
    *space = '\0';
    return space + 1;
}

}  // namespace

void IRC::split_to_replies(const char* data, std::size_t length) {
    pending_.append(data, length);
    std::size_t start = 0;
    if (discardingLine_) {
        const std::size_t end = pending_.find("\r\n");
        if (end == std::string::npos) {
            const bool crLast = !pending_.empty() && pending_.back() == '\r';
            pending_.assign(crLast ? "\r" : "");
            return;
        }
        start = end + 2;
        discardingLine_ = false;
    }
    // A line over the bound is discarded whichever reads it came in: here
    // when its CR LF came in the read that took it past the bound, below
    // when it is still unfinished.
    for (std::size_t end; (end = pending_.find("\r\n", start)) != std::string::npos; start = end + 2) {
        if (end - start > kMaxPendingLine) {
            std::printf("*** line longer than %u bytes discarded\n", static_cast<unsigned>(kMaxPendingLine));
            continue;
        }
        pending_[end] = '\0';
        parse_irc_reply(&pending_[start]);
    }
    pending_.erase(0, start);
    const bool crLast = !pending_.empty() && pending_.back() == '\r';  // may be the first half of CR LF
    if (pending_.size() - (crLast ? 1 : 0) > kMaxPendingLine) {
        std::printf("*** line longer than %u bytes discarded\n", static_cast<unsigned>(kMaxPendingLine));
        pending_.assign(crLast ? "\r" : "");
        discardingLine_ = true;
    }
}

void IRC::parse_irc_reply(char* line) {
    if (line[0] != ':') {
        parseUnprefixed(line);
        return;
    }
    char* sender = line + 1;
    char* command = cutAtSpace(sender);
    if (command == nullptr) return;
    char* params = cutAtSpace(command);
    if (params == nullptr) params = command + std::strlen(command);  // no parameter text
    if (char* bang = std::strchr(sender, '!')) {
        *bang = '\0';
        if (char* at = std::strchr(bang + 1, '@')) *at = '\0';
    }
    if (params[0] == ':') ++params;
    std::printf("PARSING CMD %s\n", command);

    if (std::strcmp(command, "001") == 0) onWelcome();
    if (isErrorNumeric(command)) {
        std::printf("*** %s", params);
        return;
    }
    const bool isJoin = std::strcmp(command, "JOIN") == 0;
    if (isJoin && params[0] != '\0') onJoin(sender, params);
    if (params[0] == '#' && std::strchr(params, ' ') == nullptr) GetChanIndex(params);
    if (isJoin) return;

    if (std::strcmp(command, "PART") == 0) {
        onPart(sender, params);
    } else if (std::strcmp(command, "QUIT") == 0) {
        onEveryChannel(sender, true);
    } else if (std::strcmp(command, "NICK") == 0) {
        onEveryChannel(sender, false);
    } else if (std::strcmp(command, "MODE") == 0) {
        onMode(params);
    } else if (std::strcmp(command, "372") == 0) {
        std::printf("*** %s", params);
    } else if (std::strcmp(command, "353") == 0) {
        onNames(params);
    } else if (std::strcmp(command, "PRIVMSG") == 0) {
        onPrivMsg(sender, params);
    }
}

void IRC::parseUnprefixed(char* line) {
    char* argument = cutAtSpace(line);
    if (argument == nullptr || std::strcmp(line, "PING") != 0) return;
    if (argument[0] == ':') ++argument;
    std::printf("*** Ping? Pong!\n");
    sendNow(OutboundLine(OutboundLine::kUnbounded).text("PONG ").arg(argument).finish());
}

void IRC::onJoin(const char* sender, char* channel) {
    if (equal(sender, szNick.get())) {
        std::printf("Received cmd JOIN from server, updating channelcount and calling SaveChannel(%s)", channel);
        ++server.channelcount;
        SaveChannel(channel);
        enterChannel(channel);
    }
    std::printf("[join] getting channel index");
    GetChanIndex(channel);
    std::printf("[join] syncing playerlist");
    syncplayerlist(channel);
    std::printf("[join] calling OnUserJoin, channel %s nick %s", channel, sender);
    events_.OnUserJoin(connid, channel, sender);
}

void IRC::onPart(const char* sender, char* params) {
    if (params[0] == '\0') return;
    cutAtSpace(params);
    if (equal(sender, szNick.get())) leaveChannel(params);
    syncplayerlist(params);
    events_.OnUserPart(connid, params, sender);
}

// Every channel the bot is in, not those it has parted.
void IRC::onEveryChannel(const char* sender, bool queuePart) {
    const std::vector<std::string> joined = channelsBotIsIn();
    for (std::string channel : joined) {
        syncplayerlist(&channel[0]);
        if (queuePart) events_.OnUserPart(connid, channel.c_str(), sender);
    }
}

void IRC::onMode(const char* params) {
    if (params[0] != '#') return;
    std::string channel = tokenize(params, " ").front();
    syncplayerlist(&channel[0]);
}

void IRC::onNames(char* params) {
    std::printf("Syncing playerlist...\n");
    char* channel = std::strchr(params, '#');
    if (channel == nullptr) return;
    char* separator = std::strstr(channel, " :");
    if (separator == nullptr) return;
    *separator = '\0';
    char* nicks = separator + 2;
    const int index = GetChanIndex(channel);
    if (index == -1) {
        std::printf("FATAL ERROR: Could not retrieve channel index for %s!", channel);
        return;
    }
    if (nicks[0] == ':') ++nicks;
    // a run of spaces counts as one separator
    for (char* nick = nicks; *nick != '\0';) {
        if (*nick == ' ') {
            ++nick;
            continue;
        }
        char* rest = cutAtSpace(nick);
        AppendPlayerlist(index, nick);
        if (rest == nullptr) break;
        nick = rest;
    }
}

void IRC::onPrivMsg(const char* sender, char* params) {
    char* text = cutAtSpace(params);
    if (text == nullptr || text[0] == '\0') return;  // no message text
    if (equal(params, szNick.get()) && std::strstr(sender, "Serv") != nullptr) return;
    if (text[0] == ':') ++text;
    if (std::strlen(text) > kMaxMessageText) return;
    events_.OnPrivMsg(connid, params, sender, text);
}
