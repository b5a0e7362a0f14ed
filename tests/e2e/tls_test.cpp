// TLS against InspIRCd's TLS module, on the ports and with the test CA and
// certificates that irc-server.sh made for this run: a verified connection
// with the CA file, the host name checked, a self-signed server refused and
// then accepted with the fingerprint its refusal gave, and a client
// certificate the server sees. run.sh runs these only against a server
// whose config has TLS ports.
#include "E2eFixture.h"

#include <cctype>
#include <fstream>

using e2e::IrcMessage;
using e2e::RealServer;
using e2e::command;
using host::num;
using host::str;

namespace {

constexpr cell kTls = 10, kCaFile = 12, kFingerprint = 13, kCertFile = 14, kKeyFile = 15;

class TlsE2e : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (RealServer::tlsPort() == 0) GTEST_SKIP() << "the server has no TLS ports";
        options = call("ircCreateOptions", {});
        ASSERT_EQ(call("ircSetOption", {num(options), num(kTls), num(1)}), 1) << context();
    }

    void setText(cell option, const std::string& value) {
        ASSERT_EQ(call("ircSetOptionText", {num(options), num(option), str(value)}), 1) << context();
    }
    cell connectTls(const std::string& host, int port, const std::string& nick) {
        return call("ircConnectEx", {str(host), num(port), str(nick), num(options)});
    }
    // The welcome arrived through the session, which was traced first.
    bool welcomedOverTls(TraceCapture& traces) {
        return pollUntil([&] { return traces.count("PARSING CMD 001") >= 1; }) &&
               traces.text().find("*** TLS: TLSv1.") < traces.text().find("PARSING CMD 001");
    }
    // The recorded ircOnDisconnect of slot 1 (after ircConnectEx's own
    // ircOnConnect), "" when none came in time.
    std::string disconnectReason() {
        const std::string start = "disconnect 1 ";
        pollUntil([&] { return !callbacksStartingWith(start).empty(); });
        const std::vector<std::string> found = callbacksStartingWith(start);
        return found.empty() ? "" : found.back().substr(start.size());
    }
    // A peer's WHOIS of nick: every line up to its end (318).
    std::vector<IrcMessage> whois(const std::string& nick) {
        e2e::IrcPeer& peer = addPeer("pw");
        if (!peer.registered()) return {};
        const std::size_t mark = peer.mark();
        peer.send("WHOIS " + nick);
        if (!peer.waitFor(command("318"), mark)) return {};
        return peer.matching([](const IrcMessage&) { return true; }, mark);
    }

    cell options = 0;
};

std::string lineOf(const std::vector<IrcMessage>& lines, const std::string& numeric) {
    for (const IrcMessage& line : lines) {
        if (line.command == numeric) return line.raw;
    }
    return "";
}

// Connected by the name the certificate carries, with the test CA: the
// registration goes through the session and the server calls the bot's
// connection secure (WHOIS 671).
TEST_F(TlsE2e, AVerifiedConnectionWithTheCaFile) {
    TraceCapture traces;
    const std::string bot = e2e::uniqueName("vt");
    setText(kCaFile, RealServer::tlsFile("ca.crt"));
    ASSERT_EQ(connectTls("localhost", RealServer::tlsPort(), bot), 1) << context();
    ASSERT_TRUE(welcomedOverTls(traces)) << context();
    EXPECT_NE(lineOf(whois(bot), "671"), "") << context();
    for (const std::string& c : callbacks) EXPECT_EQ(c.rfind("disconnect ", 0), std::string::npos) << c;
}

// The same server and CA, asked for by its address: the certificate is for
// localhost only, so the connection ends with the reason and stays ended.
TEST_F(TlsE2e, TheWrongHostNameIsRefused) {
    TraceCapture traces;
    setText(kCaFile, RealServer::tlsFile("ca.crt"));
    ASSERT_EQ(connectTls("127.0.0.1", RealServer::tlsPort(), e2e::uniqueName("vt")), 1) << context();
    const std::string reason = "certificate is for localhost, not 127.0.0.1";
    EXPECT_EQ(disconnectReason(), reason) << context();
    EXPECT_TRUE(pollUntil([&] { return hostRef().logText().find("*** Connection 1 lost: " + reason) != std::string::npos; }))
        << context();
    EXPECT_TRUE(pollUntil([&] { return traces.count("*** not reconnecting") == 1; })) << context();
    EXPECT_EQ(traces.count("PARSING CMD 001"), 0u);
}

// Refused with its fingerprint in the reason; that fingerprint, pinned as a
// user would copy it, is accepted.
TEST_F(TlsE2e, ASelfSignedServerIsRefusedThenAcceptedWithItsPinnedFingerprint) {
    setText(kCaFile, RealServer::tlsFile("ca.crt"));
    ASSERT_EQ(connectTls("localhost", RealServer::selfSignedPort(), e2e::uniqueName("vt")), 1) << context();
    const std::string reason = disconnectReason();
    const std::string start = "certificate not trusted: self-signed; pin its fingerprint (SHA-256 ";
    ASSERT_EQ(reason.rfind(start, 0), 0u) << context();
    const std::string fingerprint = reason.substr(start.size(), 95);
    EXPECT_EQ(reason.substr(start.size() + 95), ") or give a CA file") << reason;
    ASSERT_EQ(call("ircDisconnect", {num(1)}), 1);

    TraceCapture traces;
    callbacks.clear();
    setText(kCaFile, "");
    setText(kFingerprint, fingerprint);
    ASSERT_EQ(connectTls("localhost", RealServer::selfSignedPort(), e2e::uniqueName("vt")), 1) << context();
    EXPECT_TRUE(welcomedOverTls(traces)) << context();
}

// The client certificate is presented: the server shows its SHA-256
// fingerprint in WHOIS (276), as services match it for a login.
TEST_F(TlsE2e, TheServerSeesTheClientCertificatesFingerprint) {
    TraceCapture traces;
    const std::string bot = e2e::uniqueName("vt");
    setText(kCaFile, RealServer::tlsFile("ca.crt"));
    setText(kCertFile, RealServer::tlsFile("client.crt"));
    setText(kKeyFile, RealServer::tlsFile("client.key"));
    ASSERT_EQ(connectTls("localhost", RealServer::tlsPort(), bot), 1) << context();
    ASSERT_TRUE(welcomedOverTls(traces)) << context();
    std::string fingerprint;
    std::ifstream(RealServer::tlsFile("client.fp")) >> fingerprint;
    ASSERT_EQ(fingerprint.size(), 64u);
    const std::string shown = lineOf(whois(bot), "276");
    std::string lower;
    for (char c : shown) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find(fingerprint), std::string::npos) << "276: " << shown << "\n" << context();
}

}  // namespace
