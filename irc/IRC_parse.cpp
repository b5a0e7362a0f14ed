// IRC: the inbound side. The listener reads without the connection lock,
// then holds it while it splits and parses the chunk it got; the lines the
// parser answers with go into the send queue.
#include "IRC.h"

#include <cstdlib>
#include <cstring>

namespace {

// The numeric value a command word starts with, as atoi reads it but
// without overflow: a word that does not start with digits reads as 0.
long leadingNumber(const char* word) {
    const char first = word[0];
    if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) return 0;  // a named command
    return std::strtol(word, nullptr, 10);
}

// A longer message text is dropped: the text as the script receives it,
// plus one (the ':' most servers send it with), stays below 255 bytes.
constexpr std::size_t kMaxMessageText = 253;

bool isErrorNumeric(long n) { return n >= 401 && n <= 491; }  // the error replies of the protocol

bool isNickRefusal(long n) { return n == 432 || n == 433 || n == 436 || n == 437; }

// The last parameter of a parameter text: after " :" (or a leading ':'), else its last word.
const char* trailingOf(const char* params) {
    if (params[0] == ':') return params + 1;
    if (const char* colon = std::strstr(params, " :")) return colon + 2;
    const char* space = std::strrchr(params, ' ');
    return space ? space + 1 : params;
}

// Cuts text at its first space; the rest, or null when there was none.
char* cutAtSpace(char* text) {
    char* space = std::strchr(text, ' ');
    if (space == nullptr) return nullptr;
    *space = '\0';
    return space + 1;
}

// The next parameter of a parameter list, cut out in place: a word, or the
// trailing parameter after ':'. Null when none is left.
char* nextParameter(char*& rest) {
    if (rest == nullptr) return nullptr;
    while (*rest == ' ') ++rest;
    if (*rest == '\0') return nullptr;
    char* word = rest;
    if (*word == ':') {
        rest = nullptr;
        return word + 1;
    }
    rest = cutAtSpace(word);
    return word;
}

// The first bytes compared here: most commands differ from a name there.
bool is(const char* command, const char* name) { return command[0] == name[0] && std::strcmp(command, name) == 0; }

// Where the line that starts at from ends: its CR LF, or npos.
std::size_t lineEnd(const std::string& bytes, std::size_t from) {
    for (std::size_t at = from; at < bytes.size(); ++at) {
        const void* found = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
        if (found == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        if (at > from && bytes[at - 1] == '\r') return at - 1;
    }
    return std::string::npos;
}

// The CTCP answer text: what the plugin calls itself.
constexpr const char* kVersionAnswer = "VERSION velkirc " VELKIRC_VERSION;

}  // namespace

// The chunk's traces go out before its events are handed on, so that the
// trace of a line never follows what a callback of its event logs.
void IRC::split_to_replies(const char* data, std::size_t length) {
    traces_.open();
    events_.beginRead(connid);
    splitLines(data, length);
    traces_.close();
    events_.endRead(connid);
}

void IRC::splitLines(const char* data, std::size_t length) {
    sendDueRefreshes();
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
    for (std::size_t end; (end = lineEnd(pending_, start)) != std::string::npos; start = end + 2) {
        if (end - start > kMaxPendingLine) {
            traces_.add("*** line longer than ", std::to_string(kMaxPendingLine), " bytes discarded\n");
            continue;
        }
        pending_[end] = '\0';
        parse_irc_reply(&pending_[start]);
    }
    pending_.erase(0, start);
    const bool crLast = !pending_.empty() && pending_.back() == '\r';  // may be the first half of CR LF
    if (pending_.size() - (crLast ? 1 : 0) > kMaxPendingLine) {
        traces_.add("*** line longer than ", std::to_string(kMaxPendingLine), " bytes discarded\n");
        pending_.assign(crLast ? "\r" : "");
        discardingLine_ = true;
    }
}

void IRC::parse_irc_reply(char* line) {
    // the rest of a read that brought the end (an ERROR, a refusal) is no
    // part of this connection: a welcome there would report it back
    if (end_) return;
    if (negotiationTakes(line)) return;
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
    traces_.add("PARSING CMD ", command, "\n");

    if (namesOpen_ != 0 && !is(command, "353")) closeNamesReply();
    if (is(command, "001")) onWelcome(params);
    const long numeric = std::strlen(command) == 3 ? leadingNumber(command) : 0;
    if (isErrorNumeric(numeric)) {
        onErrorNumeric(numeric, params);
        return;
    }
    const bool isJoin = is(command, "JOIN");
    if (isJoin && params[0] != '\0') onJoin(sender, params);
    if (features_.isChannel(params) && std::strchr(params, ' ') == nullptr) GetChanIndex(params);
    if (!isJoin) parseCommand(sender, command, params);
}

void IRC::parseCommand(const char* sender, const char* command, char* params) {
    if (is(command, "PRIVMSG")) {
        onPrivMsg(sender, params);
    } else if (is(command, "NOTICE")) {
        onNotice(sender, params);
    } else if (is(command, "PART")) {
        onPart(sender, params);
    } else if (is(command, "KICK")) {
        onKick(sender, params);
    } else if (is(command, "QUIT")) {
        onQuit(sender);
    } else if (is(command, "NICK")) {
        onNick(sender, params);
    } else if (is(command, "MODE")) {
        onMode(params);
    } else if (is(command, "372")) {
        traces_.add("*** ", params);
    } else if (is(command, "353")) {
        onNames(params);
    } else if (is(command, "366")) {
        onNamesEnd(params);
    } else if (is(command, "005")) {
        onIsupport(params);
    } else if (is(command, "303") || is(command, "730") || is(command, "731") || is(command, "734")) {
        onRegainReply(leadingNumber(command), params);
    } else if (is(command, "ERROR")) {
        endConnection(ConnectionEnd::serverError(trailingOf(params), welcomed_, !options_.serverPassword.empty()));
    }
}

void IRC::onErrorNumeric(long numeric, char* params) {
    traces_.add("*** ", params);
    if (numeric == 465) {
        endConnection(ConnectionEnd::banned(trailingOf(params)));
    } else if (numeric == 464) {
        endConnection(ConnectionEnd::passwordRefused(trailingOf(params)));
    } else if (isNickRefusal(numeric) && !welcomed_) {
        onNickRefused(numeric, params);
    }
}

// "* nick :Nickname is already in use": the next nick goes out unpaced, as
// a registration line.
void IRC::onNickRefused(long numeric, char* params) {
    if (!chooser_) return;
    char* rest = params;
    nextParameter(rest);  // the target: "*" or the nick the server knows
    const char* refused = nextParameter(rest);
    const std::optional<std::string> next = chooser_->refused(static_cast<int>(numeric), refused ? refused : "");
    if (!next) {
        endConnection(chooser_->lost());
        return;
    }
    setNick(*next);
    sendNow(OutboundLine(kCommandLineSize).text("NICK ").arg(next->c_str()).finish());
}

void IRC::onIsupport(char* params) {
    features_.readIsupport(params);
    lastFeatures_ = features_;
}

void IRC::onRegainReply(long numeric, char* params) {
    const std::string line = regain_.onReply(static_cast<int>(numeric), trailingOf(params));
    if (!line.empty()) sendOrHold(line);
}

void IRC::parseUnprefixed(char* line) {
    char* argument = cutAtSpace(line);
    if (std::strcmp(line, "ERROR") == 0) {
        const char* text = argument == nullptr ? "" : trailingOf(argument);
        endConnection(ConnectionEnd::serverError(text, welcomed_, !options_.serverPassword.empty()));
        return;
    }
    if (argument == nullptr || std::strcmp(line, "PING") != 0) return;
    if (argument[0] == ':') ++argument;
    traces_.add("*** Ping? Pong!\n");
    sendNow(OutboundLine(OutboundLine::kUnbounded).text("PONG ").arg(argument).finish());
}

void IRC::onJoin(const char* sender, char* channel) {
    cutAtSpace(channel);  // an extended join adds the account and the real name
    const bool own = isOwnNick(sender);
    if (own) {
        traces_.add("Received cmd JOIN from server, updating channelcount and calling SaveChannel(", channel, ")");
        ++server.channelcount;
        if (findChannel(channel) == -1) SaveChannel(channel);
        const int saved = findChannel(channel);
        if (saved != -1) {
            ChannelData& data = server.playerlist[static_cast<std::size_t>(saved)];
            leaveChannel(data);  // whatever was listed belongs to an earlier stay
            data.joined = true;
        }
        forgetRejoin(channel);
    }
    traces_.add("[join] getting channel index");
    const int index = GetChanIndex(channel);
    traces_.add("[join] syncing playerlist");
    if (index != -1 && server.playerlist[static_cast<std::size_t>(index)].joined) {
        if (roomForNicks() != 0) server.playerlist[static_cast<std::size_t>(index)].nicks.add(sender, features_);
        if (own) {
            sendRefresh(index);
        } else {
            askRefresh(index);
        }
    }
    traces_.add("[join] calling OnUserJoin, channel ", channel, " nick ", sender);
    events_.OnUserJoin(connid, channel, sender);
}

void IRC::onPart(const char* sender, char* params) {
    if (params[0] == '\0') return;
    cutAtSpace(params);
    if (ChannelData* channel = joinedChannel(params)) {
        if (isOwnNick(sender)) {
            leaveChannel(*channel);
        } else if (channel->nicks.remove(sender, features_)) {
            askRefresh(GetChanIndex(params));
        }
    }
    events_.OnUserPart(connid, params, sender);
}

// "#chan nick :reason"; the reason may be missing.
void IRC::onKick(const char* sender, char* params) {
    char* channel = params;
    char* nick = cutAtSpace(channel);
    if (nick == nullptr || nick[0] == '\0') return;
    char* reason = cutAtSpace(nick);
    if (reason != nullptr && reason[0] == ':') ++reason;
    if (ChannelData* data = joinedChannel(channel)) {
        if (isOwnNick(nick)) {
            leaveChannel(*data);
        } else if (data->nicks.remove(nick, features_)) {
            askRefresh(GetChanIndex(channel));
        }
    }
    events_.OnUserKick(connid, channel, nick, sender, reason != nullptr ? reason : "");
}

// One part for every channel the bot is in where the user was listed, or
// whose list the server has not sent yet.
void IRC::onQuit(const char* sender) {
    for (std::size_t i = 1; i < server.playerlist.size(); ++i) {
        ChannelData& channel = server.playerlist[i];
        if (!channel.joined) continue;
        if (channel.nicks.remove(sender, features_)) {
            askRefresh(static_cast<int>(i));
        } else if (channel.listKnown) {
            continue;
        }
        events_.OnUserPart(connid, GetChanName(static_cast<int>(i)), sender);
    }
}

void IRC::onNick(const char* sender, char* params) {
    cutAtSpace(params);
    if (params[0] == '\0') return;
    if (isOwnNick(sender)) {
        setNick(params);
        regain_.nickIs(params, now());
    }
    for (std::size_t i = 1; i < server.playerlist.size(); ++i) {
        ChannelData& channel = server.playerlist[i];
        if (channel.joined && channel.nicks.rename(sender, params, features_)) askRefresh(static_cast<int>(i));
    }
    events_.OnUserNick(connid, sender, params);
}

// "#chan +o-v+l alice bob 10": each status mode takes the next parameter
// as its nick; the other modes take theirs as the server's CHANMODES says.
void IRC::onMode(char* params) {
    char* rest = params;
    char* channel = nextParameter(rest);
    if (!features_.isChannel(channel)) return;  // a mode of a nick
    const char* modes = nextParameter(rest);
    ChannelData* data = joinedChannel(channel);
    if (data == nullptr || modes == nullptr) return;
    bool adding = true;
    bool statusChanged = false;
    for (const char* mode = modes; *mode != '\0'; ++mode) {
        if (*mode == '+' || *mode == '-') {
            adding = *mode == '+';
            continue;
        }
        const ServerFeatures::ModeParameter use = features_.parameterOf(*mode);
        if (use == ServerFeatures::ModeParameter::kNone || (use == ServerFeatures::ModeParameter::kWhenSet && !adding)) continue;
        const char* argument = nextParameter(rest);
        if (argument == nullptr) break;
        const char status = features_.statusOfMode(*mode);
        if (status != '\0') statusChanged = data->nicks.setStatus(argument, status, adding, features_) || statusChanged;
    }
    if (statusChanged) askRefresh(GetChanIndex(channel));
}

// "own = #chan :@op +voice plain": the first 353 line of a reply replaces
// the channel's list, the next ones of the same reply add to it.
void IRC::onNames(char* params) {
    traces_.add("Syncing playerlist...\n");
    char* channel = cutAtSpace(params);  // after the own nick
    if (channel == nullptr) return;
    if ((channel[0] == '=' || channel[0] == '*' || channel[0] == '@') && channel[1] == ' ') channel += 2;
    char* nicks = cutAtSpace(channel);
    if (nicks == nullptr || !features_.isChannel(channel)) return;
    const int index = GetChanIndex(channel);
    if (index == -1) {
        traces_.add("FATAL ERROR: Could not retrieve channel index for ", channel, "!");
        return;
    }
    NickList& list = server.playerlist[static_cast<std::size_t>(index)].nicks;
    if (namesOpen_ != index) {
        closeNamesReply();
        list.clear();
        namesOpen_ = index;
    }
    if (nicks[0] == ':') ++nicks;
    if (nicks[0] == ':') ++nicks;
    std::size_t room = roomForNicks();
    // a run of spaces counts as one separator
    for (char* nick = nicks; *nick != '\0';) {
        if (*nick == ' ') {
            ++nick;
            continue;
        }
        if (room == 0) {
            traces_.add("*** nick lists full: ", std::to_string(kMaxListedNicks), " members\n");
            break;
        }
        char* next = cutAtSpace(nick);
        const std::size_t before = list.members().size();
        list.addListed(nick, features_);
        room -= list.members().size() - before;
        if (next == nullptr) break;
        nick = next;
    }
}

// "own #chan :End of /NAMES list."
void IRC::onNamesEnd(char* params) {
    char* channel = cutAtSpace(params);
    if (channel == nullptr) return;
    cutAtSpace(channel);
    const int index = features_.isChannel(channel) ? findChannel(channel) : -1;
    if (index == -1) return;
    ChannelData& data = server.playerlist[static_cast<std::size_t>(index)];
    data.listKnown = data.joined;
    data.refresh.replyEnded();
}

void IRC::closeNamesReply() {
    if (namesOpen_ == 0) return;
    ChannelData& data = server.playerlist[static_cast<std::size_t>(namesOpen_)];
    data.listKnown = data.joined;
    data.refresh.replyEnded();  // a server that sends no 366 ends its reply with the next line
    namesOpen_ = 0;
}

char* IRC::deliverableText(const char* sender, char* params) {
    char* text = cutAtSpace(params);
    if (text == nullptr || text[0] == '\0') return nullptr;  // no message text
    if (equal(params, szNick.get()) && std::strstr(sender, "Serv") != nullptr) return nullptr;
    if (text[0] == ':') ++text;
    if (std::strlen(text) > kMaxMessageText) return nullptr;
    return text;
}

void IRC::onPrivMsg(const char* sender, char* params) {
    char* text = deliverableText(sender, params);
    if (text == nullptr) return;
    events_.OnPrivMsg(connid, params, sender, text);
    if (text[0] == '\x01') onCtcp(sender, params, text + 1);
}

void IRC::onNotice(const char* sender, char* params) {
    const char* text = deliverableText(sender, params);
    if (text == nullptr || text[0] == '\x01') return;  // a CTCP answer: nothing for scripts
    events_.OnNotice(connid, params, sender, text);
}

// "ACTION waves", "VERSION", "PING 12345": the body of a CTCP request,
// its closing 0x01 optional.
void IRC::onCtcp(const char* sender, const char* target, char* body) {
    if (char* end = std::strchr(body, '\x01')) *end = '\0';
    const char* argument = cutAtSpace(body);
    if (is(body, "ACTION")) {
        events_.OnAction(connid, target, sender, argument != nullptr ? argument : "");
        return;
    }
    const bool version = is(body, "VERSION");
    if ((!version && !is(body, "PING")) || sender[0] == '\0' || isOwnNick(sender)) return;
    std::string key;
    for (const char* c = sender; *c != '\0'; ++c) key += features_.fold(*c);
    if (!answers_.allow(key, now())) return;
    OutboundLine answer(kCommandLineSize);
    answer.text("NOTICE ").arg(sender).text(" :\x01");
    if (version) {
        answer.text(kVersionAnswer);
    } else {
        answer.text("PING");
        if (argument != nullptr) answer.text(" ").arg(argument);
    }
    // whole or not at all: cut short, or without the CR or LF its sender
    // or argument held, it would go to another nick, echo another text or
    // end without its 0x01
    answer.text("\x01");
    if (answer.intact()) sendOrHold(answer.finish());
}
