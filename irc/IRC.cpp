// IRC: connection set-up and tear-down, and the outbound commands.
#include "IRC.h"
#include "Connector.h"
#include "Trace.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>
#include <cstring>

namespace {

using Hold = ConnHold;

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

// A line's last parameter: with a ':' in front when it holds a space or
// starts with ':' (or is empty), so that a server reads it whole.
std::string lastParameter(const std::string& value) {
    const bool needsColon = value.empty() || value[0] == ':' || value.find(' ') != std::string::npos;
    return needsColon ? ":" + value : value;
}

// The user name of the USER line: the nick, or the user name the options
// give, with every byte that servers refuse in a user name replaced by '_'.
// Nicks may hold []\`^{|}, which ngIRCd refuses there ("ERROR :Invalid
// user name", then it closes the connection); ASCII letters, digits, '-',
// '.' and '_' pass on ngIRCd and InspIRCd alike. CR and LF stay for the
// line builder to remove, as in every argument.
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

int IRC::start(const char* host, int port, const char* nick, const ConnectionOptions& options) {
    trace("declaring resolv struct");
    {
        Hold hold(connLock);
        if (bConnected || host == nullptr || nick == nullptr) return 1;
    }
    releaseSocket();
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    trace("calling gethostbyname");
    const std::vector<net::Address> addresses = connector::lookupBy(host, net::Family::kIPv4, deadline);
    if (addresses.empty()) return 1;
    trace("getting rem.sin_addr");
    trace("calling connect");
    const net::SocketHandle connected = connector::connectBy(addresses, port, deadline);
    if (connected == net::kNoSocket) return 1;

    Hold hold(connLock);
    sock = connected;
    bConnected = true;
    options_ = options;
    queue_.clear();
    queue_.pace(options.sendBurst, options.sendIntervalMs);
    phase_ = Phase::kOpen;
    droppedAtClose_ = 0;
    end_.reset();
    quitLine_.clear();
    resetListenerState();
    const std::size_t nickLength = std::strlen(nick);
    szNick.reset(new char[nickLength + 1]);
    std::memcpy(szNick.get(), nick, nickLength + 1);
    server.channelcount = 0;
    clearLineState();
    trace("sending NICK/USER to server");
    if (!options_.serverPassword.empty()) {
        sendNow(OutboundLine(kCommandLineSize).text("PASS ").arg(lastParameter(options_.serverPassword).c_str()).finish());
    }
    sendNow(OutboundLine(kCommandLineSize).text("NICK ").arg(nick).finish());
    const char* user = options_.userName.empty() ? nick : options_.userName.c_str();
    sendNow(OutboundLine(kCommandLineSize)
                .text("USER ").arg(userName(user).c_str()).text(" * 0 :").arg(options_.realName.c_str())
                .finish());
    sendOrHold(OutboundLine(kCommandLineSize).text("MODE ").arg(nick).text(" :+B").finish());
    trace("done with irc::start");
    return 2;
}

void IRC::disconnect() {
    Hold hold(connLock);
    if (!bConnected) return;
    quit();
    bConnected = false;
    phase_ = Phase::kFlushing;
    closeStarted_ = Clock::now();
    clearLineState();
    waker_.wake();
}

void IRC::quit() {
    Hold hold(connLock);
    if (bConnected) quitLine_ = OutboundLine(kQuitLineSize).text("QUIT").finish();
}

void IRC::reset() {
    {
        Hold hold(connLock);
        szNick.reset();
        server.channels.clear();
        server.playerlist.assign(1, {});
        clearLineState();
        droppedAtClose_ += queue_.clear();
    }
    releaseSocket();
}

void IRC::releaseSocket() {
    net::SocketHandle released;
    {
        Hold hold(connLock);
        if (bConnected || sock == net::kNoSocket) return;
        released = sock;
        sock = net::kNoSocket;
        phase_ = Phase::kIdle;
    }
    net::closeSocket(released);
}

void IRC::clearLineState() {
    pending_.clear();
    discardingLine_ = false;
    welcomed_ = false;
    namesOpen_ = 0;
    features_.reset();
    answers_.clear();
}

std::optional<ConnectionEnd> IRC::endFound() const {
    Hold hold(connLock);
    return end_;
}

void IRC::endConnection(ConnectionEnd end) {
    if (phase_ != Phase::kOpen) return;
    end_ = std::move(end);
    quitLine_.clear();
    phase_ = Phase::kFlushing;
    closeStarted_ = Clock::now();
    droppedAtClose_ += queue_.clear();
}

bool IRC::welcomed() const {
    Hold hold(connLock);
    return welcomed_;
}

bool IRC::waitUntilQuitSent(Clock::time_point deadline) {
    std::unique_lock<ConnMutex> hold(connLock);
    for (;;) {
        if (phase_ == Phase::kLingering || phase_ == Phase::kIdle) return true;
        if (quitSent_.wait_until(hold, deadline) == std::cv_status::timeout) {
            return phase_ == Phase::kLingering || phase_ == Phase::kIdle;
        }
    }
}

bool IRC::listenerWaiting() const {
    Hold hold(connLock);
    return loopWaiting_;
}

std::vector<std::string> IRC::takeQueuedLines() {
    Hold hold(connLock);
    return queue_.takeLines();
}

std::size_t IRC::takeDropReport() {
    Hold hold(connLock);
    dropReport_.store(false, std::memory_order_relaxed);
    return queue_.takeDropReport();
}

std::size_t IRC::takeDroppedAtClose() {
    Hold hold(connLock);
    if (!bConnected) droppedAtClose_ += queue_.clear();
    return std::exchange(droppedAtClose_, 0);
}

void IRC::sendNow(const std::string& line) {
    afterQueueing(queue_.urgent(line) == SendQueue::Admit::kQueued);
}

long IRC::sendOrHold(const std::string& line) {
    // A NAMES that still waits unsent is not queued twice: the one reply
    // refreshes the list, which every event before it has emptied. Paced,
    // several would come back after the last emptying and fill it twice.
    if (line.compare(0, 6, "NAMES ") == 0 && queue_.waits(line)) return static_cast<long>(line.size());
    if (welcomed_) {
        const bool queued = queue_.paced(line) == SendQueue::Admit::kQueued;
        afterQueueing(queued);
        return queued ? static_cast<long>(line.size()) : -1;
    }
    const SendQueue::Admit held = queue_.hold(line);
    if (held == SendQueue::Admit::kHeldFull) trace("*** held line dropped: no welcome from the server yet\n");
    afterQueueing(held == SendQueue::Admit::kQueued);
    return held == SendQueue::Admit::kDropped ? -1 : static_cast<long>(line.size());
}

// Wakes the listener when the queued line may go before its wait would
// end by itself; a line behind unsent bytes waits for writable anyway.
void IRC::afterQueueing(bool queued) {
    if (queue_.hasDropReport()) dropReport_.store(true, std::memory_order_relaxed);
    if (!queued || !loopWaiting_ || wakeSent_ || loopWaitsWritable_) return;
    if (queue_.nextSendAt() < loopWakesAt_) {
        wakeSent_ = true;
        waker_.wake();
    }
}

void IRC::onWelcome() {
    if (welcomed_) return;
    welcomed_ = true;
    queue_.release();
    afterQueueing(true);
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
    trace("IRC::join ", channelsWithoutKeys(channel));
    if (!bConnected) return 1;
    if (channel == nullptr) return 0;
    const std::string line = OutboundLine(kCommandLineSize).text("JOIN ").arg(channel).finish();
    trace("Sending JOIN to socket ", std::to_string(static_cast<long long>(sock)), "\n");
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
    trace("Sending raw data '", maskSecrets(whole), "'");
    return static_cast<int>(sendOrHold(whole));
}
