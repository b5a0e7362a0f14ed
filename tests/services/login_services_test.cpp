// Logins and addresses of the connection object itself against real servers: IRC::start
// with login options, its own loop on a thread as a slot runs it, against
// InspIRCd linked to Anope and against ngIRCd (CAP without SASL). Each case
// ends with the welcome or with the end the connection found, and its
// reason. Servers as tests/services/run.sh gives them (ServicesEnv.h);
// without them every test skips.
// Threads: the test thread drives the object; the loop runs on its own.
#include "ServicesEnv.h"
#include "irc/IRC.h"
#include "tests/support/RecordingSink.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Cause = ConnectionEnd::Cause;
using Sasl = ConnectionOptions::Sasl;

// InspIRCd completes a registration on its one-second tick; Anope answers
// a login within a few hundred milliseconds.
constexpr std::chrono::seconds kWait{20};

struct Outcome {
    bool welcomed = false;
    std::string account;
    std::optional<ConnectionEnd> end;
    long long ms = 0;
};

// One connection, from start to its welcome or its end.
Outcome connectOnce(int port, const std::string& nick, const ConnectionOptions& options,
                    const char* host = "127.0.0.1") {
    RecordingSink sink;
    IRC irc(sink);
    irc.connid = 1;
    Outcome outcome;
    const auto began = Clock::now();
    if (irc.start(host, port, nick.c_str(), options) != 2) return outcome;
    std::thread loop([&irc] { irc.run(); });
    while (Clock::now() < began + kWait && !irc.welcomed() && !irc.endFound()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls with the deadline above
    }
    outcome.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    outcome.welcomed = irc.welcomed();
    outcome.account = irc.loginAccount();
    outcome.end = irc.endFound();
    irc.disconnect();
    loop.join();
    irc.reset();
    return outcome;
}

struct LoginCase {
    const char* name;
    const char* server;  // "services" or "ngircd"
    Sasl sasl;
    bool rightPassword;
    bool required;
    bool welcomed;
    bool loggedIn;
    std::optional<Cause> end;
    const char* reasonHas;
};

const LoginCase kCases[] = {
    {"PLAIN logs in", "services", Sasl::kPlain, true, true, true, true, std::nullopt, ""},
    {"PLAIN, wrong password: the connection ends", "services", Sasl::kPlain, false, true, false, false,
     Cause::kLoginRefused, "refused (904"},
    {"PLAIN, wrong password, login optional", "services", Sasl::kPlain, false, false, true, false, std::nullopt, ""},
    {"a server without SASL, login required", "ngircd", Sasl::kPlain, true, true, false, false, Cause::kLoginRefused,
     "does not offer SASL"},
    {"a server without SASL, login optional", "ngircd", Sasl::kPlain, true, false, true, false, std::nullopt, ""},
};

TEST(LoginThroughTheConnection, CasesInTurn) {
    const std::map<std::string, std::string> env = servicesEnv();
    if (env.count("PORT") == 0) GTEST_SKIP() << "no servers given (tests/services/run.sh)";
    int n = 0;
    for (const LoginCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool services = std::string(c.server) == "services";
        ConnectionOptions options;
        options.sendBurst = 0;
        options.sasl = c.sasl;
        options.saslAccount = env.at("ACCOUNT");
        options.saslPassword = c.rightPassword ? env.at("PASSWORD") : "wrong-" + env.at("PASSWORD");
        options.saslRequired = c.required;
        const int port = std::atoi(env.at(services ? "PORT" : "NGIRCD_PORT").c_str());
        const std::string nick = "conn" + std::to_string(::getpid() % 10000) + "x" + std::to_string(n++);
        const Outcome got = connectOnce(port, nick, options);
        // on a line of its own: the connection's traces may have left one open
        std::printf("\n[ measure  ] %s: %lld ms\n", c.name, got.ms);
        EXPECT_EQ(got.welcomed, c.welcomed);
        EXPECT_EQ(got.account, c.loggedIn ? env.at("ACCOUNT") : "");
        ASSERT_EQ(got.end.has_value(), c.end.has_value()) << (got.end ? got.end->reason : "no end");
        if (got.end) {
            EXPECT_EQ(got.end->cause, *c.end);
            EXPECT_NE(got.end->reason.find(c.reasonHas), std::string::npos) << got.end->reason;
            EXPECT_EQ(got.end->reason.find(env.at("PASSWORD")), std::string::npos) << got.end->reason;
        }
    }
}

}  // namespace

namespace {

// ngIRCd on ::1 only: its IPv6 literals register, its IPv4 loopback refuses.
TEST(AddressesOnRealServers, AServerOnLoopbackSixOnly) {
    const std::map<std::string, std::string> env = servicesEnv();
    if (env.count("PORT") == 0) GTEST_SKIP() << "no servers given (tests/services/run.sh)";
    const int port = std::atoi(env.at("NGIRCD6_PORT").c_str());
    ConnectionOptions options;
    options.sendBurst = 0;
    int n = 0;
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        const Outcome got = connectOnce(port, "six" + std::to_string(::getpid() % 10000) + "x" + std::to_string(n++),
                                        options, host);
        std::printf("\n[ measure  ] welcome over IPv6 (%s): %lld ms\n", host, got.ms);
        EXPECT_TRUE(got.welcomed) << (got.end ? got.end->reason : "no end");
    }
    RecordingSink sink;
    IRC irc(sink);
    EXPECT_EQ(irc.start("127.0.0.1", port, "four", options), 1);
}

}  // namespace
