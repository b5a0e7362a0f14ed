// IRC: the connection's own thread. Each pass plans its wait under the
// connection lock, waits with no lock held, reads and sends without the
// lock, and takes it again only to parse what it read.
#include "IRC.h"

#include "../threads/ThreadGuard.h"
#include "../threads/XPThreads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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
        startTransport();
        while (message_loop() != -5) {
        }
        transport_.reset();  // a TLS session ends on the thread that used it
        return 0u;
    });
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
    pass.timeoutMs = waitMs(now, wakeAt);

    loopWaiting_ = true;
    loopWaitsWritable_ = pass.write;
    loopWakesAt_ = wakeAt;
    return true;
}

// The close, step by step: the queue as pacing allows, then the QUIT, then
// the end of the sending direction, then the server's end of file.
void IRC::advanceClose(Clock::time_point now, Pass& pass) {
    const auto since = now - closeStarted_;
    const bool outboxDone = outboxSent_ >= outbox_.size();
    if (phase_ == Phase::kFlushing &&
        ((queue_.drained() && outboxDone) || since >= milliseconds(kCloseFlushMs) || sendFailed_)) {
        droppedAtClose_ += queue_.clear();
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
        endIfTlsFailed();
        return;
    }
    if (received == 0) return;
    Hold hold(connLock);
    if (phase_ == Phase::kOpen) split_to_replies(buffer, received);
}

void IRC::writeOutbox(net::SocketHandle socket) {
    if (outboxSent_ >= outbox_.size()) return;  // woken for a read that waited for writable
    std::size_t sent = 0;
    const Transport::Io io =
        transport_.send(socket, outbox_.data() + outboxSent_, outbox_.size() - outboxSent_, &sent);
    writeWantsRead_ = io == Transport::Io::kWantRead;
    if (io == Transport::Io::kFailed || io == Transport::Io::kClosed) {
        sendFailed_ = true;
        endIfTlsFailed();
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
        if (!options_.tls || phase_ != Phase::kOpen || sock == net::kNoSocket) return;
        socket = sock;
        serverName = serverName_;
        options = options_;
    }
    afterHandshakeStep(
        transport_.startTls(socket, serverName, options, Clock::now() + milliseconds(kTlsHandshakeMs)));
}

void IRC::afterHandshakeStep(Transport::Io io) {
    if (io == Transport::Io::kWantRead || io == Transport::Io::kWantWrite) return;
    if (io == Transport::Io::kDone) {
        std::printf("*** TLS: %s\n", transport_.summary().c_str());
        return;
    }
    endIfTlsFailed();
}

// Every TLS failure ends the connection with its reason, and leaves it for
// the script thread's host log.
void IRC::endIfTlsFailed() {
    if (!transport_.tlsFailed()) return;
    ConnectionEnd end = transport_.failureEnd();
    std::printf("*** %s\n", end.reason.c_str());
    Hold hold(connLock);
    if (phase_ != Phase::kOpen) return;
    tlsReportText_ = end.reason;
    tlsReport_.store(true, std::memory_order_relaxed);
    endConnection(std::move(end));
}
