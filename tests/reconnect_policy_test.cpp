// ReconnectPolicy and ConnectionEnd: which ends come back, after which
// delay, when the doubling starts over, and the reason texts scripts get.
#include "irc/ReconnectPolicy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Cause = ConnectionEnd::Cause;
using Clock = ReconnectPolicy::Clock;
using std::chrono::milliseconds;

Clock::time_point at(int seconds) { return Clock::time_point() + std::chrono::seconds(seconds); }

ReconnectPolicy::Random fixed(double fraction) {
    return [fraction] { return fraction; };
}

// The delays of `count` attempts in a row that each failed to connect.
std::vector<long long> delays(ReconnectPolicy& policy, int count) {
    std::vector<long long> got;
    for (int i = 0; i < count; ++i) {
        const auto delay = policy.afterEnd(Cause::kConnectFailed, at(i));
        got.push_back(delay ? delay->count() : -1);
    }
    return got;
}

TEST(ReconnectPolicy, DelaysDoubleFromTenSecondsToTheCapWithTheJitterOfTheSource) {
    struct JitterCase { double fraction; std::vector<long long> ms; };
    const JitterCase kCases[] = {
        {0.5, {10000, 20000, 40000, 80000, 160000, 300000, 300000, 300000}},
        {0.0, {8000, 16000, 32000, 64000, 128000, 240000, 240000, 240000}},
        {0.75, {11000, 22000, 44000, 88000, 176000, 330000, 330000, 330000}},
        {1.0, {12000, 24000, 48000, 96000, 192000, 360000, 360000, 360000}},
    };
    for (const JitterCase& c : kCases) {
        SCOPED_TRACE("fraction " + std::to_string(c.fraction));
        ReconnectPolicy policy(true, fixed(c.fraction));
        EXPECT_EQ(delays(policy, static_cast<int>(c.ms.size())), c.ms);
    }
}

TEST(ReconnectPolicy, EveryDrawStaysWithinTwentyPercentOfItsStep) {
    const std::uint32_t seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    ReconnectPolicy policy(true, [&] { return uniform(engine); });
    const long long kSteps[] = {10000, 20000, 40000, 80000, 160000, 300000};
    long long low = 0, high = 0;
    int now = 0;
    for (int run = 0; run < 200; ++run) {
        policy.registered(at(now));
        now += 60;  // the first end below starts the doubling over
        for (long long step : kSteps) {
            const long long ms = policy.afterEnd(Cause::kClosedByServer, at(now++))->count();
            ASSERT_GE(ms, step * 8 / 10) << "step " << step;
            ASSERT_LE(ms, step * 12 / 10) << "step " << step;
            (ms < step ? low : high) += 1;
        }
    }
    // Both sides of every step are drawn, not one fixed point.
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
}

TEST(ReconnectPolicy, TheDoublingStartsOverOnlyAfterSixtySecondsRegistered) {
    struct ResetCase { const char* name; int registeredFor; long long nextMs; };
    const ResetCase kCases[] = {
        {"never registered", -1, 80000},
        {"dropped right after the welcome", 0, 80000},
        {"registered 59 s", 59, 80000},
        {"registered 60 s", 60, 10000},
        {"registered an hour", 3600, 10000},
    };
    for (const ResetCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ReconnectPolicy policy(true, fixed(0.5));
        delays(policy, 3);  // 10, 20, 40 s
        if (c.registeredFor >= 0) policy.registered(at(1000));
        const auto delay = policy.afterEnd(Cause::kClosedByServer, at(1000 + std::max(c.registeredFor, 0)));
        ASSERT_TRUE(delay);
        EXPECT_EQ(delay->count(), c.nextMs);
    }
}

TEST(ReconnectPolicy, TheRegisteredTimeCountsForTheOneConnectionOnly) {
    ReconnectPolicy policy(true, fixed(0.5));
    delays(policy, 2);
    policy.registered(at(100));
    EXPECT_EQ(policy.afterEnd(Cause::kNoReply, at(110))->count(), 40000);
    EXPECT_EQ(policy.afterEnd(Cause::kConnectFailed, at(500))->count(), 80000);  // no welcome in between
}

TEST(ReconnectPolicy, WhatEndedTheConnectionDecidesWhetherItComesBack) {
    struct EndCase { Cause cause; bool enabled; bool comesBack; };
    const EndCase kCases[] = {
        {Cause::kConnectFailed, true, true},     {Cause::kClosedByServer, true, true},
        {Cause::kReadError, true, true},         {Cause::kSendError, true, true},
        {Cause::kNoReply, true, true},           {Cause::kServerError, true, true},
        {Cause::kNickRejected, true, true},      {Cause::kScriptDisconnect, true, false},
        {Cause::kBanned, true, false},           {Cause::kPasswordRefused, true, false},
        {Cause::kTlsNotTrusted, true, false},    {Cause::kTlsSetupFailed, true, false},
        {Cause::kTlsFailed, true, true},         {Cause::kClosedByServer, false, false},
        {Cause::kNoReply, false, false},         {Cause::kTlsFailed, false, false},
        {Cause::kScriptDisconnect, false, false},
    };
    for (const EndCase& c : kCases) {
        SCOPED_TRACE("cause " + std::to_string(static_cast<int>(c.cause)) + (c.enabled ? ", on" : ", off"));
        ReconnectPolicy policy(c.enabled, fixed(0.5));
        EXPECT_EQ(policy.afterEnd(c.cause, at(0)).has_value(), c.comesBack);
    }
}

TEST(ConnectionEnd, EachEndHasItsCauseAndAShortReason) {
    struct ReasonCase { ConnectionEnd end; Cause cause; const char* reason; };
    const ReasonCase kCases[] = {
        {ConnectionEnd::scriptDisconnect(), Cause::kScriptDisconnect, ""},
        {ConnectionEnd::connectFailed("Connection refused"), Cause::kConnectFailed,
         "could not connect: Connection refused"},
        {ConnectionEnd::closedByServer(), Cause::kClosedByServer, "connection closed by the server"},
        {ConnectionEnd::readError("Connection reset by peer"), Cause::kReadError,
         "read error: Connection reset by peer"},
        {ConnectionEnd::sendError("Broken pipe"), Cause::kSendError, "send error: Broken pipe"},
        {ConnectionEnd::noReply(180), Cause::kNoReply, "no reply from the server for 180 s"},
        {ConnectionEnd::banned("You are banned from this server"), Cause::kBanned,
         "banned from the server (465): You are banned from this server"},
        {ConnectionEnd::banned(""), Cause::kBanned, "banned from the server (465)"},
        {ConnectionEnd::passwordRefused("Password incorrect"), Cause::kPasswordRefused,
         "server password refused (464): Password incorrect"},
        {ConnectionEnd::nickRejected(10, 433), Cause::kNickRejected, "nick rejected 10 times (last: 433)"},
        {ConnectionEnd::tlsNotTrusted("certificate expired on 2021-01-01"), Cause::kTlsNotTrusted,
         "certificate expired on 2021-01-01"},
        {ConnectionEnd::tlsNotTrusted(""), Cause::kTlsNotTrusted, "server certificate not trusted"},
        {ConnectionEnd::tlsFailed("the TLS handshake timed out"), Cause::kTlsFailed,
         "TLS failed: the TLS handshake timed out"},
        {ConnectionEnd::tlsSetupFailed("cannot read the CA file ca.pem"), Cause::kTlsSetupFailed,
         "TLS not set up: cannot read the CA file ca.pem"},
    };
    for (const ReasonCase& c : kCases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(c.end.cause, c.cause);
        EXPECT_EQ(c.end.reason, c.reason);
    }
}

// An ERROR line is given as the server wrote it, except a refused server
// password that a server answers with ERROR alone, before the welcome.
TEST(ConnectionEnd, AnErrorLineIsARefusedPasswordOnlyBeforeTheWelcomeAfterAPass) {
    struct ErrorCase { const char* text; bool welcomed; bool passwordSent; Cause cause; const char* reason; };
    const ErrorCase kCases[] = {
        {"Access denied: Bad password?", false, true, Cause::kPasswordRefused,
         "server password refused: Access denied: Bad password?"},
        {"Access denied: Bad password?", false, false, Cause::kServerError, "Access denied: Bad password?"},
        {"Closing Link: bot[127.0.0.1] (Password change)", true, true, Cause::kServerError,
         "Closing Link: bot[127.0.0.1] (Password change)"},
        {"Closing Link: bot[127.0.0.1] (Killed (oper (go away)))", true, false, Cause::kServerError,
         "Closing Link: bot[127.0.0.1] (Killed (oper (go away)))"},
        {"Closing link: (bot@127.0.0.1) [Excess Flood]", true, true, Cause::kServerError,
         "Closing link: (bot@127.0.0.1) [Excess Flood]"},
        {"", true, false, Cause::kServerError, "ERROR from the server"},
    };
    for (const ErrorCase& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + (c.welcomed ? ", welcomed" : "") + (c.passwordSent ? ", PASS sent" : ""));
        const ConnectionEnd end = ConnectionEnd::serverError(c.text, c.welcomed, c.passwordSent);
        EXPECT_EQ(end.cause, c.cause);
        EXPECT_EQ(end.reason, c.reason);
    }
}

}  // namespace
