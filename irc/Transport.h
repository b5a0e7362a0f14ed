// Transport: how one connection's bytes travel: straight through its
// socket, or through a TLS session over it. Every call does what it can
// now and says what it waits for; nothing here waits or takes a lock.
// Threads: the connection's own thread only, from the TLS start to the end
// of its run (IRC::start resets it before that thread begins). A session
// is made, used and destroyed on that thread.
#pragma once

#include "ConnectionEnd.h"
#include "ConnectionOptions.h"
#include "Socket.h"
#include "TlsSession.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Transport {
public:
    using Clock = std::chrono::steady_clock;

    enum class Io : std::uint8_t {
        kDone,       // bytes moved (perhaps none), or the handshake is over
        kWantRead,   // call again once the socket is readable
        kWantWrite,  // call again once the socket is writable
        kClosed,     // the server ended the stream
        kFailed,     // the stream is broken; tlsFailed() tells whether TLS says why
    };

    // Plain from now on; a session left over is destroyed.
    void reset();
    // TLS over socket, for the host name serverName: reads what the options
    // say to trust and to present, and takes the first handshake step.
    Io startTls(net::SocketHandle socket, const std::string& serverName, const ConnectionOptions& options,
                Clock::time_point deadline);
    // The next handshake step: when the socket is ready, and once at the deadline.
    Io handshake();
    bool handshaking() const { return handshaking_; }
    bool handshakeWantsWrite() const { return handshakeWantsWrite_; }
    Clock::time_point handshakeDeadline() const;

    // received / sent: the plaintext bytes moved by a kDone.
    Io receive(net::SocketHandle socket, char* buffer, std::size_t capacity, std::size_t* received);
    Io send(net::SocketHandle socket, const char* data, std::size_t length, std::size_t* sent);
    // Bytes wait inside the session: read them without polling the socket.
    bool hasBufferedInput() const;
    // Before the sending direction ends: close_notify, once, if a session is up.
    void close();

    bool tls() const { return session_ != nullptr; }
    // The session failed: its end, for the connection, with the reason.
    bool tlsFailed() const;
    ConnectionEnd failureEnd() const;
    // For the trace once the handshake is over: version and cipher suite.
    std::string summary() const;

private:
    Io fromStep(tls::Step step);
    // Whether the handshake goes on, and what it waits for, after step.
    Io afterHandshakeStep(tls::Step step);

    std::unique_ptr<tls::TlsSession> session_;
    bool handshaking_ = false;
    bool handshakeWantsWrite_ = false;
};
