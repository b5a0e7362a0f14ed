// IRC: the connection's own thread. Each pass plans its wait under the
// connection lock, waits with no lock held, reads and sends without the
// lock, and takes it again only to parse what it read. When a connection
// has closed by itself, the same thread waits to make it again.
#include "IRC.h"

#include "../threads/ThreadGuard.h"
#include "../threads/XPThreads.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using Hold = ConnHold;
using std::chrono::milliseconds;

// Whole milliseconds from now until then, rounded up so that a wait never
// ends before its timer is due; -1 for no timer.
int waitMs(IRC::Clock::time_point now, IRC::Clock::time_point then) {
    if (then == IRC::Clock::time_point::max()) return -1;
    if (then <= now) return 0;
    const auto ms = std::chrono::ceil<milliseconds>(then - now).count();
    return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

std::size_t linesIn(const std::string& bytes, std::size_t from, std::size_t to) {
    return static_cast<std::size_t>(std::count(bytes.begin() + static_cast<long>(from),
                                               bytes.begin() + static_cast<long>(to), '\n'));
}

}  // namespace

std::uint32_t IRC::run() {
    return runGuarded([this] {
        do {
            startTransport();  // each attempt has a session of its own
            while (message_loop() != -5) {
            }
            transport_.reset();  // a TLS session ends on the thread that used it, before its socket closes
        } while (comeBack());
        return 0u;
    });
}

bool IRC::comeBack() {
    net::SocketHandle closed = net::kNoSocket;
    bool again = false;
    {
        Hold hold(connLock);
        if (bConnected && end_) again = afterEnd();
        if (again) closed = std::exchange(sock, net::kNoSocket);  // else reset releases it
        phase_ = Phase::kIdle;
        quitSent_.notify_all();
    }
    if (closed != net::kNoSocket) net::closeSocket(closed);
    return again && waitToRetry() && retry();
}

bool IRC::afterEnd() {
    const ConnectionEnd end = *end_;
    const std::optional<std::chrono::milliseconds> delay = policy_.afterEnd(end.cause, now());
    // a failed attempt adds nothing to the loss already reported, unless it ends the coming back
    if (!lossReported_ || !delay) events_.OnDisconnect(connid, end.reason.c_str());
    lossReported_ = true;
    if (welcomed_ || end.cause != ConnectionEnd::Cause::kConnectFailed) {
        for (std::size_t i = 1; i < server.playerlist.size(); ++i) {
            if (!server.playerlist[i].joined) continue;
            const std::string name = GetChanName(static_cast<int>(i));
            forgetRejoin(name);  // once, whichever attempts ended since
            rejoin_.push_back(name);
        }
    }
    if (!delay) {
        traces_.add("*** not reconnecting\n");
        bConnected = false;
        return false;
    }
    traces_.add("*** reconnecting in ", std::to_string(static_cast<long long>(delay->count())), " ms\n");
    retryAt_ = now() + *delay;
    retryPending_ = true;
    return true;
}

bool IRC::waitToRetry() {
    for (;;) {
        int timeoutMs = 0;
        {
            Hold hold(connLock);
            if (!bConnected) return false;
            const Clock::time_point at = now();
            if (at >= retryAt_) return true;
            timeoutMs = waitMs(at, retryAt_);
            retryWaiting_ = true;
        }
        {
            ThreadWaitPoint wait;
            net::waitFor(net::kNoSocket, false, false, waker_, timeoutMs);
        }
        waker_.drain();
        Hold hold(connLock);
        retryWaiting_ = false;
    }
}

// Looks up and connects with no lock held; the script's disconnect
// meanwhile ends the lookup or the connect at once (by the waker) and the
// attempt.
bool IRC::retry() {
    std::string host;
    int port = 0;
    bool preferIPv4 = false;
    waker_.drain();  // a wake from before: only one from now on ends the connect
    {
        Hold hold(connLock);
        if (!bConnected) return false;
        host = host_;
        port = port_;
        preferIPv4 = options_.preferIPv4;
    }
    net::Address used;
    const net::SocketHandle connected = connectTo(host, port, preferIPv4, &waker_, used);
    Hold hold(connLock);
    retryPending_ = false;
    if (!bConnected) {
        if (connected != net::kNoSocket) net::closeSocket(connected);
        return false;
    }
    cameBack_ = true;
    if (connected == net::kNoSocket) {
        end_ = ConnectionEnd::connectFailed("");
        return true;
    }
    openAttempt(connected, used);
    return true;
}

void IRC::resetListenerState() {
    outbox_.clear();
    outboxSent_ = 0;
    readPauseUntil_ = Clock::time_point{};
    peerEnded_ = false;
    sendFailed_ = false;
    transport_.reset();
    readWantsWrite_ = writeWantsRead_ = false;
    loopWaiting_ = loopWaitsWritable_ = wakeSent_ = false;
    waker_.drain();
}

VELKIRC_FORCED_STOP_FRAME int IRC::message_loop() {
    Pass pass;
    {
        Hold hold(connLock);
        if (!plan(Clock::now(), pass)) return -5;
    }
    if (pass.endSending) {
        transport_.close();
        net::endSending(pass.socket);
    }
    net::Readiness ready;
    {
        ThreadWaitPoint wait;
        ready = net::waitFor(pass.socket, pass.read, pass.write, waker_, pass.timeoutMs);
    }
    if (ready.woken) waker_.drain();
    if (pass.handshake) {
        if (ready.readable || ready.writable || Clock::now() >= transport_.handshakeDeadline()) {
            afterHandshakeStep(transport_.handshake());
        }
        return 0;
    }
    if (ready.readable || pass.readBuffered || (readWantsWrite_ && ready.writable)) readOnce(pass.socket, Clock::now());
    if (ready.writable || (writeWantsRead_ && ready.readable)) writeOutbox(pass.socket);
    return 0;
}

bool IRC::plan(Clock::time_point now, Pass& pass) {
    loopWaiting_ = wakeSent_ = false;
    if (phase_ == Phase::kIdle || sock == net::kNoSocket) return false;
    const Clock::time_point timersAt = phase_ == Phase::kOpen ? runTimers() : Clock::time_point::max();
    advanceClose(now, pass);
    if (phase_ == Phase::kIdle) return false;
    const bool closing = phase_ != Phase::kOpen;
    const bool taking = (phase_ == Phase::kOpen || phase_ == Phase::kFlushing) && !transport_.handshaking();
    if (taking && outbox_.empty() && !sendFailed_) queue_.take(now, outbox_);

    pass.socket = sock;
    // closing, the rest is read at once and dropped, so the close finds nothing unread
    pass.read = !peerEnded_ && (closing || now >= readPauseUntil_ || writeWantsRead_);
    pass.write = !sendFailed_ && ((outboxSent_ < outbox_.size() && !writeWantsRead_) || readWantsWrite_);
    pass.readBuffered = pass.read && transport_.hasBufferedInput();
    if (transport_.handshaking()) {
        pass.handshake = true;
        pass.read = !transport_.handshakeWantsWrite();
        pass.write = !pass.read;
    }
    Clock::time_point wakeAt = pass.readBuffered ? now : Clock::time_point::max();
    if (!pass.read && !peerEnded_) wakeAt = readPauseUntil_;
    if (taking && !pass.write && !sendFailed_) wakeAt = std::min(wakeAt, queue_.nextSendAt());
    if (phase_ == Phase::kFlushing) wakeAt = std::min(wakeAt, closeStarted_ + milliseconds(kCloseFlushMs));
    if (phase_ == Phase::kQuitting) wakeAt = std::min(wakeAt, closeStarted_ + milliseconds(kCloseQuitMs));
    if (phase_ == Phase::kLingering) wakeAt = std::min(wakeAt, closeStarted_ + milliseconds(kCloseLingerMs));
    wakeAt = std::min(wakeAt, transport_.handshakeDeadline());
    // the timers run on clock_: their wait is measured there
    const int timersMs = phase_ == Phase::kOpen ? waitMs(this->now(), timersAt) : -1;
    if (timersMs >= 0) wakeAt = std::min(wakeAt, now + milliseconds(timersMs));
    pass.timeoutMs = waitMs(now, wakeAt);

    loopWaiting_ = true;
    loopWaitsWritable_ = pass.write;
    loopWakesAt_ = wakeAt;
    return true;
}

IRC::Clock::time_point IRC::runTimers() {
    const Clock::time_point at = now();
    pollNegotiation();
    if (phase_ != Phase::kOpen) return Clock::time_point::max();  // a login it required failed
    const Clock::time_point login = loginDeadline();
    switch (loss_->check(at)) {
        case LossDetector::Action::kSendPing:
            sendNow(OutboundLine(kCommandLineSize).text("PING :").arg(szNick.get()).finish());
            break;
        case LossDetector::Action::kLost:
            endConnection(loss_->lost());
            return Clock::time_point::max();
        case LossDetector::Action::kNothing:
            break;
    }
    if (!welcomed_) return std::min(loss_->nextDeadline(), login);
    const std::string question = regain_.due(at);
    if (!question.empty()) sendOrHold(question);
    return std::min({loss_->nextDeadline(), regain_.nextDeadline(), login});
}

// The close, step by step: the queue as pacing allows, then the QUIT, then
// the end of the sending direction, then the server's end of file.
void IRC::advanceClose(Clock::time_point now, Pass& pass) {
    const auto since = now - closeStarted_;
    const bool outboxDone = outboxSent_ >= outbox_.size();
    if (phase_ == Phase::kFlushing &&
        ((queue_.drained() && outboxDone) || since >= milliseconds(kCloseFlushMs) || sendFailed_)) {
        // a connection that ends by itself keeps its held lines for the next welcome
        droppedAtClose_ += bConnected ? queue_.clearSendable() : queue_.clear();
        if (queue_.hasDropReport()) dropReport_.store(true, std::memory_order_relaxed);
        if (outboxDone) {
            outbox_.clear();
            outboxSent_ = 0;
        }
        outbox_ += quitLine_;
        phase_ = Phase::kQuitting;
    }
    if (phase_ == Phase::kQuitting &&
        (outboxSent_ >= outbox_.size() || since >= milliseconds(kCloseQuitMs) || sendFailed_)) {
        // the QUIT, when still unsent, is the outbox's tail
        const std::size_t quitAt = outbox_.size() >= quitLine_.size() ? outbox_.size() - quitLine_.size() : 0;
        if (outboxSent_ < quitAt) droppedAtClose_ += linesIn(outbox_, outboxSent_, quitAt);
        outbox_.clear();
        outboxSent_ = 0;
        pass.endSending = true;
        phase_ = Phase::kLingering;
    }
    if (phase_ == Phase::kLingering && (peerEnded_ || since >= milliseconds(kCloseLingerMs))) phase_ = Phase::kIdle;
    if (phase_ == Phase::kLingering || phase_ == Phase::kIdle) quitSent_.notify_all();
}

void IRC::readOnce(net::SocketHandle socket, Clock::time_point now) {
    char buffer[kReadSize + 8];
    std::size_t received = 0;
    const Transport::Io io = transport_.receive(socket, buffer, kReadSize, &received);
    readWantsWrite_ = io == Transport::Io::kWantWrite;
    if (io == Transport::Io::kWantRead || io == Transport::Io::kWantWrite) return;
    readPauseUntil_ = now + milliseconds(kReadPauseMs);
    if (io != Transport::Io::kDone) {
        peerEnded_ = true;
        endBroken(io == Transport::Io::kClosed ? ConnectionEnd::closedByServer() : ConnectionEnd::readError(""));
        return;
    }
    if (received == 0) return;  // TLS records with no line bytes
    Hold hold(connLock);
    if (phase_ != Phase::kOpen) return;
    loss_->dataArrived(this->now());
    split_to_replies(buffer, received);
}

void IRC::writeOutbox(net::SocketHandle socket) {
    if (outboxSent_ >= outbox_.size()) return;  // woken for a read that waited for writable
    std::size_t sent = 0;
    const Transport::Io io =
        transport_.send(socket, outbox_.data() + outboxSent_, outbox_.size() - outboxSent_, &sent);
    writeWantsRead_ = io == Transport::Io::kWantRead;
    if (io == Transport::Io::kFailed || io == Transport::Io::kClosed) {
        sendFailed_ = true;
        endBroken(ConnectionEnd::sendError(""));
        return;
    }
    outboxSent_ += sent;
    if (outboxSent_ < outbox_.size()) return;
    outbox_.clear();
    outboxSent_ = 0;
}

void IRC::startTransport() {
    net::SocketHandle socket;
    std::string serverName;
    ConnectionOptions options;
    {
        Hold hold(connLock);
        // also when a disconnect already closes it: what the close sends goes through the session
        if (!options_.tls || phase_ == Phase::kIdle || sock == net::kNoSocket) return;
        socket = sock;
        serverName = host_;
        options = options_;
    }
    afterHandshakeStep(
        transport_.startTls(socket, serverName, options, Clock::now() + milliseconds(kTlsHandshakeMs)));
}

void IRC::afterHandshakeStep(Transport::Io io) {
    if (io == Transport::Io::kWantRead || io == Transport::Io::kWantWrite) return;
    if (io == Transport::Io::kDone) {
        trace("*** TLS: ", transport_.summary(), "\n");
        Hold hold(connLock);
        handshakePending_ = false;
        if (caps_) caps_->linesSent(now());  // the registration lines leave the queue now
        return;
    }
    endBroken(ConnectionEnd::readError(""));
}

// A broken stream ends the connection; when TLS says why, with its reason
// in place of the socket's.
void IRC::endBroken(ConnectionEnd socketEnd) {
    ConnectionEnd end = transport_.tlsFailed() ? transport_.failureEnd() : std::move(socketEnd);
    Hold hold(connLock);
    endConnection(std::move(end));
}
