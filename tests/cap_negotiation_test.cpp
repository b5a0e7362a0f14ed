// CapNegotiation against scripted servers: each row is a sequence of
// received lines and clock steps with the lines the client must answer,
// and the state it must end in. The clock is a number the test moves.
#include "irc/CapNegotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = CapNegotiation::Clock;
using Lines = CapNegotiation::Lines;
using State = CapNegotiation::State;
using Sasl = ConnectionOptions::Sasl;

const std::string kPassword = "s3cret";
// base64 of "velkbot\0velkbot\0s3cret"
const std::string kPlainPayload = "AUTHENTICATE dmVsa2JvdAB2ZWxrYm90AHMzY3JldA==\r\n";

// One step of a script: a line the server sends, or (when waitSeconds is
// set) the clock moving on and poll() being called; then what the client
// sends, and whether the line belonged to the negotiation.
struct Step {
    std::string received;
    Lines sent;
    bool handled = true;
    int waitSeconds = 0;
};

Step recv(std::string line, Lines sent = {}, bool handled = true) { return {std::move(line), std::move(sent), handled, 0}; }
Step after(int seconds, Lines sent = {}) { return {"", std::move(sent), false, seconds}; }

struct Expected {
    State state;
    bool loggedIn = false;
    const char* failureHas = "";  // a part of failure(), when failed
    bool permanent = false;
    std::vector<std::string> enabled = {};
};

struct Script {
    const char* name;
    Sasl sasl;
    bool required;
    std::vector<std::string> wantedCaps;
    Lines first;  // what begin gives
    std::vector<Step> steps;
    Expected end;
};

const Lines kLs = {"CAP LS 302\r\n"};
const char* kLsSasl = ":irc.test CAP * LS :multi-prefix sasl=PLAIN,EXTERNAL";
const char* kAck = ":irc.test CAP * ACK :sasl";

// A server that sends "more follows" for ever: the 64th line counts as the last.
std::vector<Step> endlessLs() {
    std::vector<Step> steps(63, recv(":irc.test CAP * LS * :sasl"));
    steps.push_back(recv(":irc.test CAP * LS * :sasl", {"CAP REQ :sasl\r\n"}));
    return steps;
}

const Script kScripts[] = {
    {"plain login", Sasl::kPlain, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}),
      recv("AUTHENTICATE +", {kPlainPayload}),
      recv(":irc.test 900 velkbot velkbot!u@h velkbot :You are now logged in as velkbot"),
      recv(":irc.test 903 velkbot :SASL authentication successful", {"CAP END\r\n"})},
     {State::kDone, true, "", false, {"sasl"}}},
    {"challenge as a trailing parameter", Sasl::kPlain, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}),
      recv("AUTHENTICATE :+", {kPlainPayload}), recv(":irc.test 903 velkbot :ok", {"CAP END\r\n"})},
     {State::kDone, true, "", false, {"sasl"}}},
    {"external login", Sasl::kExternal, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE EXTERNAL\r\n"}),
      recv("AUTHENTICATE +", {"AUTHENTICATE +\r\n"}), recv(":irc.test 903 velkbot :ok", {"CAP END\r\n"})},
     {State::kDone, true, "", false, {"sasl"}}},
    {"multi-line LS asks only after its last line", Sasl::kPlain, true, {}, kLs,
     {recv(":irc.test CAP * LS * :away-notify account-tag"), recv(":irc.test CAP * LS * :chghost"),
      recv(":irc.test CAP * LS :sasl", {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"})},
     {State::kNegotiating}},
    {"capabilities requested one per line, only those offered", Sasl::kPlain, true,
     {"multi-prefix", "echo-message"}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n", "CAP REQ :multi-prefix\r\n"}),
      recv(":irc.test CAP * ACK :multi-prefix"), recv(kAck, {"AUTHENTICATE PLAIN\r\n"})},
     {State::kNegotiating, false, "", false, {"multi-prefix", "sasl"}}},
    {"capabilities alone, without a login", Sasl::kNone, true, {"multi-prefix"}, kLs,
     {recv(kLsSasl, {"CAP REQ :multi-prefix\r\n"}), recv(":irc.test CAP * ACK :multi-prefix ", {"CAP END\r\n"})},
     {State::kDone, false, "", false, {"multi-prefix"}}},
    {"ACK with old modifier prefixes", Sasl::kPlain, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(":irc.test CAP * ACK :~sasl", {"AUTHENTICATE PLAIN\r\n"})},
     {State::kNegotiating, false, "", false, {"sasl"}}},
    {"an ACK of what was not asked for changes nothing", Sasl::kPlain, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(":irc.test CAP * ACK :away-notify"),
      recv(kAck, {"AUTHENTICATE PLAIN\r\n"})},
     {State::kNegotiating, false, "", false, {"sasl"}}},
    {"NAK of sasl, login required", Sasl::kPlain, true, {"multi-prefix"}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n", "CAP REQ :multi-prefix\r\n"}), recv(":irc.test CAP * ACK :multi-prefix"),
      recv(":irc.test CAP * NAK :sasl")},
     {State::kFailed, false, "refused the sasl capability", true, {"multi-prefix"}}},
    {"NAK of sasl, login optional", Sasl::kPlain, false, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(":irc.test CAP * NAK :sasl", {"CAP END\r\n"})},
     {State::kDone}},
    {"sasl not offered, login required", Sasl::kPlain, true, {}, kLs,
     {recv(":irc.test CAP * LS :multi-prefix away-notify")},
     {State::kFailed, false, "does not offer SASL", true}},
    {"sasl not offered, login optional", Sasl::kPlain, false, {"multi-prefix"}, kLs,
     {recv(":irc.test CAP * LS :multi-prefix", {"CAP REQ :multi-prefix\r\n"}),
      recv(":irc.test CAP * ACK :multi-prefix", {"CAP END\r\n"})},
     {State::kDone, false, "", false, {"multi-prefix"}}},
    {"an empty LS", Sasl::kPlain, true, {}, kLs, {recv(":irc.test CAP * LS")},
     {State::kFailed, false, "does not offer SASL", true}},
    {"mechanism not in LS", Sasl::kExternal, true, {}, kLs, {recv(":irc.test CAP * LS :sasl=PLAIN")},
     {State::kFailed, false, "does not offer SASL EXTERNAL (it offers PLAIN)", true}},
    {"mechanism refused with 908", Sasl::kExternal, true, {}, kLs,
     {recv(":irc.test CAP * LS :sasl", {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE EXTERNAL\r\n"}),
      recv(":irc.test 908 velkbot PLAIN :are available SASL mechanisms"),
      recv(":irc.test 904 velkbot :SASL authentication failed")},
     {State::kFailed, false, "does not offer SASL EXTERNAL (it offers PLAIN)", true, {"sasl"}}},
    {"server without CAP (421), login required", Sasl::kPlain, true, {}, kLs,
     {recv(":irc.test 421 * CAP :Unknown command")},
     {State::kFailed, false, "does not support capability negotiation", true}},
    {"server without CAP (421), capabilities only", Sasl::kNone, true, {"multi-prefix"}, kLs,
     {recv(":irc.test 421 * CAP :Unknown command"), recv(":irc.test 001 velkbot :Welcome", {}, false)},
     {State::kDone}},
    {"server without CAP (451), login optional", Sasl::kPlain, false, {}, kLs,
     {recv(":irc.test 451 * CAP :You have not registered")}, {State::kDone}},
    {"welcome before any CAP answer", Sasl::kPlain, true, {}, kLs,
     {recv(":irc.test 001 velkbot :Welcome", {}, false)},
     {State::kFailed, false, "completed the registration before the SASL login"}},
    {"410 for the CAP command", Sasl::kPlain, false, {}, kLs,
     {recv(":irc.test 410 * LS :Invalid CAP command", {"CAP END\r\n"})}, {State::kDone}},
    {"AUTHENTICATE unknown", Sasl::kPlain, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}),
      recv(":irc.test 421 velkbot AUTHENTICATE :Unknown command")},
     {State::kFailed, false, "does not know AUTHENTICATE", true, {"sasl"}}},
    {"no answer to LS, login required", Sasl::kPlain, true, {}, kLs, {after(4), after(1)},
     {State::kFailed, false, "no answer to CAP LS within 5 s"}},
    {"no answer to LS, login optional", Sasl::kPlain, false, {}, kLs, {after(4), after(1, {"CAP END\r\n"})},
     {State::kDone}},
    {"no answer to REQ", Sasl::kPlain, false, {"multi-prefix"}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n", "CAP REQ :multi-prefix\r\n"}), recv(":irc.test CAP * ACK :multi-prefix"),
      after(5, {"CAP END\r\n"})},
     {State::kDone, false, "", false, {"multi-prefix"}}},
    {"an endless LS ends after 64 lines", Sasl::kPlain, true, {}, kLs, endlessLs(), {State::kNegotiating}},
    {"every LS line restarts the wait", Sasl::kPlain, true, {}, kLs,
     {after(4), recv(":irc.test CAP * LS * :a"), after(4), recv(":irc.test CAP * LS :sasl", {"CAP REQ :sasl\r\n"})},
     {State::kNegotiating}},
    {"no answer from the SASL service, login required", Sasl::kPlain, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}), after(14),
      after(1, {"AUTHENTICATE *\r\n"})},
     {State::kFailed, false, "no answer from the server's SASL service within 15 s", false, {"sasl"}}},
    {"no answer from the SASL service, login optional", Sasl::kPlain, false, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}),
      recv("AUTHENTICATE +", {kPlainPayload}), after(15, {"AUTHENTICATE *\r\n", "CAP END\r\n"})},
     {State::kDone, false, "", false, {"sasl"}}},
    {"wrong password (904), login required", Sasl::kPlain, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}),
      recv("AUTHENTICATE +", {kPlainPayload}), recv(":irc.test 904 velkbot :SASL authentication failed")},
     {State::kFailed, false, "SASL login as velkbot refused (904: SASL authentication failed): check the account", true,
      {"sasl"}}},
    {"wrong password (904), login optional", Sasl::kPlain, false, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}),
      recv("AUTHENTICATE +", {kPlainPayload}), recv(":irc.test 904 velkbot :failed", {"CAP END\r\n"})},
     {State::kDone, false, "", false, {"sasl"}}},
    {"certificate not on the account (904)", Sasl::kExternal, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE EXTERNAL\r\n"}),
      recv("AUTHENTICATE +", {"AUTHENTICATE +\r\n"}), recv(":irc.test 904 velkbot :failed")},
     {State::kFailed, false, "fingerprint is on the account", true, {"sasl"}}},
    {"too long (905)", Sasl::kPlain, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}),
      recv("AUTHENTICATE +", {kPlainPayload}), recv(":irc.test 905 velkbot :too long")},
     {State::kFailed, false, "too long (905", true, {"sasl"}}},
    {"aborted (906) is worth another try", Sasl::kPlain, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}),
      recv(":irc.test 906 velkbot :SASL authentication aborted")},
     {State::kFailed, false, "aborted (906: SASL authentication aborted)", false, {"sasl"}}},
    {"account locked (902), login optional", Sasl::kPlain, false, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}),
      recv("AUTHENTICATE +", {kPlainPayload}), recv(":irc.test 902 velkbot :You must use a nick assigned to you",
                                                     {"CAP END\r\n"})},
     {State::kDone, false, "", false, {"sasl"}}},
    {"already logged in (907)", Sasl::kPlain, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}),
      recv(":irc.test 907 velkbot :You have already authenticated", {"CAP END\r\n"})},
     {State::kDone, true, "", false, {"sasl"}}},
    {"an unknown challenge is aborted", Sasl::kPlain, true, {}, kLs,
     {recv(kLsSasl, {"CAP REQ :sasl\r\n"}), recv(kAck, {"AUTHENTICATE PLAIN\r\n"}),
      recv("AUTHENTICATE c29tZXRoaW5n", {"AUTHENTICATE *\r\n"}), recv(":irc.test 906 velkbot :aborted")},
     {State::kFailed, false, "aborted", false, {"sasl"}}},
    {"other lines pass to the parser", Sasl::kPlain, true, {}, kLs,
     {recv("PING :irc.test", {}, false), recv(":irc.test NOTICE * :*** Looking up your hostname", {}, false),
      recv(":irc.test 433 * velkbot :Nickname is already in use", {}, false), recv(kLsSasl, {"CAP REQ :sasl\r\n"})},
     {State::kNegotiating}},
    {"SASL numerics before AUTHENTICATE change nothing", Sasl::kPlain, true, {}, kLs,
     {recv(":irc.test 903 velkbot :ok"), recv(":irc.test 904 velkbot :failed"), recv(kLsSasl, {"CAP REQ :sasl\r\n"})},
     {State::kNegotiating}},
    {"CAP after the negotiation is taken and ignored", Sasl::kPlain, false, {}, kLs,
     {recv(":irc.test CAP * LS :away-notify", {"CAP END\r\n"}), recv(":irc.test CAP velkbot NEW :sasl"),
      recv(":irc.test CAP velkbot DEL :sasl"), recv(":irc.test 904 velkbot :late", {}, false)},
     {State::kDone}},
    {"tags and odd case", Sasl::kPlain, true, {}, kLs,
     {recv("@time=2026-01-01T00:00:00Z :irc.test cap * ls :SASL", {"CAP REQ :sasl\r\n"})},
     {State::kNegotiating}},
    {"nothing asked for", Sasl::kNone, true, {}, {},
     {recv(":irc.test CAP * LS :sasl"), recv(":irc.test 001 velkbot :Welcome", {}, false), after(10)},
     {State::kOff}},
};

std::string shown(const Lines& lines) {
    std::string out;
    for (const std::string& line : lines) out += "  [" + line + "]\n";
    return out;
}

TEST(CapNegotiation, ScriptedServers) {
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.name);
        ConnectionOptions options;
        options.sasl = script.sasl;
        options.saslAccount = "velkbot";
        options.saslPassword = kPassword;
        options.saslRequired = script.required;
        CapNegotiation cap(options, script.wantedCaps);
        Clock::time_point now{};
        Lines everything = cap.begin(now);
        EXPECT_EQ(everything, script.first) << shown(everything);
        for (const Step& step : script.steps) {
            SCOPED_TRACE(step.waitSeconds ? "after " + std::to_string(step.waitSeconds) + " s" : step.received);
            Lines sent;
            if (step.waitSeconds != 0) {
                now += std::chrono::seconds(step.waitSeconds);
                cap.poll(now, sent);
            } else {
                EXPECT_EQ(cap.onLine(step.received, now, sent), step.handled);
            }
            EXPECT_EQ(sent, step.sent) << shown(sent);
            everything.insert(everything.end(), sent.begin(), sent.end());
        }
        EXPECT_EQ(cap.state(), script.end.state) << cap.failure();
        EXPECT_EQ(cap.loggedIn(), script.end.loggedIn);
        if (script.end.state == State::kFailed) {
            EXPECT_NE(cap.failure().find(script.end.failureHas), std::string::npos) << cap.failure();
            EXPECT_EQ(cap.failureIsPermanent(), script.end.permanent);
        }
        for (const std::string& name : script.end.enabled) EXPECT_TRUE(cap.enabled(name)) << name;
        EXPECT_EQ(cap.deadline() == Clock::time_point::max(), script.end.state != State::kNegotiating);
        // The password shows nowhere a person reads.
        EXPECT_EQ(cap.failure().find(kPassword), std::string::npos);
        for (const std::string& line : everything) {
            EXPECT_EQ(CapNegotiation::traceText(line).find("dmVsa2JvdA"), std::string::npos) << line;
        }
    }
}

TEST(CapNegotiation, AccountFromTheServersLoggedInReply) {
    ConnectionOptions options;
    options.sasl = Sasl::kPlain;
    options.saslAccount = "velkbot";
    options.saslPassword = kPassword;
    CapNegotiation cap(options);
    Lines sent = cap.begin({});
    for (const char* line : {kLsSasl, kAck, "AUTHENTICATE +", ":irc.test 900 velkbot velkbot!u@h VelkBot :Logged in",
                             ":irc.test 903 velkbot :ok"}) {
        cap.onLine(line, {}, sent);
    }
    EXPECT_EQ(cap.account(), "VelkBot");
}

TEST(CapNegotiation, PlainWithoutCredentials) {
    struct Case {
        const char* account;
        const char* password;
        bool required;
        std::vector<std::string> wantedCaps;
        Lines first;
        State state;
    };
    const Case kCases[] = {
        {"", "pw", true, {}, {}, State::kFailed},
        {"velkbot", "", true, {"multi-prefix"}, {}, State::kFailed},
        {"", "", false, {}, {}, State::kDone},
        {"", "", false, {"multi-prefix"}, kLs, State::kNegotiating},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.account) + "/" + c.password);
        ConnectionOptions options;
        options.sasl = Sasl::kPlain;
        options.saslAccount = c.account;
        options.saslPassword = c.password;
        options.saslRequired = c.required;
        CapNegotiation cap(options, c.wantedCaps);
        EXPECT_EQ(cap.begin({}), c.first);
        EXPECT_EQ(cap.state(), c.state);
        if (c.state == State::kFailed) {
            EXPECT_NE(cap.failure().find("needs both an account name and a password"), std::string::npos);
        }
    }
}

TEST(CapNegotiation, PayloadCutIn400BytePieces) {
    struct Case {
        std::size_t payloadBytes;
        std::vector<std::size_t> pieceLengths;  // base64 bytes per line; 1 is the lone "+"
    };
    const Case kCases[] = {
        {0, {1}},          {1, {4}},           {297, {396}},           {298, {400, 1}},
        {300, {400, 1}},   {301, {400, 4}},    {600, {400, 400, 1}},   {601, {400, 400, 4}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.payloadBytes);
        const std::string payload(c.payloadBytes, 'x');
        const Lines lines = CapNegotiation::authenticateLines(payload);
        ASSERT_EQ(lines.size(), c.pieceLengths.size()) << shown(lines);
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            ASSERT_EQ(line.compare(0, 13, "AUTHENTICATE "), 0) << line;
            ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
            const std::string piece = line.substr(13, line.size() - 15);
            EXPECT_EQ(piece.size(), c.pieceLengths[i]) << line;
            if (piece != "+") joined += piece;
        }
        EXPECT_EQ(joined.size(), (c.payloadBytes + 2) / 3 * 4);
    }
}

TEST(CapNegotiation, Base64OfKnownTexts) {
    struct Case {
        std::string payload;
        std::string line;
    };
    // The test vectors of the base64 standard, and bytes past 0x7f.
    const Case kCases[] = {
        {"f", "AUTHENTICATE Zg==\r\n"},      {"fo", "AUTHENTICATE Zm8=\r\n"},
        {"foo", "AUTHENTICATE Zm9v\r\n"},    {"foob", "AUTHENTICATE Zm9vYg==\r\n"},
        {"fooba", "AUTHENTICATE Zm9vYmE=\r\n"}, {"foobar", "AUTHENTICATE Zm9vYmFy\r\n"},
        {std::string("\xff\xfe\x00", 3), "AUTHENTICATE //4A\r\n"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(CapNegotiation::authenticateLines(c.payload), Lines{c.line}) << c.payload;
    }
}

TEST(CapNegotiation, TraceTextMasksPayloadsOnly) {
    struct Case {
        const char* line;
        const char* shown;
    };
    const Case kCases[] = {
        {"AUTHENTICATE PLAIN\r\n", "AUTHENTICATE PLAIN\r\n"},
        {"AUTHENTICATE EXTERNAL\r\n", "AUTHENTICATE EXTERNAL\r\n"},
        {"AUTHENTICATE +\r\n", "AUTHENTICATE +\r\n"},
        {"AUTHENTICATE *\r\n", "AUTHENTICATE *\r\n"},
        {"AUTHENTICATE dmVsa2JvdA==\r\n", "AUTHENTICATE ***\r\n"},
        {"authenticate :dmVsa2JvdA==", "AUTHENTICATE ***"},
        {"AUTHENTICATE", "AUTHENTICATE ***"},
        {"CAP REQ :sasl\r\n", "CAP REQ :sasl\r\n"},
        {"PRIVMSG #c :AUTHENTICATE x", "PRIVMSG #c :AUTHENTICATE x"},
    };
    for (const Case& c : kCases) EXPECT_EQ(CapNegotiation::traceText(c.line), c.shown) << c.line;
}

}  // namespace
