// IRC: connection set-up and tear-down, and the outbound commands.
#include "IRC.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

bool startsWithWord(const char* text, const char* word) {
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
    }
    return text[i] == ' ' || text[i] == '\0' || text[i] == '\r';
}

// One line of a raw text, without its line end, as the trace shows it: a
// password, an operator password or a services login is replaced by "***".
std::string maskLine(const std::string& line) {
    const char* text = line.c_str();
    for (const char* command : {"PASS", "AUTHENTICATE"}) {
        if (startsWithWord(text, command)) return std::string(command) + " ***";
    }
    if (startsWithWord(text, "OPER")) {
        const std::size_t nameEnd = line.find(' ', 5);
        return line.substr(0, nameEnd == std::string::npos ? line.size() : nameEnd) + " ***";
    }
    for (const char* command : {"PRIVMSG", "NOTICE"}) {
        if (!startsWithWord(text, command)) continue;
        const std::size_t targetEnd = line.find(' ', std::strlen(command) + 1);
        if (targetEnd == std::string::npos) return line;
        std::size_t textStart = targetEnd + 1;
        if (line[textStart] == ':') ++textStart;
        for (const char* login : {"IDENTIFY", "LOGIN", "REGISTER"}) {
            if (startsWithWord(text + textStart, login)) return line.substr(0, textStart) + login + " ***";
        }
    }
    return line;
}

// The raw text as its trace shows it: each line masked on its own (a raw
// text may hold several), the CR and LF bytes kept; the text sent stays
// unchanged.
std::string maskSecrets(const std::string& whole) {
    std::string shown;
    std::size_t start = 0;
    while (start < whole.size()) {
        const std::size_t breaks = whole.find_first_of("\r\n", start);
        const std::size_t end = breaks == std::string::npos ? whole.size() : breaks;
        shown += maskLine(whole.substr(start, end - start));
        const std::size_t next = std::min(whole.find_first_not_of("\r\n", end), whole.size());
        shown.append(whole, end, next - end);
        start = next;
    }
    return shown;
}

// The user name of the USER line: the nick, with every byte that servers
// refuse in a user name replaced by '_'. Nicks may hold []\`^{|}, which
// ngIRCd refuses there ("ERROR :Invalid user name", then it closes the
// connection); ASCII letters, digits, '-', '.' and '_' pass on ngIRCd and
// InspIRCd alike. CR and LF stay for the line builder to remove, as in
// every argument.
std::string userName(const char* nick) {
    std::string name(nick);
    for (char& c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '\r' || c == '\n';
        if (!kept) c = '_';
    }
    return name;
}

}  // namespace

std::string IRC::channelsWithoutKeys(const char* channels) {
    if (channels == nullptr) return "";
    const char* space = std::strchr(channels, ' ');
    return space ? std::string(channels, space) : std::string(channels);
}

IRC::IRC(EventSink& events)
    : bConnected(false), connid(0), sock(net::kNoSocket), events_(events) {}

IRC::~IRC() {
    disconnect();
    reset();
}

int IRC::start(const char* host, int port, const char* nick) {
    std::printf("declaring resolv struct");
    Hold hold(connLock);
    if (bConnected || host == nullptr || nick == nullptr) return 1;
    releaseSocket();
    sock = net::openTcp();
    if (sock == net::kNoSocket) return 1;
    std::printf("calling gethostbyname");
    std::uint32_t address = 0;
    if (!net::resolveIPv4(host, &address)) {
        releaseSocket();
        return 1;
    }
    std::printf("getting rem.sin_addr");
    std::printf("calling connect");
    if (!net::connectTo(sock, address, static_cast<std::uint16_t>(port & 0xFFFF))) {
        releaseSocket();
        return 1;
    }
    bConnected = true;
    reader_.rearm();
    const std::size_t nickLength = std::strlen(nick);
    szNick.reset(new char[nickLength + 1]);
    std::memcpy(szNick.get(), nick, nickLength + 1);
    server.channelcount = 0;
    clearLineState();
    std::printf("sending NICK/USER to server");
    sendNow(OutboundLine(kCommandLineSize).text("NICK ").arg(nick).finish());
    sendNow(OutboundLine(kCommandLineSize).text("USER ").arg(userName(nick).c_str()).text(" * 0 :Corvane").finish());
    sendOrHold(OutboundLine(kCommandLineSize).text("MODE ").arg(nick).text(" :+B").finish());
    std::printf("done with irc::start");
    return 2;
}

void IRC::disconnect() {
    Hold hold(connLock);
    if (!bConnected) return;
    quit();
    net::endSending(sock);
    reader_.wake(sock);
    bConnected = false;
    clearLineState();
}

void IRC::quit() {
    Hold hold(connLock);
    if (bConnected) sendNow(OutboundLine(kQuitLineSize).text("QUIT").finish());
}

void IRC::reset() {
    Hold hold(connLock);
    szNick.reset();
    server.channels.clear();
    server.playerlist.assign(1, {});
    clearLineState();
    releaseSocket();
}

void IRC::releaseSocket() {
    Hold hold(connLock);
    if (bConnected || sock == net::kNoSocket) return;
    net::closeSocket(sock);
    sock = net::kNoSocket;
}

void IRC::clearLineState() {
    pending_.clear();
    discardingLine_ = false;
    welcomed_ = false;
    held_.clear();
    namesOpen_ = 0;
    features_.reset();
    answers_.clear();
}

bool IRC::welcomed() const {
    Hold hold(connLock);
    return welcomed_;
}

void IRC::sendNow(const std::string& line) {
    net::sendAll(sock, line.data(), line.size());
}

long IRC::sendOrHold(const std::string& line) {
    if (welcomed_) return net::sendAll(sock, line.data(), line.size());
    if (held_.size() + line.size() > kMaxHeldBytes) {
        std::printf("*** held line dropped: no welcome from the server yet\n");
        return static_cast<long>(line.size());
    }
    held_ += line;
    return static_cast<long>(line.size());
}

void IRC::onWelcome() {
    if (welcomed_) return;
    welcomed_ = true;
    if (!held_.empty()) sendNow(held_);
    held_.clear();
}

int IRC::privmsg(const char* target, const char* text) {
    Hold hold(connLock);
    if (!bConnected) return 1;
    if (target == nullptr || text == nullptr) return 0;
    sendOrHold(OutboundLine(kCommandLineSize).text("PRIVMSG ").arg(target).text(" :").arg(text).finish());
    return 0;
}

int IRC::join(const char* channel) {
    Hold hold(connLock);
    std::printf("IRC::join %s", channelsWithoutKeys(channel).c_str());
    if (!bConnected) return 1;
    if (channel == nullptr) return 0;
    const std::string line = OutboundLine(kCommandLineSize).text("JOIN ").arg(channel).finish();
    std::printf("Sending JOIN to socket %lld\n", static_cast<long long>(sock));
    sendOrHold(line);
    return 0;
}

int IRC::part(const char* channel) {
    Hold hold(connLock);
    if (!bConnected) return 1;
    if (channel == nullptr) return 0;
    sendOrHold(OutboundLine(kCommandLineSize).text("PART ").arg(channel).finish());
    --server.channelcount;
    return 0;
}

int IRC::kick(const char* channel, const char* nick) {
    Hold hold(connLock);
    if (!bConnected) return 1;
    if (channel == nullptr || nick == nullptr) return 0;
    sendOrHold(OutboundLine(kCommandLineSize).text("KICK ").arg(channel).text(" ").arg(nick).finish());
    return 0;
}

int IRC::kick(const char* channel, const char* nick, const char* reason) {
    Hold hold(connLock);
    if (!bConnected) return 1;
    if (channel == nullptr || nick == nullptr || reason == nullptr) return 0;
    sendOrHold(OutboundLine(kCommandLineSize)
                   .text("KICK ").arg(channel).text(" ").arg(nick).text(" :").arg(reason)
                   .finish());
    return 0;
}

int IRC::mode(const char* target, const char* modes, const char* argument) {
    Hold hold(connLock);
    if (!bConnected) return 1;
    if (target == nullptr || modes == nullptr) return 0;
    OutboundLine line(kCommandLineSize);
    line.text("MODE ").arg(target).text(" ").arg(modes);
    if (argument != nullptr) line.text(" ").arg(argument);
    sendOrHold(line.finish());
    return 0;
}

int IRC::mode(const char* modes) {
    Hold hold(connLock);
    return mode(szNick.get(), modes, nullptr);
}

int IRC::nick(const char* newnick) {
    Hold hold(connLock);
    if (!bConnected) return 1;
    if (newnick == nullptr) return 0;
    // servers refuse a nick over their NICKLEN rather than cut it
    const std::size_t limit = features_.nickLength();
    const std::string wanted = limit != 0 ? std::string(newnick).substr(0, limit) : std::string(newnick);
    sendOrHold(OutboundLine(kCommandLineSize).text("NICK ").arg(wanted.c_str()).finish());
    return 0;
}

int IRC::raw(const char* text) {
    Hold hold(connLock);
    if (!bConnected) return -1;
    if (text == nullptr) return 0;
    OutboundLine line(kCommandLineSize);
    const std::string& whole = line.text(text).finish();
    std::printf("Sending raw data '%s'", maskSecrets(whole).c_str());
    return static_cast<int>(sendOrHold(whole));
}
