// TlsSession: the client side of one TLS connection, over a TCP socket that
// is already connected and non-blocking. Nothing here waits: every call
// does what it can now and says what it waits for (kWantRead: the socket
// readable; kWantWrite: writable), and the owner polls the socket and
// calls again. The server's certificate is checked by default against the
// system's trusted CAs (or a CA file), with the host name; a pinned
// SHA-256 fingerprint replaces those checks, the name's too (the pin names
// the one certificate accepted). SNI always carries the host name. A failure says why in words a person can act on, and whether
// trying again can help.
//
// Threads: one session is used by one thread only (a connection's I/O
// thread), from start to close; it holds no lock. Sessions on different
// threads share only mbedTLS's random generator and key store, which
// guard themselves.
#pragma once

#include "ConnectionOptions.h"
#include "Socket.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tls {

// Whether this build has TLS: false where it was built without the TLS
// library, whose sessions then fail at start with a setup failure.
bool available();
// Frees what the library shares between sessions (its random generator and
// key store); at unload, once no session is left. A new session after it
// fails.
void stopLibrary();

enum class Step {
    kDone,       // the call did its work
    kWantRead,   // call again once the socket is readable
    kWantWrite,  // call again once the socket is writable
    kClosed,     // the server ended the session (close_notify or end of file)
    kFailed,     // see failure(); the session is finished
};

struct Failure {
    enum class Kind {
        kNone,
        kTransient,     // the network or the server, now: trying again later can help
        kVerification,  // the server's certificate was refused: no reconnect
        kSetup,         // our own settings or files: no reconnect until they change
    };
    Kind kind = Kind::kNone;
    std::string reason;  // e.g. "certificate expired on 2021-01-01"

    bool worthRetrying() const { return kind == Kind::kTransient; }
};

class TlsSession {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // serverName: the host name the connection was asked for (SNI, and the
    // name the certificate must carry). The options' tls* members say what
    // to trust and which client certificate to present (the session keeps
    // a copy of those, nothing else). now: the owner's clock, which the
    // handshake's deadline is measured on.
    TlsSession(std::string serverName, const ConnectionOptions& options, Now now = Clock::now);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Reads the trust and the client certificate, then takes the first
    // handshake step on socket (which the session never closes). After
    // kWantRead/kWantWrite, call handshake() when the socket is ready, and
    // at the deadline whatever the socket: from then on it fails.
    Step start(net::SocketHandle socket, Clock::time_point deadline);
    // The next handshake step: kDone once the session is up.
    Step handshake();
    Clock::time_point deadline() const { return deadline_; }

    // Plaintext. Each call reads the socket at most once, so records that
    // carry no plaintext cannot hold it. read: kDone with *received > 0
    // bytes. write: kDone with
    // *sent bytes taken, perhaps fewer than length; after kWantRead or
    // kWantWrite, call again with the same bytes (mbedTLS may hold a part
    // of them already).
    Step read(char* buffer, std::size_t capacity, std::size_t* received);
    Step write(const char* data, std::size_t length, std::size_t* sent);
    // Whether decrypted or received bytes wait inside the session: read
    // them before polling the socket, which may never wake for them.
    bool hasBufferedInput() const;

    // Sends close_notify: kDone, or kWantWrite to call again.
    Step close();

    const Failure& failure() const { return failure_; }
    // For the log once the session is up, e.g. "TLSv1.3, TLS1-3-AES-256-GCM-SHA384".
    std::string summary() const;
    // The server certificate's SHA-256 fingerprint, hex with colons; empty
    // before the server sent one.
    const std::string& peerFingerprint() const;

    struct Context;  // mbedTLS's state; public only for the socket callbacks in TlsSession.cpp

private:

    bool configure();
    bool configureTrust();
    bool configureClientCertificate();
    bool setupFailed(std::string reason);
    Step fail(Failure::Kind kind, std::string reason);
    Step handshakeFailed(int error);
    Step ioFailed(int error);
    Step verified();
    std::string verificationReason(unsigned flags) const;

    std::string serverName_;
    Now now_;
    Clock::time_point deadline_{};
    Failure failure_;
    std::unique_ptr<Context> context_;  // mbedTLS's state, kept out of this header
};

}  // namespace tls
