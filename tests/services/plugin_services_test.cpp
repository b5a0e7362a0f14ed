// Logins and addresses through the plugin, as a script makes them: the
// built plugin inside the stand-in host, ircConnectEx with the login and
// address options, against InspIRCd linked to Anope (PLAIN on its plain
// port, EXTERNAL with a client certificate on its TLS port), ngIRCd (CAP
// without SASL), an ngIRCd on ::1 only and, under tests/with_hosts.sh, a
// name with an address of each family. A plain client of our own (IrcPeer) asks the
// server whom the bot is logged in as, and kills it as an operator.
// Servers as tests/services/run.sh gives them (ServicesEnv.h); without them
// every test skips.
// Threads: the test thread is the script thread; the peer has a reader.
#include "ServicesEnv.h"
#include "e2e/IrcPeer.h"
#include "support/PluginFixture.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

using host::num;
using host::str;
using std::chrono::milliseconds;

// InspIRCd completes a registration on its one-second tick; the first
// reconnect waits 10 s, +-20%.
constexpr milliseconds kWait{20000};
constexpr milliseconds kReconnectWait{30000};

// The include's option numbers.
constexpr cell kOptTls = 10, kOptTlsFingerprint = 13, kOptTlsCertFile = 14, kOptTlsKeyFile = 15, kOptSasl = 16,
               kOptSaslAccount = 17, kOptSaslPassword = 18, kOptSaslRequired = 19, kOptPreferIPv4 = 20,
               kSaslPlain = 1, kSaslExternal = 2;

class PluginLogin : public PluginFixture {
protected:
    void SetUp() override {
        PluginFixture::SetUp();  // first: TearDown needs it either way
        env = servicesEnv();
        if (env.count("PORT") == 0) GTEST_SKIP() << "no servers given (tests/services/run.sh)";
        nick = "plug" + std::to_string(::getpid() % 10000) + "x" + std::to_string(++made_);
        channel = "#" + nick;
        // Joined from inside ircOnConnect: the join event is the welcome's proof.
        script().definePublic("ircOnConnect", [this](host::Script& self, const std::vector<cell>& args) -> cell {
            callbacks.push_back("connect " + std::to_string(args.at(0)));
            self.call("ircJoinChan", {num(args.at(0)), str(channel)});
            return 0;
        });
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << recorded();
        peer.reset();
        PluginFixture::TearDown();
    }

    int port(const char* name) const { return std::atoi(env.at(name).c_str()); }
    // ircConnectEx with a PLAIN login (when password is given) and the
    // address order; the slot, 0 when refused.
    cell connect(const std::string& server, int port, const char* password, bool required, bool preferIPv4 = false) {
        return connectWith(server, port, [&](cell options) {
            if (password != nullptr) {
                call("ircSetOption", {num(options), num(kOptSasl), num(kSaslPlain)});
                call("ircSetOptionText", {num(options), num(kOptSaslAccount), str(env.at("ACCOUNT"))});
                call("ircSetOptionText", {num(options), num(kOptSaslPassword), str(password)});
                call("ircSetOption", {num(options), num(kOptSaslRequired), num(required ? 1 : 0)});
            }
            call("ircSetOption", {num(options), num(kOptPreferIPv4), num(preferIPv4 ? 1 : 0)});
        });
    }
    // ircConnectEx to the TLS port with an EXTERNAL login by the client
    // certificate that services.env names (CLIENT or STRANGER); the
    // server's self-signed certificate pinned. The slot, 0 when refused.
    cell connectExternal(const std::string& certificate) {
        return connectWith("127.0.0.1", port("TLS_PORT"), [&](cell options) {
            EXPECT_EQ(call("ircSetOption", {num(options), num(kOptTls), num(1)}), 1) << hostRef().logText();
            call("ircSetOptionText", {num(options), num(kOptTlsFingerprint), str(env.at("SERVER_FINGERPRINT"))});
            call("ircSetOptionText", {num(options), num(kOptTlsCertFile), str(env.at(certificate + "_CERT"))});
            call("ircSetOptionText", {num(options), num(kOptTlsKeyFile), str(env.at(certificate + "_KEY"))});
            call("ircSetOption", {num(options), num(kOptSasl), num(kSaslExternal)});
        });
    }
    // ircConnectEx with the options that fill sets.
    cell connectWith(const std::string& server, int port, const std::function<void(cell)>& fill) {
        const cell options = call("ircCreateOptions", {});
        fill(options);
        hostRef().clearLog();
        const cell slot = call("ircConnectEx", {str(server), num(port), str(nick), num(options)});
        call("ircDeleteOptions", {num(options)});
        return slot;
    }
    std::size_t count(const std::string& callback) const {
        return static_cast<std::size_t>(std::count(callbacks.begin(), callbacks.end(), callback));
    }
    bool waitForCallback(const std::string& callback, std::size_t times = 1, milliseconds timeout = kWait) {
        return pollUntil([&] { return count(callback) >= times; }, timeout);
    }
    bool waitForCallbackStarting(const std::string& prefix, milliseconds timeout = kWait) {
        return pollUntil(
            [&] {
                return std::any_of(callbacks.begin(), callbacks.end(),
                                   [&](const std::string& c) { return c.compare(0, prefix.size(), prefix) == 0; });
            },
            timeout);
    }
    bool joined(std::size_t times = 1) { return waitForCallback("join 1 " + channel + " " + nick, times); }
    bool logHas(const std::string& text) { return hostRef().logText().find(text) != std::string::npos; }
    // Our own plain client on the services' server, registered; null if it could not.
    e2e::IrcPeer* peerUp() {
        if (!peer) peer = std::make_unique<e2e::IrcPeer>(port("PORT"), "look" + nick.substr(4));
        return peer->registered() ? peer.get() : nullptr;
    }
    // The account InspIRCd says the bot is logged in as (WHOIS, 330), or "".
    std::string accountOf(const std::string& who) {
        if (peerUp() == nullptr) return "peer not registered";
        const std::size_t mark = peer->mark();
        peer->send("WHOIS " + who);
        if (!peer->waitFor(e2e::command("318"), mark)) return "no WHOIS reply";
        const auto accounts = peer->matching(e2e::command("330"), mark);
        return accounts.empty() ? "" : accounts.front().param(2);
    }

    std::map<std::string, std::string> env;
    std::string nick;
    std::string channel;
    std::unique_ptr<e2e::IrcPeer> peer;

private:
    static int made_;
};
int PluginLogin::made_ = 0;

TEST_F(PluginLogin, PlainLogsInBeforeTheJoinAndAgainAfterAReconnect) {
    ASSERT_EQ(connect("127.0.0.1", port("PORT"), env.at("PASSWORD").c_str(), true), 1);
    ASSERT_TRUE(joined()) << "no welcome";
    EXPECT_EQ(accountOf(nick), env.at("ACCOUNT"));
    // An operator kills the bot: it is lost, comes back, logs in again and rejoins.
    peer->send("OPER velkop velkop-pass");
    ASSERT_TRUE(peer->waitFor(e2e::command("381"))) << peer->dump();
    peer->send("KILL " + nick + " :log in again");
    ASSERT_TRUE(waitForCallbackStarting("disconnect 1 ")) << "the kill was not reported";
    ASSERT_TRUE(joined(2)) << "not back within the first reconnect wait";
    EXPECT_EQ(count("connect 1"), 2u);
    EXPECT_EQ(accountOf(nick), env.at("ACCOUNT")) << "not logged in after the reconnect";
    EXPECT_TRUE(logHas("*** Connection 1 is back, uses 127.0.0.1:" + env.at("PORT")));
    EXPECT_FALSE(logHas(env.at("PASSWORD")));
}

TEST_F(PluginLogin, AWrongPasswordIsReportedToTheScriptAndNotTriedAgain) {
    const std::string wrong = "wrong-" + env.at("PASSWORD");
    ASSERT_EQ(connect("127.0.0.1", port("PORT"), wrong.c_str(), true), 1);
    const std::string reason = "disconnect 1 login failed: SASL login as " + env.at("ACCOUNT") + " refused (904";
    ASSERT_TRUE(waitForCallbackStarting(reason)) << "no report";
    EXPECT_TRUE(logHas("*** Connection 1 lost: login failed: SASL login as " + env.at("ACCOUNT") + " refused (904"));
    EXPECT_FALSE(logHas(wrong));
    EXPECT_EQ(count("join 1 " + channel + " " + nick), 0u);
}

// The channel lets in only users logged in to an account (+R, made by our
// peer): the join sent from ircOnConnect, held until the welcome, gets in
// only when the login came before the welcome.
TEST_F(PluginLogin, ExternalLogsInWithTheClientCertificateBeforeTheWelcome) {
    ASSERT_NE(peerUp(), nullptr);
    peer->send("JOIN " + channel);
    peer->send("MODE " + channel + " +R");
    ASSERT_TRUE(peer->waitFor(e2e::command("MODE"))) << peer->dump();
    ASSERT_EQ(connectExternal("CLIENT"), 1) << hostRef().logText();
    ASSERT_TRUE(joined()) << "not in the +R channel: not logged in at the welcome";
    EXPECT_EQ(accountOf(nick), env.at("ACCOUNT"));
}

// A certificate on no account: the services refuse it; the script hears
// why, and the connection is not made again.
TEST_F(PluginLogin, AnExternalLoginRefusedIsReportedAndNotTriedAgain) {
    StdoutCapture trace;
    ASSERT_EQ(connectExternal("STRANGER"), 1) << hostRef().logText();
    const std::string reason = "login failed: SASL EXTERNAL login refused (904";
    ASSERT_TRUE(waitForCallbackStarting("disconnect 1 " + reason)) << "no report";
    EXPECT_TRUE(logHas("*** Connection 1 lost: " + reason)) << hostRef().logText();
    EXPECT_TRUE(logHas("check that the client certificate's fingerprint is on the account")) << hostRef().logText();
    EXPECT_TRUE(pollUntil([&] { return trace.text().find("*** not reconnecting") != std::string::npos; }, kWait))
        << trace.text();
    EXPECT_EQ(count("join 1 " + channel + " " + nick), 0u);
}

TEST_F(PluginLogin, AWrongPasswordWithTheLoginOptionalRegistersWithout) {
    const std::string wrong = "wrong-" + env.at("PASSWORD");
    ASSERT_EQ(connect("127.0.0.1", port("PORT"), wrong.c_str(), false), 1);
    ASSERT_TRUE(joined()) << "no welcome";
    EXPECT_EQ(accountOf(nick), "");
}

TEST_F(PluginLogin, NgircdHasNoSasl) {
    ASSERT_EQ(connect("127.0.0.1", port("NGIRCD_PORT"), env.at("PASSWORD").c_str(), true), 1);
    ASSERT_TRUE(waitForCallback("disconnect 1 login failed: the server does not offer SASL"));
    call("ircDisconnect", {num(1)});
    ASSERT_EQ(connect("127.0.0.1", port("NGIRCD_PORT"), env.at("PASSWORD").c_str(), false), 1);
    EXPECT_TRUE(joined()) << "optional: registered without the login";
}

// ngIRCd on ::1 only: its literals register, its IPv4 loopback refuses.
TEST_F(PluginLogin, AServerOnLoopbackSixOnly) {
    const std::string six = std::to_string(port("NGIRCD6_PORT"));
    std::size_t times = 0;
    for (const char* literal : {"::1", "[::1]"}) {
        SCOPED_TRACE(literal);
        ASSERT_EQ(connect(literal, port("NGIRCD6_PORT"), nullptr, false), 1);
        EXPECT_TRUE(logHas("*** Connection 1 uses [::1]:" + six)) << hostRef().logText();
        EXPECT_TRUE(joined(++times));
        call("ircDisconnect", {num(1)});
    }
    EXPECT_EQ(connect("127.0.0.1", port("NGIRCD6_PORT"), nullptr, false), 0);
}

// A name with an address of each family (tests/with_hosts.sh): the IPv6
// one first unless IPv4 is preferred, the other one when the first refuses.
TEST_F(PluginLogin, ADualStackNameTriesTheFamiliesInTurn) {
    const char* name = std::getenv("VELKIRC_DUAL_STACK_NAME");
    if (name == nullptr) GTEST_SKIP() << "no dual-stack name given (tests/with_hosts.sh)";
    struct Case {
        const char* server;  // listening on ::1 or on 127.0.0.1 only
        bool preferIPv4;
        std::string used;
    };
    const std::string six = env.at("NGIRCD6_PORT"), four = env.at("NGIRCD_PORT");
    const Case kCases[] = {
        {"NGIRCD6_PORT", false, "[::1]:" + six},
        {"NGIRCD6_PORT", true, "[::1]:" + six},    // 127.0.0.1 refuses first
        {"NGIRCD_PORT", false, "127.0.0.1:" + four},  // ::1 refuses first
        {"NGIRCD_PORT", true, "127.0.0.1:" + four},
    };
    std::size_t times = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.used + (c.preferIPv4 ? ", IPv4 preferred" : ""));
        ASSERT_EQ(connect(name, port(c.server), nullptr, false, c.preferIPv4), 1);
        EXPECT_TRUE(logHas("*** Connection 1 uses " + c.used)) << hostRef().logText();
        EXPECT_TRUE(joined(++times));
        call("ircDisconnect", {num(1)});
    }
}

}  // namespace
