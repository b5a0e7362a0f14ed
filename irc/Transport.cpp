/*
 * Moves one connection's bytes through a TLS session when there is one, and straight through the
 * socket otherwise. The switch is session_ itself: startTls creates it and reset destroys it.
 * Handshake steps repeat for as long as they ask to read or write, and until that ends receive and
 * send answer kFailed without touching the session.
 */
#include "Transport.h"

void Transport::reset() {
    session_.reset();
    handshaking_ = handshakeWantsWrite_ = false;
}

Transport::Io Transport::fromStep(tls::Step step) {
    switch (step) {
        case tls::Step::kDone: return Io::kDone;
        case tls::Step::kWantRead: return Io::kWantRead;
        case tls::Step::kWantWrite: return Io::kWantWrite;
        case tls::Step::kClosed: return Io::kClosed;
        case tls::Step::kFailed: break;
    }
    return Io::kFailed;
}

Transport::Io Transport::startTls(net::SocketHandle socket, const std::string& serverName,
                                  const ConnectionOptions& options, Clock::time_point deadline) {
    // A failed first step leaves session_ in place, so that failureEnd can still give its reason.
    session_ = std::make_unique<tls::TlsSession>(serverName, options);
    return afterHandshakeStep(session_->start(socket, deadline));
}

Transport::Io Transport::handshake() {
    // With no handshake going on the session is not stepped: the answer is kFailed if it has
    // failed, else kDone, which a plain transport gets too.
    if (!handshaking_) return tlsFailed() ? Io::kFailed : Io::kDone;
    return afterHandshakeStep(session_->handshake());
}

Transport::Io Transport::afterHandshakeStep(tls::Step step) {
    const Io io = fromStep(step);
    // Any result but the two waits clears both flags, so handshakeWantsWrite_ is never set without
    // handshaking_.
    handshaking_ = io == Io::kWantRead || io == Io::kWantWrite;
    handshakeWantsWrite_ = io == Io::kWantWrite;
    return io;
}

Transport::Clock::time_point Transport::handshakeDeadline() const {
    // While handshaking_ is set a session exists, so the dereference holds; max() stands for no
    // deadline.
    return handshaking_ ? session_->deadline() : Clock::time_point::max();
}

Transport::Io Transport::receive(net::SocketHandle socket, char* buffer, std::size_t capacity, std::size_t* received) {
    *received = 0;
    if (session_) {
        if (handshaking_ || tlsFailed()) return Io::kFailed;
        return fromStep(session_->read(buffer, capacity, received));
    }
    const long n = net::receiveSome(socket, buffer, capacity);
    // Tested before the end and error cases, so that an idle socket is not taken for either.
    if (n == net::kWouldBlock) return Io::kWantRead;
    if (n == 0) return Io::kClosed;
    if (n < 0) return Io::kFailed;
    *received = static_cast<std::size_t>(n);
    return Io::kDone;
}

Transport::Io Transport::send(net::SocketHandle socket, const char* data, std::size_t length, std::size_t* sent) {
    *sent = 0;
    if (session_) {
        if (handshaking_ || tlsFailed()) return Io::kFailed;
        return fromStep(session_->write(data, length, sent));
    }
    const long n = net::sendSome(socket, data, length);
    if (n < 0) return Io::kFailed;
    *sent = static_cast<std::size_t>(n);
    return Io::kDone;
}

bool Transport::hasBufferedInput() const { return session_ && !handshaking_ && session_->hasBufferedInput(); }

void Transport::close() {
    if (session_ && !handshaking_ && !tlsFailed()) session_->close();
}

bool Transport::tlsFailed() const { return session_ && session_->failure().kind != tls::Failure::Kind::kNone; }

// Needs a session, so ask tlsFailed() first. A kTransient failure takes the default branch.
ConnectionEnd Transport::failureEnd() const {
    const tls::Failure& failure = session_->failure();
    switch (failure.kind) {
        case tls::Failure::Kind::kVerification: return ConnectionEnd::tlsNotTrusted(failure.reason);
        case tls::Failure::Kind::kSetup: return ConnectionEnd::tlsSetupFailed(failure.reason);
        default: return ConnectionEnd::tlsFailed(failure.reason);
    }
}

std::string Transport::summary() const { return session_ ? session_->summary() : ""; }
