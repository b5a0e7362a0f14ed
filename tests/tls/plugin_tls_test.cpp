// The plugin over TLS as a script uses it: ircConnectEx with the TLS
// options, to the `openssl s_server` instances of tests/tls/servers.sh
// (each sends every line it reads back reversed, so a registration line
// that went through the session comes back as a line the parser traces),
// and the refusals made before any byte goes out.
#include "support/IrcConnection.h"
#include "support/PluginFixture.h"
#include "support/StdoutCapture.h"
#include "tls/TlsFixture.h"

#include <algorithm>

namespace {

using host::num;
using host::str;

constexpr cell kTls = 10, kVerify = 11, kCaFile = 12, kFingerprint = 13, kCertFile = 14, kKeyFile = 15;

class PluginTls : public PluginFixture {
protected:
    void SetUp() override {
        PluginFixture::SetUp();
        set = call("ircCreateOptions", {});
        ASSERT_EQ(call("ircSetOption", {num(set), num(kTls), num(1)}), 1) << hostRef().logText();
    }

    cell connectTo(const std::string& server) {
        hostRef().clearLog();
        return call("ircConnectEx", {str("localhost"), num(port(server)), str("velkbot"), num(set)});
    }

    bool logHas(const std::string& line) {
        const std::vector<std::string> log = hostRef().log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    // Polls the events (which writes what the connections left for the
    // host log) until a line starts with start, or the time is up.
    bool pollUntilLogged(const std::string& start) {
        return pollUntil(
            [&] {
                const std::vector<std::string> log = hostRef().log();
                return std::any_of(log.begin(), log.end(),
                                   [&](const std::string& line) { return line.rfind(start, 0) == 0; });
            },
            FakeIrcServer::kWait);
    }

    cell set = 0;
};

struct EndCase {
    const char* label;
    const char* server;
    cell option;              // one text option set, with the fixture value named by text
    const char* text;
    std::string (*reason)();  // what ircOnDisconnect and the host log give
};

const EndCase kRefusedServers[] = {
    {"the wrong host name", "other", kCaFile, "FILE_ca_crt",
     [] { return std::string("certificate is for irc.other.net, not localhost"); }},
    {"a self-signed server, its fingerprint in the reason", "self", kCaFile, "FILE_ca_crt",
     [] {
         return "certificate not trusted: self-signed; pin its fingerprint (SHA-256 " + value("FINGERPRINT_self") +
                ") or give a CA file";
     }},
    {"an expired certificate", "expired", kCaFile, "FILE_ca_crt",
     [] { return std::string("certificate expired on 2021-01-01"); }},
    {"a certificate that is not the pinned one", "trusted", kFingerprint, "FINGERPRINT_self",
     [] { return std::string("certificate does not match the pinned fingerprint; the server's SHA-256 is "); }},
};

// A refused certificate reaches the script once, as ircOnDisconnect with the
// reason, and the host log; the connection does not come back.
TEST_F(PluginTls, RefusedServersEndTheConnectionWithAReasonToActOn) {
    for (const EndCase& c : kRefusedServers) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(call("ircSetOptionText", {num(set), num(c.option), str(value(c.text))}), 1) << hostRef().logText();
        callbacks.clear();
        std::string traced;
        {
            StdoutCapture trace;
            ASSERT_EQ(connectTo(c.server), 1) << hostRef().logText();
            ASSERT_TRUE(pollUntil(2)) << recorded();  // ircConnectEx's own ircOnConnect, then the end
            waitFor([&] { return trace.text().find("*** not reconnecting") != std::string::npos; });
            traced = trace.text();
        }
        const std::string reason = c.reason();
        ASSERT_EQ(callbacks.size(), 2u) << recorded();
        EXPECT_EQ(callbacks[0], "connect 1");
        EXPECT_EQ(callbacks[1].rfind("disconnect 1 " + reason, 0), 0u) << recorded();
        EXPECT_TRUE(pollUntilLogged("*** Connection 1 lost: " + reason)) << hostRef().logText();
        EXPECT_NE(traced.find("*** not reconnecting"), std::string::npos) << traced;
        EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
        poll();
        EXPECT_EQ(callbacks.size(), 2u) << recorded();
        call("ircSetOptionText", {num(set), num(c.option), str("")});
    }
}

// Verified by the CA file: the handshake is traced, then the registration
// lines go through the session (the server prints what it reads).
TEST_F(PluginTls, TheRegistrationGoesThroughTheVerifiedSession) {
    std::string traced;
    bool arrived = false;
    {
        StdoutCapture trace;  // gtest's own output is captured too while it lives
        ASSERT_EQ(call("ircSetOptionText", {num(set), num(kCaFile), str(value("FILE_ca_crt"))}), 1);
        ASSERT_EQ(connectTo("lines"), 1);
        arrived = waitFor([&] {
            return fileText(value("LOG_lines")).find("NICK velkbot\r\nUSER velkbot * 0 :Corvane\r\n") != std::string::npos;
        });
        poll();
        call("ircDisconnect", {num(1)});
        traced = trace.text();
    }
    EXPECT_TRUE(arrived) << fileText(value("LOG_lines")) << hostRef().logText();
    EXPECT_NE(traced.find("*** TLS: TLSv1."), std::string::npos) << traced;
    for (const std::string& line : hostRef().log()) EXPECT_EQ(line.find(" lost: "), std::string::npos) << line;
}

// Self-signed, refused above, is accepted with its fingerprint pinned.
TEST_F(PluginTls, APinnedSelfSignedServerIsAccepted) {
    ASSERT_EQ(call("ircSetOptionText", {num(set), num(kFingerprint), str(value("FINGERPRINT_self"))}), 1);
    std::string traced;
    bool up = false;
    {
        StdoutCapture trace;
        ASSERT_EQ(connectTo("self"), 1);
        up = waitFor([&] { return trace.text().find("*** TLS: TLSv1.") != std::string::npos; });
        call("ircDisconnect", {num(1)});
        traced = trace.text();
    }
    EXPECT_TRUE(up) << traced;
    for (const std::string& line : hostRef().log()) EXPECT_EQ(line.find(" lost: "), std::string::npos) << line;
}

TEST_F(PluginTls, ConnectExRefusesTlsFilesItCannotRead) {
    const std::string missing = value("FILE_ca_crt") + ".missing";
    const struct {
        cell option;
        std::string path;
        std::string log;
    } kFiles[] = {
        {kCaFile, missing, "*** ircConnectEx: IRC_OPT_TLS_CA_FILE: cannot read " + missing},
        {kCertFile, missing, "*** ircConnectEx: IRC_OPT_TLS_CERT_FILE: cannot read " + missing},
        {kKeyFile, value("FILE_client_key"), "*** ircConnectEx: IRC_OPT_TLS_KEY_FILE needs IRC_OPT_TLS_CERT_FILE"},
    };
    for (const auto& file : kFiles) {
        SCOPED_TRACE(file.log);
        const cell files = call("ircCreateOptions", {});
        ASSERT_EQ(call("ircSetOption", {num(files), num(kTls), num(1)}), 1);
        ASSERT_EQ(call("ircSetOptionText", {num(files), num(file.option), str(file.path)}), 1);
        hostRef().clearLog();
        EXPECT_EQ(call("ircConnectEx", {str("localhost"), num(port("trusted")), str("velkbot"), num(files)}), 0);
        EXPECT_EQ(hostRef().log(), std::vector<std::string>{file.log});
        call("ircDeleteOptions", {num(files)});
    }
}

TEST_F(PluginTls, VerificationOffIsAWarning) {
    ASSERT_EQ(call("ircSetOption", {num(set), num(kVerify), num(0)}), 1);
    ASSERT_EQ(connectTo("self"), 1) << hostRef().logText();
    EXPECT_TRUE(logHas("*** ircConnectEx: warning: IRC_OPT_TLS_VERIFY is 0: the server's certificate is not checked, "
                       "anyone on the way can read and change the traffic"))
        << hostRef().logText();
    EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
}

TEST_F(PluginTls, FingerprintsAreSha256InHex) {
    const std::string digits(64, 'a');
    std::string colons;
    for (int i = 0; i < 32; ++i) colons += std::string(i ? ":" : "") + "9F";
    for (const std::string& accepted : {digits, colons, std::string()}) {
        EXPECT_EQ(call("ircSetOptionText", {num(set), num(kFingerprint), str(accepted)}), 1) << accepted;
    }
    for (const std::string& refused : {digits.substr(1), digits + "a", "zz" + digits.substr(2), colons + ":"}) {
        SCOPED_TRACE(refused);
        hostRef().clearLog();
        EXPECT_EQ(call("ircSetOptionText", {num(set), num(kFingerprint), str(refused)}), 0);
        const std::string why = refused.size() > 95 ? "must have 0 to 95 characters, not " + std::to_string(refused.size())
                                                    : "must be a SHA-256 fingerprint: 64 hex digits, colons allowed";
        EXPECT_EQ(hostRef().log(), std::vector<std::string>{"*** ircSetOptionText: IRC_OPT_TLS_FINGERPRINT " + why});
    }
}

}  // namespace
