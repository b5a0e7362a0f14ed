// TLS under the connection's reconnecting: a refused certificate is a loss
// reported once that never comes back; a TLS failure the network or the
// server made (a close or reset in the handshake) comes back like any
// loss, and every attempt has a session of its own. Against the
// `openssl s_server` instances of tests/tls/servers.sh and the scripted
// fake server (which speaks no TLS); the connection's timers run on a fake
// clock, so a loss by silence and the reconnect delay take no real time.
#include "support/ClockedConnection.h"
#include "tls/TlsFixture.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;

class TlsReconnect : public ClockedConnection {
protected:
    void SetUp() override {
        ClockedConnection::SetUp();
        trustTheTestCa(options);
    }
};

struct RefusedCase {
    const char* server;
    const char* reason;  // its start
};

TEST_F(TlsReconnect, ARefusedCertificateIsReportedOnceAndNeverComesBack) {
    const RefusedCase kCases[] = {
        {"other", "certificate is for irc.other.net, not 127.0.0.1"},
        {"self", "certificate not trusted: self-signed; pin its fingerprint (SHA-256 "},
        {"expired", "certificate expired on 2021-01-01"},
    };
    for (const RefusedCase& c : kCases) {
        SCOPED_TRACE(c.server);
        sink.clear();
        ASSERT_EQ(open(kNick, port(c.server)), 2);
        ASSERT_TRUE(waitForDisconnects(1));
        EXPECT_EQ(disconnects()[0].rfind(std::string("disconnect 0 ") + c.reason, 0), 0u) << disconnects()[0];
        EXPECT_TRUE(waitFor([&] { return !connected(); })) << "a refused certificate must not come back";
        EXPECT_FALSE(irc.waitingToRetry());
        advance(seconds(400));
        EXPECT_EQ(disconnects().size(), 1u);
        stopListener();
        irc.reset();
    }
}

// The fake server closes at once: the handshake fails, as a loss that
// comes back; the next attempt starts a handshake of its own (a new
// ClientHello: a TLS handshake record, 0x16 0x03).
TEST_F(TlsReconnect, AHandshakeTheServerBrokeComesBackWithAFreshSession) {
    ASSERT_EQ(open(kNick, server.port()), 2);
    ASSERT_TRUE(server.waitForClient(0));
    server.closeClient(0);
    ASSERT_TRUE(waitForDisconnects(1)) << server.dump();
    EXPECT_EQ(disconnects()[0].rfind("disconnect 0 TLS failed: ", 0), 0u) << disconnects()[0];
    ASSERT_TRUE(comesBack(1)) << "no second attempt";
    ASSERT_TRUE(waitFor([&] { return server.received(1).size() >= 2; })) << server.dump();
    EXPECT_EQ(server.received(1).substr(0, 2), "\x16\x03") << server.dump();
    EXPECT_EQ(disconnects().size(), 1u);
}

// The script's disconnect between the connect and the listener's first
// pass (ircDisconnect in ircOnConnect): the session was never started, so
// the close sent the registration, the server password with it, in plain
// text. The close goes through the session, or sends nothing.
TEST_F(TlsReconnect, ADisconnectBeforeTheHandshakeSendsNothingInPlainText) {
    options.serverPassword = "secret";
    ASSERT_EQ(irc.start("127.0.0.1", server.port(), kNick, options), 2);
    irc.disconnect();
    startListener();
    ASSERT_TRUE(waitFor([&] { return server.received(0).size() >= 2; })) << server.dump();
    EXPECT_EQ(server.received(0).substr(0, 2), "\x16\x03") << server.dump();
    stopListener();
    EXPECT_EQ(server.received(0).find("PASS"), std::string::npos) << server.dump();
}

// A verified connection lost by silence comes back verified: the server
// (which prints what it reads, through TLS) sees the registration twice.
TEST_F(TlsReconnect, AConnectionLostBySilenceComesBackThroughANewVerifiedSession) {
    const std::string log = value("LOG_silent");
    const std::size_t before = occurrences(fileText(log), "NICK velkbot");
    ASSERT_EQ(open(kNick, port("silent")), 2);
    ASSERT_TRUE(waitFor([&] { return occurrences(fileText(log), "NICK velkbot") == before + 1; })) << fileText(log);
    advance(seconds(120));
    ASSERT_TRUE(waitFor([&] { return fileText(log).find("PING :velkbot") != std::string::npos; })) << fileText(log);
    advance(seconds(60));
    ASSERT_TRUE(waitForDisconnects(1));
    EXPECT_EQ(disconnects(), std::vector<std::string>{"disconnect 0 no reply from the server for 180 s"});
    ASSERT_TRUE(waitFor([&] { return irc.waitingToRetry(); }));
    advance(kPastFirstDelay);
    EXPECT_TRUE(waitFor([&] { return occurrences(fileText(log), "NICK velkbot") == before + 2; },
                        std::chrono::seconds(15)))
        << fileText(log);
}

}  // namespace
