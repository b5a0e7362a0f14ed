// IRC: connection set-up and tear-down, and the outbound commands.
#include "IRC.h"
#include "Connector.h"
#include "Trace.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

namespace {

using Hold = ConnHold;

bool startsWithWord(const char* text, const char* word) {
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
    }
    return text[i] == ' ' || text[i] == '\0' || text[i] == '\r';
}

// The line up to its services login from the word at start on ("IDENTIFY
// ***"), when that word is one; else none.
std::optional<std::string> maskedLogin(const std::string& line, std::size_t start) {
    if (start < line.size() && line[start] == ':') ++start;
    for (const char* login : {"IDENTIFY", "LOGIN", "REGISTER", "AUTH"}) {
        if (startsWithWord(line.c_str() + start, login)) return line.substr(0, start) + login + " ***";
    }
    return std::nullopt;
}

// One line of a raw text, without its line end, as the trace shows it: a
// password, an operator password or a services login, sent as a message
// ("PRIVMSG NickServ :IDENTIFY secret") or as the services' own command
// ("NICKSERV IDENTIFY secret", "NS IDENTIFY secret", "IDENTIFY secret"),
// is replaced by "***".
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
        return maskedLogin(line, targetEnd + 1).value_or(line);
    }
    if (std::optional<std::string> masked = maskedLogin(line, 0)) return *masked;  // a server's alias: "IDENTIFY secret"
    const std::size_t commandEnd = line.find(' ');
    return commandEnd == std::string::npos ? line : maskedLogin(line, commandEnd + 1).value_or(line);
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

// "a,,b" as "a", "", "b": the places of a JOIN's channels and keys pair up.
std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> items;
    for (std::size_t start = 0;; ) {
        const std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

}  // namespace

net::SocketHandle IRC::connectTo(const std::string& host, int port, bool preferIPv4, const net::Waker* abort,
                                  net::Address& used) {
    const auto deadline = IRC::Clock::now() + std::chrono::milliseconds(IRC::kConnectTimeoutMs);
    trace("calling gethostbyname");
    const std::vector<net::Address> addresses =
        connector::connectOrder(connector::lookupBy(host, net::Family::kAny, deadline, net::resolve, abort), preferIPv4);
    if (addresses.empty()) return net::kNoSocket;
    trace("getting rem.sin_addr");
    trace("calling connect");
    return connector::connectBy(addresses, port, deadline, abort, &used);
}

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
    net::Address used;
    const net::SocketHandle connected = connectTo(host, port, options.preferIPv4, nullptr, used);
    if (connected == net::kNoSocket) return 1;

    Hold hold(connLock);
    bConnected = true;
    options_ = options;
    host_ = host;
    port_ = port;
    wantedNick_ = nick;
    queue_.clear();
    queue_.pace(options.sendBurst, options.sendIntervalMs);
    const std::random_device::result_type seed = std::random_device()();
    traces_.add("reconnect jitter seed ", std::to_string(static_cast<unsigned>(seed)), "\n");
    random_.seed(seed);
    policy_ = ReconnectPolicy(options.reconnect != 0,
                              [this]() NO_THREAD_SAFETY_ANALYSIS { return std::uniform_real_distribution<double>()(random_); });
    regain_.want(nick);
    lastFeatures_ = ServerFeatures();
    lossReported_ = cameBack_ = false;
    keys_.clear();
    rejoin_.clear();
    droppedAtClose_ = 0;
    openAttempt(connected, used);
    traces_.add("done with irc::start");
    return 2;
}

void IRC::openAttempt(net::SocketHandle connected, const net::Address& used) {
    sock = connected;
    const std::string number = net::numericText(used);
    peer_ = (used.family == net::Family::kIPv6 ? "[" + number + "]" : number) + ":" + std::to_string(port_);
    phase_ = Phase::kOpen;
    end_.reset();
    quitLine_.clear();
    resetListenerState();
    server.channelcount = 0;
    for (ChannelData& channel : server.playerlist) leaveChannel(channel);
    clearLineState();
    loss_.emplace(options_, now());
    handshakePending_ = options_.tls;
    chooser_.emplace(wantedNick_, options_.alternateNick, lastFeatures_);
    regain_.newConnection();
    setNick(chooser_->current());
    sendRegistration();
}

void IRC::sendRegistration() {
    // multi-prefix only where a login makes the negotiation run anyway:
    // the nick lists read every status a member has either way
    std::vector<std::string> capabilities;
    if (options_.sasl != ConnectionOptions::Sasl::kNone) capabilities.emplace_back("multi-prefix");
    caps_ = std::make_unique<CapNegotiation>(options_, std::move(capabilities));
    const CapNegotiation::Lines first = caps_->begin(now());
    traces_.add("sending NICK/USER to server");
    for (const std::string& line : first) sendNow(line);
    if (!options_.serverPassword.empty()) {
        sendNow(OutboundLine(kCommandLineSize).text("PASS ").arg(lastParameter(options_.serverPassword).c_str()).finish());
    }
    const char* nick = szNick.get();
    sendNow(OutboundLine(kCommandLineSize).text("NICK ").arg(nick).finish());
    const char* user = options_.userName.empty() ? wantedNick_.c_str() : options_.userName.c_str();
    sendNow(OutboundLine(kCommandLineSize)
                .text("USER ").arg(userName(user).c_str()).text(" * 0 :").arg(options_.realName.c_str())
                .finish());
    // a login that cannot even start (PLAIN without its password) ends here
    afterNegotiation({});
}

bool IRC::negotiationTakes(const char* line) {
    if (!caps_ || caps_->state() == CapNegotiation::State::kOff) return false;
    CapNegotiation::Lines answer;
    const bool own = caps_->onLine(line, now(), answer);
    afterNegotiation(answer);
    return own || phase_ != Phase::kOpen;
}

void IRC::pollNegotiation() {
    if (!caps_ || now() < loginDeadline()) return;
    CapNegotiation::Lines answer;
    caps_->poll(now(), answer);
    afterNegotiation(answer);
}

IRC::Clock::time_point IRC::loginDeadline() const {
    return handshakePending_ || !caps_ ? Clock::time_point::max() : caps_->deadline();
}

void IRC::afterNegotiation(const CapNegotiation::Lines& answer) {
    if (caps_->state() == CapNegotiation::State::kFailed) {
        // the close drops what waits to be sent: the answer would go nowhere
        if (phase_ != Phase::kOpen) return;
        endConnection(ConnectionEnd::loginFailed(caps_->failure(), caps_->failureIsPermanent()));
        return;
    }
    for (const std::string& line : answer) {
        traces_.add("*** login: ", CapNegotiation::traceText(line));
        sendNow(line);
    }
}

std::string IRC::peer() const {
    Hold hold(connLock);
    return peer_;
}

std::string IRC::loginAccount() const {
    Hold hold(connLock);
    return caps_ && caps_->loggedIn() ? caps_->account() : std::string();
}

void IRC::setNick(const std::string& nick) {
    szNick.reset(new char[nick.size() + 1]);
    std::memcpy(szNick.get(), nick.c_str(), nick.size() + 1);
}

bool IRC::waitingToRetry() const {
    Hold hold(connLock);
    return retryPending_ && retryWaiting_;
}

std::string IRC::currentNick() const {
    Hold hold(connLock);
    return bConnected && szNick ? std::string(szNick.get()) : std::string();
}

void IRC::disconnect() {
    Hold hold(connLock);
    if (!bConnected) return;
    quit();
    bConnected = false;
    // a connection that is down (waiting to come back) has nothing to close
    if (phase_ != Phase::kIdle) {
        phase_ = Phase::kFlushing;
        closeStarted_ = Clock::now();
    }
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
        caps_.reset();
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
    traces_.add("*** connection ended: ", end.reason, "\n");
    end_ = std::move(end);
    quitLine_.clear();
    phase_ = Phase::kFlushing;
    closeStarted_ = Clock::now();
    droppedAtClose_ += queue_.clearSendable();  // the held lines wait for the next welcome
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
    // replaces the list, so a second would only cost a paced line.
    if (line.compare(0, 6, "NAMES ") == 0 && queue_.waits(line)) return static_cast<long>(line.size());
    if (welcomed_ && phase_ == Phase::kOpen) {
        const bool queued = queue_.paced(line) == SendQueue::Admit::kQueued;
        afterQueueing(queued);
        return queued ? static_cast<long>(line.size()) : -1;
    }
    const SendQueue::Admit held = queue_.hold(line);
    if (held == SendQueue::Admit::kHeldFull) traces_.add("*** held line dropped: no welcome from the server yet\n");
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

// "nick :Welcome ...": the nick the server registered the bot by.
void IRC::onWelcome(const char* params) {
    if (welcomed_) return;
    welcomed_ = true;
    const char* space = std::strchr(params, ' ');
    const std::string nick = space ? std::string(params, space) : std::string(params);
    if (!nick.empty() && nick[0] != ':') setNick(nick);
    chooser_.reset();
    policy_.registered(now());
    regain_.nickIs(szNick.get(), now());
    if (cameBack_) rejoinChannels();
    askForBotMode();  // ahead of the held lines
    queue_.release();
    afterQueueing(true);
    if (cameBack_) events_.OnReconnect(connid);
    cameBack_ = false;
    lossReported_ = false;
}

// The bot mode for the nick the server registered. A welcome may name any
// nick: one the line cannot name as it is (too long for a line, so cut
// short, or with a CR or LF, which an argument loses) gets none, since the
// line would name another nick or none at all.
void IRC::askForBotMode() {
    OutboundLine botMode(kCommandLineSize);
    botMode.text("MODE ").arg(szNick.get()).text(" :+B");
    if (szNick[0] != '\0' && botMode.intact()) sendOrHold(botMode.finish());
}

// The channels the lost connection was in, in as few JOIN lines as fit:
// the keyed ones first, so that the keys pair with the first channels.
void IRC::rejoinChannels() {
    std::vector<std::string> ordered;
    for (const bool keyed : {true, false}) {
        for (const std::string& channel : rejoin_) {
            if (keyOf(channel).empty() != keyed) ordered.push_back(channel);
        }
    }
    constexpr std::size_t kJoinListBytes = 400;  // channels and keys of one line
    std::string channels;
    std::string keys;
    for (std::size_t i = 0; i <= ordered.size(); ++i) {
        const bool last = i == ordered.size();
        const std::size_t more = last ? 0 : ordered[i].size() + keyOf(ordered[i]).size() + 2;
        if (!channels.empty() && (last || channels.size() + keys.size() + more > kJoinListBytes)) {
            OutboundLine line(kCommandLineSize);
            line.text("JOIN ").arg(channels.c_str());
            if (!keys.empty()) line.text(" ").arg(keys.c_str());
            sendNow(line.finish());
            channels.clear();
            keys.clear();
        }
        if (last) break;
        channels += (channels.empty() ? "" : ",") + ordered[i];
        const std::string key = keyOf(ordered[i]);
        if (!key.empty()) keys += (keys.empty() ? "" : ",") + key;
    }
}

void IRC::forgetRejoin(const std::string& channel) {
    const auto same = [&](const std::string& kept) NO_THREAD_SAFETY_ANALYSIS {
        return features_.sameName(kept.c_str(), channel.c_str());
    };
    rejoin_.erase(std::remove_if(rejoin_.begin(), rejoin_.end(), same), rejoin_.end());
}

void IRC::rememberKeys(const char* channels) {
    const char* space = std::strchr(channels, ' ');
    if (space == nullptr) return;
    const std::vector<std::string> names = commaList(std::string(channels, space));
    const std::string keyText = space + 1;
    const std::vector<std::string> keys = commaList(keyText.substr(0, keyText.find(' ')));
    for (std::size_t i = 0; i < names.size() && i < keys.size(); ++i) {
        if (names[i].empty() || keys[i].empty()) continue;
        const auto same = [&](const std::pair<std::string, std::string>& kept) NO_THREAD_SAFETY_ANALYSIS {
            return features_.sameName(kept.first.c_str(), names[i].c_str());
        };
        keys_.erase(std::remove_if(keys_.begin(), keys_.end(), same), keys_.end());
        keys_.emplace_back(names[i], keys[i]);
    }
}

std::string IRC::keyOf(const std::string& channel) const {
    for (const auto& kept : keys_) {
        if (features_.sameName(kept.first.c_str(), channel.c_str())) return kept.second;
    }
    return "";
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
    traces_.add("IRC::join ", channelsWithoutKeys(channel));
    if (!bConnected) return 1;
    if (channel == nullptr) return 0;
    rememberKeys(channel);
    const std::string line = OutboundLine(kCommandLineSize).text("JOIN ").arg(channel).finish();
    traces_.add("Sending JOIN to socket ", std::to_string(static_cast<long long>(sock)), "\n");
    sendOrHold(line);
    return 0;
}

int IRC::part(const char* channel) {
    Hold hold(connLock);
    if (!bConnected) return 1;
    if (channel == nullptr) return 0;
    sendOrHold(OutboundLine(kCommandLineSize).text("PART ").arg(channel).finish());
    for (const std::string& name : commaList(channelsWithoutKeys(channel))) forgetRejoin(name);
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
    wantedNick_ = wanted;
    regain_.want(wanted);
    sendOrHold(OutboundLine(kCommandLineSize).text("NICK ").arg(wanted.c_str()).finish());
    return 0;
}

int IRC::raw(const char* text) {
    Hold hold(connLock);
    if (!bConnected) return -1;
    if (text == nullptr) return 0;
    OutboundLine line(kCommandLineSize);
    const std::string& whole = line.text(text).finish();
    traces_.add("Sending raw data '", maskSecrets(whole), "'");
    return static_cast<int>(sendOrHold(whole));
}
