// The login negotiation through the connection object: the registration a
// start queues, the answers to a server's scripted lines, the timers on a
// fake clock, and how a failed login ends the connection.
#include "irc/IRC.h"
#include "support/FakeClock.h"
#include "support/FakeIrcServer.h"
#include "support/IrcConnection.h"
#include "support/PluginFixture.h"
#include "support/RecordingSink.h"
#include "support/SentLines.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Cause = ConnectionEnd::Cause;
using Lines = std::vector<std::string>;
using Sasl = ConnectionOptions::Sasl;

const char kLs[] = ":srv CAP * LS :multi-prefix sasl=PLAIN,EXTERNAL";
const char kPayload[] = "AUTHENTICATE dmVsawB2ZWxrAGh1bnRlcjI=";  // velk, velk, hunter2
const Lines kLogin = {"CAP LS 302", "NICK velkbot", "USER velkbot * 0 :Corvane"};
const Lines kRequests = {"CAP REQ :sasl", "CAP REQ :multi-prefix"};

ConnectionOptions login(Sasl sasl, bool required) {
    ConnectionOptions options;
    options.sasl = sasl;
    options.saslAccount = "velk";
    options.saslPassword = "hunter2";
    options.saslRequired = required;
    return options;
}

// One step of a case: a read (one or more CR LF lines, as one chunk), or
// the fake clock moved on and the listener's timer step; then what was sent.
struct Step {
    std::string read;
    milliseconds wait;
    Lines sent;
};
Step read(const std::string& line, Lines sent = {}) { return {line + "\r\n", milliseconds(0), std::move(sent)}; }
Step wait(milliseconds by, Lines sent = {}) { return {"", by, std::move(sent)}; }

// Steps shared by cases: the server offers both, acknowledges both, and
// asks for the PLAIN payload.
std::vector<Step> upToPayload() {
    return {read(kLs, kRequests), read(":srv CAP velkbot ACK :sasl"),
            read(":srv CAP velkbot ACK :multi-prefix", {"AUTHENTICATE PLAIN"}), read("AUTHENTICATE +", {kPayload})};
}
std::vector<Step> then(std::vector<Step> first, const std::vector<Step>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// One IRC object started on a fake server, no listener: the test hands the
// parser its reads and takes what was queued, as the listener would.
class Registration {
public:
    explicit Registration(const ConnectionOptions& options) {
        irc.connid = 1;
        clock.drive(irc);
        started = irc.start("127.0.0.1", server.port(), "velkbot", options) == 2;
    }
    ~Registration() {
        irc.disconnect();
        irc.reset();
    }
    Lines run(const Step& step) {
        ConnHold hold(irc.connLock);  // as the listener holds it
        if (!step.read.empty()) irc.split_to_replies(step.read.data(), step.read.size());
        if (step.wait.count() != 0) {
            clock.advance(step.wait);
            irc.pollNegotiation();
        }
        return takeSentLines(irc);
    }

    FakeIrcServer server;
    RecordingSink sink;
    FakeClock clock;
    IRC irc{sink};
    bool started = false;
};

struct LoginCase {
    const char* name;
    ConnectionOptions options;
    std::vector<Step> steps;
    std::optional<Cause> end;
    const char* reasonHas;
    bool welcomed;
    const char* account;
};

const LoginCase kCases[] = {
    {"PLAIN logs in before the welcome", login(Sasl::kPlain, true),
     then(upToPayload(), {read(":srv 900 velkbot velkbot!u@h velk :You are now logged in as velk"),
                          read(":srv 903 velkbot :SASL authentication successful", {"CAP END"}),
                          read(":srv 001 velkbot :Welcome", {"MODE velkbot :+B"})}),
     std::nullopt, "", true, "velk"},
    {"a capability list over several lines", login(Sasl::kPlain, true),
     {read(":srv CAP * LS * :multi-prefix"), read(":srv CAP * LS :sasl", kRequests),
      read(":srv CAP * ACK :sasl multi-prefix", {"AUTHENTICATE PLAIN"})},
     std::nullopt, "", false, ""},
    {"refused credentials end the connection, and nothing after them is read", login(Sasl::kPlain, true),
     then(upToPayload(), {read(":srv 904 velkbot :SASL authentication failed\r\nPING :after")}), Cause::kLoginRefused,
     "login failed: SASL login as velk refused (904: SASL authentication failed): check the account name and the "
     "password",
     false, ""},
    {"refused credentials, login optional: registered without", login(Sasl::kPlain, false),
     then(upToPayload(), {read(":srv 904 velkbot :SASL authentication failed", {"CAP END"}),
                          read(":srv 001 velkbot :Welcome", {"MODE velkbot :+B"})}),
     std::nullopt, "", true, ""},
    {"an aborted login may mend itself", login(Sasl::kPlain, true),
     then(upToPayload(), {read(":srv 906 velkbot :SASL authentication aborted")}), Cause::kLoginFailed, "aborted",
     false, ""},
    {"CAP unknown, login optional: the server registers without", login(Sasl::kPlain, false),
     {read(":srv 421 velkbot CAP :Unknown command"), read(":srv 001 velkbot :Welcome", {"MODE velkbot :+B"})},
     std::nullopt, "", true, ""},
    {"CAP unknown, login required", login(Sasl::kPlain, true), {read(":srv 421 velkbot CAP :Unknown command")},
     Cause::kLoginRefused, "does not support capability negotiation", false, ""},
    {"no answer to CAP, login optional: CAP END at the deadline", login(Sasl::kPlain, false),
     {wait(milliseconds(4999)), wait(milliseconds(1), {"CAP END"}),
      read(":srv 001 velkbot :Welcome", {"MODE velkbot :+B"})},
     std::nullopt, "", true, ""},
    {"no answer to CAP, login required", login(Sasl::kPlain, true), {wait(milliseconds(5000))}, Cause::kLoginFailed,
     "no answer to CAP LS within 5 s", false, ""},
    {"no answer from the SASL service", login(Sasl::kPlain, true),
     {read(kLs, kRequests), read(":srv CAP velkbot ACK :sasl multi-prefix", {"AUTHENTICATE PLAIN"}),
      wait(milliseconds(14999)), wait(milliseconds(1))},
     Cause::kLoginFailed, "no answer from the server's SASL service within 15 s", false, ""},
    {"sasl refused by NAK", login(Sasl::kPlain, true),
     {read(kLs, kRequests), read(":srv CAP * NAK :sasl"), read(":srv CAP * ACK :multi-prefix")},
     Cause::kLoginRefused, "refused the sasl capability", false, ""},
    {"a server without SASL, login required", login(Sasl::kPlain, true),
     {read(":srv CAP * LS :multi-prefix away-notify", {"CAP REQ :multi-prefix"}), read(":srv CAP * ACK :multi-prefix")},
     Cause::kLoginRefused, "does not offer SASL", false, ""},
    {"a server without SASL, login optional", login(Sasl::kPlain, false),
     {read(":srv CAP * LS :away-notify", {"CAP END"}), read(":srv 001 velkbot :Welcome", {"MODE velkbot :+B"})},
     std::nullopt, "", true, ""},
    {"a welcome that did not wait for the login", login(Sasl::kPlain, true), {read(":srv 001 velkbot :Welcome")},
     Cause::kLoginFailed, "completed the registration before the SASL login", false, ""},
};

void expectCase(const LoginCase& c, const Lines& registration) {
    SCOPED_TRACE(c.name);
    Registration r(c.options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(takeSentLines(r.irc), registration);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        EXPECT_EQ(r.run(step), step.sent) << "step " << i << ": " << step.read;
    }
    const std::optional<ConnectionEnd> end = r.irc.endFound();
    ASSERT_EQ(end.has_value(), c.end.has_value()) << (end ? end->reason : "");
    if (end) {
        EXPECT_EQ(end->cause, *c.end);
        EXPECT_NE(end->reason.find(c.reasonHas), std::string::npos) << end->reason;
    }
    EXPECT_EQ(r.irc.welcomed(), c.welcomed);
    EXPECT_EQ(r.irc.loginAccount(), c.account);
}

TEST(Login, AnswersTheServerAndEndsAsTheOptionsSay) {
    for (const LoginCase& c : kCases) expectCase(c, kLogin);
}

TEST(Login, WithoutALoginNoCapLineIsSentOrTaken) {
    const LoginCase c{"no login asked",
                      ConnectionOptions(),
                      {read(kLs), read(":srv 001 velkbot :Welcome", {"MODE velkbot :+B"})},
                      std::nullopt,
                      "",
                      true,
                      ""};
    expectCase(c, {"NICK velkbot", "USER velkbot * 0 :Corvane"});
}

TEST(Login, ThePasswordShowsInNoTraceAndTheFailureIsTraced) {
    std::string traces;
    {
        StdoutCapture capture;
        expectCase(kCases[2], kLogin);
        traces = capture.text();
    }
    for (const char* secret : {"hunter2", "dmVsawB2ZWxrAGh1bnRlcjI="}) {
        EXPECT_EQ(traces.find(secret), std::string::npos) << secret << " in\n" << traces;
    }
    EXPECT_NE(traces.find("*** login: AUTHENTICATE ***"), std::string::npos) << traces;
    EXPECT_NE(traces.find("*** connection ended: login failed: SASL login as velk refused (904"), std::string::npos) << traces;
}

// Every connection makes its own login: the second start negotiates again
// from the beginning, whatever the first reached.
TEST(Login, EachStartNegotiatesAgain) {
    Registration r(login(Sasl::kPlain, true));
    ASSERT_TRUE(r.started);
    takeSentLines(r.irc);
    for (const Step& step : then(upToPayload(), {read(":srv 903 velkbot :SASL authentication successful",
                                                      {"CAP END"})})) {
        ASSERT_EQ(r.run(step), step.sent) << step.read;
    }
    r.irc.disconnect();
    r.irc.reset();
    ASSERT_EQ(r.irc.start("127.0.0.1", r.server.port(), "velkbot", login(Sasl::kPlain, true)), 2);
    EXPECT_EQ(takeSentLines(r.irc), kLogin);
    for (const Step& step : upToPayload()) EXPECT_EQ(r.run(step), step.sent) << step.read;
}

// The listener's wait ends at the negotiation's deadline: a server that
// never answers CAP gets CAP END from the running loop, on the real clock.
class LoginOnTheLoop : public IrcConnection {};

TEST_F(LoginOnTheLoop, ASilentServerGetsCapEndAtTheDeadline) {
    options = login(Sasl::kPlain, false);
    options.sendBurst = 0;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(open(), 2);
    ASSERT_TRUE(server.waitForLine("CAP END", 0, CapNegotiation::kCapAnswerTimeout + std::chrono::seconds(5)))
        << server.dump();
    EXPECT_GE(std::chrono::steady_clock::now() - began, CapNegotiation::kCapAnswerTimeout);
    welcome();
    EXPECT_FALSE(irc.endFound().has_value());
}

// Through the plugin: a refused login reaches the script as ircOnDisconnect
// with its reason, and the host log says so; the password shows nowhere.
class LoginThroughThePlugin : public PluginFixture {};

TEST_F(LoginThroughThePlugin, ARefusedLoginReachesTheScriptAndTheHostLog) {
    using host::num;
    using host::str;
    FakeIrcServer server;
    const cell options = call("ircCreateOptions", {});
    ASSERT_EQ(call("ircSetOption", {num(options), num(16), num(1)}), 1);
    ASSERT_EQ(call("ircSetOptionText", {num(options), num(17), str("velk")}), 1);
    ASSERT_EQ(call("ircSetOptionText", {num(options), num(18), str("hunter2")}), 1);
    ASSERT_EQ(call("ircConnectEx", {str("127.0.0.1"), num(server.port()), str("velkbot"), num(options)}), 1);
    ASSERT_TRUE(server.waitForLine("CAP LS 302")) << server.dump();
    server.send(":srv CAP * LS :sasl=PLAIN\r\n");
    ASSERT_TRUE(server.waitForLine("CAP REQ :sasl")) << server.dump();
    server.send(":srv CAP velkbot ACK :sasl\r\n");
    ASSERT_TRUE(server.waitForLine("AUTHENTICATE PLAIN")) << server.dump();
    server.send("AUTHENTICATE +\r\n");
    ASSERT_TRUE(server.waitForLine(kPayload)) << server.dump();
    server.send(":srv 904 velkbot :SASL authentication failed\r\n");
    const std::string reason =
        "login failed: SASL login as velk refused (904: SASL authentication failed): check the account name and the "
        "password";
    ASSERT_TRUE(pollUntil(2)) << recorded();
    EXPECT_EQ(callbacks, (Lines{"connect 1", "disconnect 1 " + reason})) << recorded();
    const std::string log = hostRef().logText();
    EXPECT_NE(log.find("*** Connection 1 lost: " + reason), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
}

}  // namespace
