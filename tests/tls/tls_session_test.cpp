// TlsSession against real TLS servers: `openssl s_server` instances on
// 127.0.0.1 that tests/tls/servers.sh starts with a test CA and
// certificates made at test time; their ports and files are in the file
// that VELKIRC_TLS_FIXTURE names. Cases without TLS on the server's side
// use the scripted fake server.
#include "irc/TlsSession.h"

#include "support/FakeIrcServer.h"
#include "tls/TlsFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
namespace {
using NativeSocket = SOCKET;
}  // namespace
#else
#include <sys/ioctl.h>
#include <sys/select.h>
namespace {
using NativeSocket = int;
}  // namespace
#endif

namespace {

using tls::Failure;
using tls::Step;
using tls::TlsSession;
using Clock = std::chrono::steady_clock;
// This bounds each call to drive as well as the handshake limit given to the session, so a server
// that stalls fails a test instead of hanging the whole run.
constexpr std::chrono::seconds kDeadline{10};

// A connected, non-blocking socket to 127.0.0.1:port, closed at the end.
class Connection {
public:
    // A failed resolve or connect leaves socket_ at kNoSocket instead of throwing, which is why
    // the tests assert connected() before they build a session on it.
    explicit Connection(int port) {
        // The address is always the IPv4 loopback. The host name a certificate is checked against
        // is given to TlsSession separately, so one server can be tested under several names.
        const std::vector<net::Address> loopback = net::resolve("127.0.0.1", net::Family::kIPv4);
        if (!loopback.empty()) socket_ = net::connectWithin(loopback[0], static_cast<std::uint16_t>(port), 5000);
        connected_ = socket_ != net::kNoSocket;
    }
    // The tests create the session after its Connection, so the session is destroyed first, while
    // the socket it was given is still open.
    ~Connection() {
        if (socket_ != net::kNoSocket) net::closeSocket(socket_);
    }
    // A copy would close the same socket a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    net::SocketHandle socket() const { return socket_; }

    // Waits until the socket is ready for what step wants, or the deadline.
    bool waitFor(Step step, Clock::time_point deadline) const {
        // The time left is worked out anew on each call, so repeated waits share one deadline
        // instead of each getting a full timeout.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        // A deadline already reached counts as not ready, which also keeps a negative timeout out
        // of select.
        if (left.count() <= 0) return false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(static_cast<NativeSocket>(socket_), &set);
        // The microseconds are split into whole seconds and the remainder: 2500000 left gives 2 s
        // and 500000 us.
        timeval wait{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
        // Any step but kWantRead waits for room to write. drive calls this only for kWantRead and
        // kWantWrite, so finished and failed steps do not get here.
        const bool reading = step == Step::kWantRead;
        // POSIX wants the highest descriptor plus one here, while Winsock ignores the argument. A
        // timeout (0) and an error (-1) both come out as false, which ends the loop in drive.
        return ::select(static_cast<int>(socket_) + 1, reading ? &set : nullptr, reading ? nullptr : &set, nullptr,
                        &wait) > 0;
    }

    // The bytes that arrived and wait unread in the system's buffer.
    std::size_t unread() const {
#if defined(_WIN32)
        // FIONREAD fills a u_long on Winsock but an int in the branch below, so the variable's
        // type must follow the platform. Starting from 0 makes a failed query read as nothing
        // waiting.
        u_long bytes = 0;
        ::ioctlsocket(static_cast<NativeSocket>(socket_), FIONREAD, &bytes);
#else
        int bytes = 0;
        ::ioctl(static_cast<NativeSocket>(socket_), FIONREAD, &bytes);
#endif
        return static_cast<std::size_t>(bytes);
    }

private:
    net::SocketHandle socket_ = net::kNoSocket;
    bool connected_ = false;
};

// Runs one session call again and again, waiting on the socket between,
// until it no longer waits (or the test's own deadline passes).
template <typename Call>
Step drive(const Connection& connection, Call call) {
    // One deadline covers all the repeats of this call; the next drive starts a new one.
    const auto deadline = Clock::now() + kDeadline;
    // The call is made before any wait, because only its result tells which direction to wait for.
    Step step = call();
    while ((step == Step::kWantRead || step == Step::kWantWrite) && connection.waitFor(step, deadline)) step = call();
    // When the deadline passes, this is still kWantRead or kWantWrite, so a test expecting kDone
    // or kFailed fails on a timeout as well.
    return step;
}

// Takes a new session through its whole handshake. The first pass calls start, which hands over
// the socket and the deadline, and later passes call session.handshake(); started lives outside
// the lambda so that start runs exactly once.
Step handshake(TlsSession& session, const Connection& connection) {
    bool started = false;
    return drive(connection, [&] {
        if (started) return session.handshake();
        started = true;
        return session.start(connection.socket(), Clock::now() + kDeadline);
    });
}

// The kind is printed as its number in the enum, next to the reason text, for the messages of
// failed checks.
std::string describe(const TlsSession& session) {
    return "failure kind " + std::to_string(static_cast<int>(session.failure().kind)) + ": " + session.failure().reason;
}

ConnectionOptions withCaFile() {
    ConnectionOptions options;
    trustTheTestCa(options);
    return options;
}

// No CA file is set here, so a self-signed server can be accepted only through its fingerprint.
ConnectionOptions pinned(const std::string& fingerprint) {
    ConnectionOptions options;
    options.tls = true;
    options.tlsFingerprint = fingerprint;
    return options;
}

ConnectionOptions unverified() {
    ConnectionOptions options;
    options.tls = true;
    options.tlsVerify = false;
    return options;
}

// One row of the table: a server, the name the session expects of it, the options, and the outcome
// they must lead to together.
struct VerifyCase {
    const char* label;
    const char* server;  // the PORT_ name
    const char* name;    // the host name the session is for
    // A function rather than a ready value, so value() looks up the fixture when the row runs and
    // not while the static table is being initialized. Lambdas without captures convert to this
    // pointer type.
    ConnectionOptions (*options)();
    Failure::Kind kind;  // kNone: the handshake succeeds
    // Only the start is compared, so parts that change with each set of certificates, such as a
    // fingerprint, or with the machine, such as a path, stay out of the table.
    const char* reason;  // the start of the failure's reason
};

// Rows that share a server differ in the options or the name, which ties the outcome to that one
// difference: "self" is refused with the CA file, but accepted once pinned or with verification
// off.
const VerifyCase kVerifyCases[] = {
    {"trusted by the CA file", "trusted", "localhost", withCaFile, Failure::Kind::kNone, ""},
    {"an IP address in the certificate", "trusted", "127.0.0.1", withCaFile, Failure::Kind::kNone, ""},
    {"the wrong host name", "other", "localhost", withCaFile, Failure::Kind::kVerification,
     "certificate is for irc.other.net, not localhost"},
    {"self-signed", "self", "localhost", withCaFile, Failure::Kind::kVerification,
     "certificate not trusted: self-signed; pin its fingerprint (SHA-256 "},
    {"self-signed with its fingerprint pinned", "self", "localhost", [] { return pinned(value("FINGERPRINT_self")); },
     Failure::Kind::kNone, ""},
    {"pinned, lower case and without colons", "self", "localhost",
     [] {
         // Turns the colon form into bare lower-case digits, so "9F:0A" becomes "9f0a"; both
         // spellings must pin the same certificate.
         std::string digits;
         for (char c : value("FINGERPRINT_self"))
             if (c != ':') digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         // The cast to unsigned char in the loop above is needed because std::tolower is undefined
         // for negative values other than EOF.
         return pinned(digits);
     },
     Failure::Kind::kNone, ""},
    {"another certificate's fingerprint", "trusted", "localhost", [] { return pinned(value("FINGERPRINT_self")); },
     Failure::Kind::kVerification, "certificate does not match the pinned fingerprint; the server's SHA-256 is "},
    {"expired", "expired", "localhost", withCaFile, Failure::Kind::kVerification, "certificate expired on 2021-01-01"},
    {"the system's CAs do not know the test CA", "trusted", "localhost",
     [] {
         // Without a CA file or a fingerprint, the decision falls to the system's own CAs. This
         // row would fail on a machine where the test CA had been installed as trusted.
         ConnectionOptions options;
         options.tls = true;
         return options;
     },
     Failure::Kind::kVerification, "certificate not trusted: issued by velkirc test CA, which is not a trusted CA"},
    {"verification off", "self", "irc.other.net", unverified, Failure::Kind::kNone, ""},
    {"a fingerprint that is not one", "trusted", "localhost", [] { return pinned("12:34:zz"); }, Failure::Kind::kSetup,
     "the TLS fingerprint must be a SHA-256 fingerprint"},
    {"a CA file that is missing", "trusted", "localhost",
     [] {
         // Adding a suffix to the real path gives a name that does not exist, while the other
         // options stay valid, so the missing file is the sole cause of the failure.
         ConnectionOptions options = withCaFile();
         options.tlsCaFile += ".missing";
         return options;
     },
     Failure::Kind::kSetup, "cannot read the CA file "},
    {"SNI carries the host name", "sni", "localhost", unverified, Failure::Kind::kNone, ""},
    {"the server refuses another name in SNI", "sni", "irc.other.net", unverified, Failure::Kind::kTransient,
     "the server refused the TLS handshake"},
};

TEST(TlsSession, VerifiesTheServerAsConfigured) {
    for (const VerifyCase& c : kVerifyCases) {
        SCOPED_TRACE(c.label);
        Connection connection(port(c.server));
        ASSERT_TRUE(connection.connected());
        // Each row gets its own connection and session, so no failure carries over from the row
        // before.
        TlsSession session(c.name, c.options());
        const Step step = handshake(session, connection);
        EXPECT_EQ(session.failure().kind, c.kind) << describe(session);
        // A handshake that merely ran out of time in drive matches neither kDone nor kFailed, so
        // it cannot pass for an expected refusal.
        EXPECT_EQ(step, c.kind == Failure::Kind::kNone ? Step::kDone : Step::kFailed) << describe(session);
        EXPECT_EQ(session.failure().reason.rfind(c.reason, 0), 0u) << describe(session);
        // Of the kinds in the table only kTransient may be retried: a bad certificate or a wrong
        // setting would fail the same way on the next attempt.
        EXPECT_EQ(session.failure().worthRetrying(), c.kind == Failure::Kind::kTransient);
    }
}

TEST(TlsSession, CarriesLinesBothWaysAndCloses) {
    Connection connection(port("trusted"));
    ASSERT_TRUE(connection.connected());
    TlsSession session("localhost", withCaFile());
    ASSERT_EQ(handshake(session, connection), Step::kDone) << describe(session);
    // The prefix fits both TLS 1.2 and TLS 1.3, so the test does not depend on which one the two
    // sides agree on.
    EXPECT_EQ(session.summary().find("TLSv1."), 0u) << session.summary();
    // A SHA-256 has 32 bytes: 64 hex digits and 31 colons between them make 95 characters.
    EXPECT_EQ(session.peerFingerprint().size(), 95u) << session.peerFingerprint();

    const std::string line = "PRIVMSG #c :hello\n";
    std::size_t sent = 0;
    // Each repeat passes the same unchanged buffer and length, so a write that had to wait is
    // resumed with the same data.
    ASSERT_EQ(drive(connection, [&] { return session.write(line.data(), line.size(), &sent); }), Step::kDone)
        << describe(session);
    EXPECT_EQ(sent, line.size());

    std::string received;  // s_server -rev sends each line back reversed
    char buffer[256];
    // TLS keeps no line boundaries, so the reply may take several reads; the loop collects the
    // pieces until the newline is there.
    while (received.find('\n') == std::string::npos) {
        std::size_t got = 0;
        ASSERT_EQ(drive(connection, [&] { return session.read(buffer, sizeof buffer, &got); }), Step::kDone)
            << describe(session) << " after " << received;
        received.append(buffer, got);
    }
    EXPECT_EQ(received, "olleh: c# GSMVIRP\n");
    // Decrypted bytes held inside the session would not make the socket readable, so a caller
    // waiting on the socket has to ask for them separately. After the whole reply has been read,
    // none may be left.
    EXPECT_FALSE(session.hasBufferedInput());
    EXPECT_EQ(drive(connection, [&] { return session.close(); }), Step::kDone);
}

// A server that sends nothing but session tickets, as fast as it can, must
// not hold a read: each read takes one socket read's worth of records and
// returns, so the connection's thread gets back to its wait (and sees a
// disconnect) however long the stream lasts.
TEST(TlsSession, ARecordStreamWithoutPlaintextDoesNotHoldARead) {
    Connection connection(port("tickets"));
    ASSERT_TRUE(connection.connected());
    TlsSession session("localhost", withCaFile());
    ASSERT_EQ(handshake(session, connection), Step::kDone) << describe(session);
    constexpr std::size_t kWaiting = 64 * 1024;  // far more than one socket read takes
    const auto deadline = Clock::now() + kDeadline;
    while (connection.unread() < kWaiting && Clock::now() < deadline) connection.waitFor(Step::kWantRead, deadline);
    // Taken just before the read as the baseline for the last check. The assertion below it stops
    // the test if the deadline came before enough had piled up.
    const std::size_t before = connection.unread();
    ASSERT_GE(before, kWaiting);

    char buffer[256];
    std::size_t got = 0;
    // Called directly and not through drive, which would repeat the read on kWantRead and hide how
    // much a single call takes.
    EXPECT_EQ(session.read(buffer, sizeof buffer, &got), Step::kWantRead) << describe(session);
    EXPECT_EQ(got, 0u);
    // With 65536 bytes waiting, at least 32768 must remain. The server goes on sending meanwhile,
    // which can only raise the count, so the check is a lower bound.
    EXPECT_GE(connection.unread(), before - 32 * 1024) << "one read took what one socket read takes, at most";
}

// s_server -Verify logs each client certificate it checked; only this test
// presents one to that server.
TEST(TlsSession, PresentsTheClientCertificate) {
    struct Files {
        const char* label;
        const char* cert;
        const char* key;  // empty: the key is in the certificate's file
    };
    const Files kFiles[] = {{"two files", "FILE_client_crt", "FILE_client_key"},
                            {"one PEM file with both", "FILE_client_pem", ""}};
    const std::string presented = "depth=0 CN = velkirc test client";
    for (const Files& files : kFiles) {
        SCOPED_TRACE(files.label);
        // Both passes use the same server and log, so the check compares with the count before
        // this connection instead of expecting a fixed number.
        const std::size_t before = occurrences(fileText(value("LOG_client")), presented);
        Connection connection(port("client"));
        ASSERT_TRUE(connection.connected());
        ConnectionOptions options = withCaFile();
        options.tlsCertFile = value(files.cert);
        options.tlsKeyFile = *files.key ? value(files.key) : "";
        TlsSession session("localhost", options);
        ASSERT_EQ(handshake(session, connection), Step::kDone) << describe(session);
        // The server has checked the certificate once it answers a line.
        std::size_t sent = 0;
        // In TLS 1.3 the client's handshake can finish before the server has examined the client
        // certificate, so looking at the log right after it could be too early.
        ASSERT_EQ(drive(connection, [&] { return session.write("x\n", 2, &sent); }), Step::kDone) << describe(session);
        char buffer[16];
        std::size_t got = 0;
        ASSERT_EQ(drive(connection, [&] { return session.read(buffer, sizeof buffer, &got); }), Step::kDone)
            << describe(session);
        EXPECT_EQ(occurrences(fileText(value("LOG_client")), presented), before + 1) << fileText(value("LOG_client"));
    }
}

TEST(TlsSession, ClientCertificateFilesThatDoNotServeAreSetupFailures) {
    struct Files {
        const char* cert;
        const char* key;
        const char* reason;  // a part of it
    };
    // In the second row both files can be read but do not belong together; in the other two a file
    // holds the wrong kind of PEM content. The reasons must tell these cases apart.
    const Files kFiles[] = {
        {"FILE_ca_crt", "FILE_ca_crt", "cannot read the client key "},  // a certificate, not a key
        {"FILE_server_crt", "FILE_client_key", " is not the key of the certificate "},
        {"FILE_client_key", "FILE_client_key", "cannot read the client certificate "},
    };
    for (const Files& files : kFiles) {
        SCOPED_TRACE(std::string(files.cert) + " " + files.key);
        Connection connection(port("trusted"));
        ASSERT_TRUE(connection.connected());
        ConnectionOptions options = withCaFile();
        options.tlsCertFile = value(files.cert);
        options.tlsKeyFile = value(files.key);
        TlsSession session("localhost", options);
        EXPECT_EQ(handshake(session, connection), Step::kFailed);
        EXPECT_EQ(session.failure().kind, Failure::Kind::kSetup) << describe(session);
        EXPECT_NE(session.failure().reason.find(files.reason), std::string::npos) << describe(session);
    }
}

// Servers that do not speak TLS: the scripted fake server.
class NoTlsServer : public ::testing::Test {
protected:
    // Declared before connection_, which needs its port; members are also destroyed in reverse
    // order, so the client socket closes before the server goes.
    FakeIrcServer server_;
    Connection connection_{server_.port()};
};

TEST_F(NoTlsServer, APlainTextAnswerSaysSo) {
    ASSERT_TRUE(connection_.connected());
    ASSERT_TRUE(server_.waitForClient());
    server_.send(":irc.example.net NOTICE * :*** Looking up your hostname...\r\n");
    // Default options are enough, since the exchange breaks off before any certificate arrives to
    // be verified.
    TlsSession session("irc.example.net", ConnectionOptions());
    EXPECT_EQ(handshake(session, connection_), Step::kFailed);
    EXPECT_EQ(session.failure().kind, Failure::Kind::kSetup) << describe(session);
    EXPECT_EQ(session.failure().reason, "the server did not answer in TLS: is this a plain-text port?");
}

TEST_F(NoTlsServer, AServerThatClosesIsTransient) {
    ASSERT_TRUE(connection_.connected());
    ASSERT_TRUE(server_.waitForClient());
    server_.closeClient();
    TlsSession session("irc.example.net", ConnectionOptions());
    EXPECT_EQ(handshake(session, connection_), Step::kFailed);
    // Only the retry decision is checked, not the wording, because the client may see the broken
    // connection in more than one way, such as an end of stream or a reset.
    EXPECT_TRUE(session.failure().worthRetrying()) << describe(session);
}

TEST_F(NoTlsServer, TheHandshakeEndsAtTheOwnersDeadline) {
    ASSERT_TRUE(connection_.connected());
    ASSERT_TRUE(server_.waitForClient());
    // The session's clock reads this variable by reference, so adding to it moves the session's
    // time at once.
    Clock::time_point now{};  // a clock of the test's own: no waiting
    TlsSession session("irc.example.net", ConnectionOptions(), [&] { return now; });
    // start is called directly because the handshake helper would set a deadline from the real
    // clock and wait on the socket. The server stays silent, so the session wants to read.
    ASSERT_EQ(session.start(connection_.socket(), now + std::chrono::seconds(5)), Step::kWantRead) << describe(session);
    now += std::chrono::seconds(4);
    EXPECT_EQ(session.handshake(), Step::kWantRead) << describe(session);
    // 4 s plus 1 s is exactly the 5 s limit, so reaching the deadline already counts as timed out;
    // at 4 s the session was still waiting.
    now += std::chrono::seconds(1);
    EXPECT_EQ(session.handshake(), Step::kFailed);
    EXPECT_EQ(session.failure().reason, "the TLS handshake timed out");
    EXPECT_TRUE(session.failure().worthRetrying());
}

}  // namespace
