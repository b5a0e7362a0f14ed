// A connection that ends by itself: each way it is lost is reported once,
// with its reason, and it comes back or not as the cause says; after it
// came back it rejoins its channels with their keys and sends what was
// said while it was down. Nick refusals before the welcome and the nick
// regained after it. The connection's timers run on a fake clock, moved by
// hand: the waits here are for lines and events, never for time to pass.
#include "support/ClockedConnection.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;

class Reconnect : public ClockedConnection {};

// What a case may do to lose the connection: the server's side, and the clock.
struct Lose {
    FakeIrcServer& server;
    std::size_t client;
    std::function<void(seconds)> advance;
};

struct LossCase {
    const char* name;
    std::function<void(Lose&)> lose;
    const char* reason;
    bool comesBack;
};

TEST_F(Reconnect, EachWayALossIsFoundIsReportedOnceWithItsReason) {
    const LossCase kCases[] = {
        {"end of stream", [](Lose& t) { t.server.closeClient(t.client); }, "connection closed by the server", true},
        {"a kill: ERROR, then the close",
         [](Lose& t) {
             t.server.send("ERROR :Closing Link: velkbot[127.0.0.1] (Killed (oper (go away)))\r\n", t.client);
             t.server.closeClient(t.client);
         },
         "Closing Link: velkbot[127.0.0.1] (Killed (oper (go away)))", true},
        {"banned: 465, ERROR, close; never back",
         [](Lose& t) {
             t.server.send(":fake.server 465 velkbot :You are banned from this server\r\n"
                           "ERROR :Closing Link: banned\r\n",
                           t.client);
             t.server.closeClient(t.client);
         },
         "banned from the server (465): You are banned from this server", false},
        {"silence: a PING after 120 s, lost 60 s later",
         [](Lose& t) {
             t.advance(seconds(119));
             t.advance(seconds(1));
             ASSERT_TRUE(t.server.waitForLine("PING :velkbot", t.client)) << t.server.dump();
             t.advance(seconds(59));
             t.advance(seconds(1));
         },
         "no reply from the server for 180 s", true},
    };
    for (const LossCase& c : kCases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        const std::size_t first = server.clientCount();
        openWelcomed(kNick, first);
        Lose lose{server, first, [this](seconds by) { advance(by); }};
        c.lose(lose);
        ASSERT_TRUE(waitForDisconnects(1)) << server.dump();
        EXPECT_EQ(disconnects(), std::vector<std::string>{std::string("disconnect 0 ") + c.reason});
        if (c.comesBack) {
            ASSERT_TRUE(comesBack(first + 1)) << "no new connection";
            ASSERT_TRUE(server.waitForLine("NICK velkbot", first + 1)) << server.dump();
            EXPECT_TRUE(connected());
        } else {
            EXPECT_TRUE(waitFor([&] { return !connected(); }));
            EXPECT_EQ(irc.privmsg("#c", "anyone?"), 1) << "a connection that does not come back is closed";
        }
        EXPECT_EQ(disconnects().size(), 1u);
        stopListener();
        irc.reset();
        EXPECT_TRUE(sink.startingWith("connect ").empty()) << "no welcome, no reconnect event";
    }
}

TEST_F(Reconnect, FailedAttemptsAddNoReportAndTheScriptsDisconnectEndsTheWaitAtOnce) {
    openWelcomed();
    server.closeClient(0);
    ASSERT_TRUE(waitForDisconnects(1));
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        advance(seconds(400));  // past any delay
        ASSERT_TRUE(server.waitForClient(attempt)) << "attempt " << attempt;
        ASSERT_TRUE(server.waitForLine("NICK velkbot", attempt));
        server.closeClient(attempt);  // before the welcome
        ASSERT_TRUE(waitFor([&] { return irc.waitingToRetry(); })) << "attempt " << attempt;
    }
    EXPECT_EQ(disconnects().size(), 1u) << "each failed attempt reported again";
    const auto before = std::chrono::steady_clock::now();
    stopListener();  // the disconnect while the listener waits to try again
    EXPECT_LT(std::chrono::steady_clock::now() - before, seconds(2));
    EXPECT_EQ(disconnects().size(), 1u);
    advance(seconds(400));
    EXPECT_EQ(server.clientCount(), 4u);
}

TEST_F(Reconnect, TheScriptsDisconnectIsNoLossAndNothingComesBack) {
    openWelcomed();
    stopListener();
    ASSERT_TRUE(server.waitForClose()) << server.dump();
    EXPECT_TRUE(disconnects().empty());
    EXPECT_EQ(server.lines().back(), "QUIT");
}

TEST_F(Reconnect, WithTheOptionOffALossIsReportedAndTheConnectionStaysClosed) {
    options.reconnect = 0;
    openWelcomed();
    server.closeClient();
    ASSERT_TRUE(waitForDisconnects(1));
    EXPECT_TRUE(waitFor([&] { return !connected(); }));
    EXPECT_EQ(server.clientCount(), 1u);
}

TEST_F(Reconnect, BackAfterTheWelcomeItRejoinsWithTheKeysThenSendsWhatWasSaidMeanwhile) {
    openWelcomed();
    irc.join("#keyed,#open secret");
    irc.join("#Other key2");
    irc.join("#left");
    server.send(":velkbot!u@h JOIN #keyed\r\n:velkbot!u@h JOIN #open\r\n:velkbot!u@h JOIN #other\r\n"
                ":velkbot!u@h JOIN #left\r\n:velkbot!u@h PART #left\r\n");
    ASSERT_TRUE(waitFor([&] { return sink.contains("part 0 #left velkbot"); })) << server.dump();
    server.closeClient(0);
    ASSERT_TRUE(waitForDisconnects(1));
    EXPECT_EQ(irc.privmsg("#open", "said while down"), 0);
    ASSERT_TRUE(comesBack(1));
    ASSERT_TRUE(server.waitForLine("USER velkbot * 0 :Corvane", 1)) << server.dump();
    EXPECT_FALSE(server.waitForLine("PRIVMSG #open :said while down", 1, std::chrono::milliseconds(50)))
        << "sent before the welcome";
    server.welcome(kNick, 1);
    ASSERT_TRUE(server.waitForLine("PRIVMSG #open :said while down", 1)) << server.dump();
    const std::vector<std::string> lines = server.lines(1);
    const std::vector<std::string> expected = {"NICK velkbot", "USER velkbot * 0 :Corvane",
                                               "JOIN #keyed,#other,#open secret,key2", "MODE velkbot :+B",
                                               "PRIVMSG #open :said while down"};
    EXPECT_EQ(lines, expected) << server.dump();
    EXPECT_TRUE(waitFor([&] { return sink.contains("connect 0"); }));
    {
        Hold hold(irc.connLock);
        EXPECT_EQ(irc.server.channelcount, 0) << "the registry starts over until the server confirms the joins";
        for (std::size_t i = 1; i < irc.server.playerlist.size(); ++i) EXPECT_FALSE(irc.server.playerlist[i].joined);
    }
}

// A read that brings an ERROR and, after it, a welcome: the welcome was
// parsed as the attempt's own, so the attempt that the ERROR ended
// reported itself back, spent the channels to rejoin and the lines said
// while down on a connection that was closing.
TEST_F(Reconnect, LinesAfterTheEndInTheSameReadAreNoPartOfTheConnection) {
    openWelcomed();
    irc.join("#keyed secret");
    server.send(":velkbot!u@h JOIN #keyed\r\n");
    ASSERT_TRUE(waitFor([&] { return sink.contains("join 0 #keyed velkbot"); })) << server.dump();
    server.closeClient(0);
    ASSERT_TRUE(waitForDisconnects(1));
    EXPECT_EQ(irc.privmsg("#keyed", "said while down"), 0);
    ASSERT_TRUE(comesBack(1));
    ASSERT_TRUE(server.waitForLine("USER velkbot * 0 :Corvane", 1)) << server.dump();
    server.send("ERROR :Closing Link: not now\r\n:s 001 velkbot :Welcome\r\n", 1);
    server.closeClient(1);
    ASSERT_TRUE(comesBack(2, 2 * kPastFirstDelay)) << "no third connection";
    ASSERT_TRUE(server.waitForLine("USER velkbot * 0 :Corvane", 2)) << server.dump();
    EXPECT_TRUE(sink.startingWith("connect ").empty()) << "the closing attempt was reported back";
    server.welcome(kNick, 2);
    ASSERT_TRUE(server.waitForLine("PRIVMSG #keyed :said while down", 2)) << server.dump();
    EXPECT_TRUE(server.waitForLine("JOIN #keyed secret", 2)) << server.dump();
    EXPECT_EQ(disconnects().size(), 1u);
}

// A connection lost again after its welcome but before the server
// confirmed the rejoin: the channels were spent at the welcome and not yet
// listed as joined, so the next connection rejoined none of them.
TEST_F(Reconnect, ALossBeforeTheRejoinIsConfirmedKeepsTheChannelsForTheNextConnection) {
    openWelcomed();
    irc.join("#keyed secret");
    irc.join("#open");
    irc.join("#gone");
    server.send(":velkbot!u@h JOIN #keyed\r\n:velkbot!u@h JOIN #open\r\n:velkbot!u@h JOIN #gone\r\n");
    ASSERT_TRUE(waitFor([&] { return sink.contains("join 0 #gone velkbot"); })) << server.dump();
    server.closeClient(0);
    ASSERT_TRUE(waitForDisconnects(1));
    ASSERT_TRUE(comesBack(1));
    welcome(kNick, 1);
    ASSERT_TRUE(server.waitForLine("JOIN #keyed,#open,#gone secret", 1)) << server.dump();
    server.send(":velkbot!u@h JOIN #open\r\n", 1);  // the others not yet
    ASSERT_TRUE(waitFor([&] { return sink.contains("join 0 #open velkbot"); })) << server.dump();
    EXPECT_EQ(irc.part("#gone"), 0);  // the script leaves it meanwhile: not rejoined
    server.closeClient(1);
    ASSERT_TRUE(comesBack(2, 2 * kPastFirstDelay)) << "no third connection";
    welcome(kNick, 2);
    EXPECT_TRUE(server.waitForLine("JOIN #keyed,#open secret", 2)) << server.dump();
}

// The bot mode was held from each attempt's first NICK: a bot registered
// under another nick asked +B for a nick not its own (refused with 502),
// and every attempt that ended before its welcome left one more request.
TEST_F(Reconnect, TheBotModeGoesOncePerWelcomeForTheWelcomedNick) {
    ASSERT_EQ(open(), 2);
    server.send(":s 433 * velkbot :in use\r\n");
    ASSERT_TRUE(server.waitForLine("NICK velkbot_")) << server.dump();
    server.send(":s 001 velkbot_ :Welcome\r\n");
    ASSERT_TRUE(server.waitForLine("MODE velkbot_ :+B")) << server.dump();
    server.closeClient(0);
    ASSERT_TRUE(waitForDisconnects(1));
    ASSERT_TRUE(comesBack(1));
    ASSERT_TRUE(server.waitForLine("NICK velkbot", 1)) << server.dump();
    server.closeClient(1);  // before the welcome: the wait doubles
    ASSERT_TRUE(comesBack(2, 2 * kPastFirstDelay)) << "no third connection";
    ASSERT_TRUE(server.waitForLine("NICK velkbot", 2)) << server.dump();
    server.welcome(kNick, 2);
    ASSERT_TRUE(server.waitForLine("MODE velkbot :+B", 2)) << server.dump();
    irc.privmsg("#c", "after the mode");
    ASSERT_TRUE(server.waitForLine("PRIVMSG #c :after the mode", 2)) << server.dump();
    std::vector<std::string> modes;
    for (std::size_t client = 0; client <= 2; ++client) {
        for (const std::string& line : server.lines(client)) {
            if (line.compare(0, 5, "MODE ") == 0) modes.push_back(std::to_string(client) + " " + line);
        }
    }
    EXPECT_EQ(modes, (std::vector<std::string>{"0 MODE velkbot_ :+B", "2 MODE velkbot :+B"})) << server.dump();
}

struct NickCase {
    const char* name;
    const char* alternate;
    std::vector<std::string> refusals;  // sent by the server, each answered by the next NICK
    std::vector<std::string> nicks;     // the NICK lines sent
};

TEST_F(Reconnect, RefusedNicksBeforeTheWelcomeGiveTheNextThenTheWelcomesNickCounts) {
    const NickCase kCases[] = {
        {"in use, no alternate", "", {":s 433 * velkbot :in use", ":s 433 * velkbot_ :in use"},
         {"NICK velkbot", "NICK velkbot_", "NICK velkbot1"}},
        {"in use, then the alternate erroneous", "relay", {":s 433 * velkbot :in use", ":s 432 * relay :erroneous"},
         {"NICK velkbot", "NICK relay", "NICK velkbot_"}},
        {"collision and unavailable", "", {":s 436 * velkbot :collision", ":s 437 * velkbot_ :held"},
         {"NICK velkbot", "NICK velkbot_", "NICK velkbot1"}},
    };
    for (const NickCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::size_t client = server.clientCount();
        options.alternateNick = c.alternate;
        ASSERT_EQ(open(), 2);
        for (std::size_t i = 0; i < c.refusals.size(); ++i) {
            ASSERT_TRUE(server.waitForLine(c.nicks[i], client)) << server.dump();
            server.send(c.refusals[i] + "\r\n", client);
        }
        ASSERT_TRUE(server.waitForLine(c.nicks.back(), client)) << server.dump();
        std::vector<std::string> nicks;
        for (const std::string& line : server.lines(client)) {
            if (line.compare(0, 5, "NICK ") == 0) nicks.push_back(line);
        }
        EXPECT_EQ(nicks, c.nicks);
        const std::string taken = c.nicks.back().substr(5);
        server.send(":s 001 " + taken + " :Welcome\r\n", client);
        ASSERT_TRUE(waitFor([&] { return irc.currentNick() == taken; })) << irc.currentNick();
        EXPECT_TRUE(server.waitForLine("MODE " + taken + " :+B", client)) << "the bot mode of the welcomed nick";
        stopListener();
        irc.reset();
    }
}

TEST_F(Reconnect, TenRefusedNicksLoseTheConnectionWhichComesBack) {
    ASSERT_EQ(open(), 2);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(waitFor([&] { return server.lines().size() >= 2u + static_cast<std::size_t>(i); }));
        server.send(":s 433 * " + irc.currentNick() + " :in use\r\n");
        ASSERT_TRUE(waitFor([&] { return server.lines().size() >= 3u + static_cast<std::size_t>(i) ||
                                         !disconnects().empty(); }));
    }
    ASSERT_TRUE(waitForDisconnects(1)) << server.dump();
    EXPECT_EQ(disconnects(), std::vector<std::string>{"disconnect 0 nick rejected 10 times (last: 433)"});
    EXPECT_TRUE(comesBack(1));
}

TEST_F(Reconnect, TheNickLengthOfTheLastConnectionCutsTheNextRegistrationsNicks) {
    ASSERT_EQ(open("velkircbot"), 2);
    server.send(":s 001 velkircbot :Welcome\r\n:s 005 velkircbot NICKLEN=9 :are supported\r\n");
    ASSERT_TRUE(server.waitForLine("MODE velkircbot :+B")) << server.dump();
    server.closeClient(0);
    ASSERT_TRUE(waitForDisconnects(1));
    ASSERT_TRUE(comesBack(1));
    ASSERT_TRUE(server.waitForLine("NICK velkircbo", 1)) << server.dump();
    server.send(":s 433 * velkircbo :in use\r\n", 1);
    EXPECT_TRUE(server.waitForLine("NICK velkircb_", 1)) << server.dump();
}

struct RegainCase {
    const char* name;
    const char* isupport;  // the 005 line's tokens
    const char* question;
    const char* freeReply;
};

TEST_F(Reconnect, UnderAnotherNickItAsksEveryMinuteAndTakesTheWantedNickBack) {
    const RegainCase kCases[] = {
        {"ISON", "NICKLEN=30", "ISON velkbot", ":s 303 velkbot_ :"},
        {"MONITOR", "MONITOR=100", "MONITOR + velkbot", ":s 731 velkbot_ :velkbot"},
    };
    for (const RegainCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::size_t client = server.clientCount();
        ASSERT_EQ(open(), 2);
        server.send(":s 433 * velkbot :in use\r\n", client);
        ASSERT_TRUE(server.waitForLine("NICK velkbot_", client)) << server.dump();
        server.send(std::string(":s 001 velkbot_ :Welcome\r\n:s 005 velkbot_ ") + c.isupport + " :are supported\r\n",
                    client);
        ASSERT_TRUE(server.waitForLine("MODE velkbot_ :+B", client));
        advance(seconds(60));
        ASSERT_TRUE(server.waitForLine(c.question, client)) << server.dump();
        server.send(std::string(c.freeReply) + "\r\n", client);
        ASSERT_TRUE(server.waitForLine("NICK velkbot", client)) << server.dump();
        server.send(":velkbot_!u@h NICK :velkbot\r\n", client);
        EXPECT_TRUE(waitFor([&] { return irc.currentNick() == "velkbot"; })) << irc.currentNick();
        stopListener();
        irc.reset();
    }
}

}  // namespace

// Logins across attempts: the server's side of a PLAIN login is played by
// the test on each client.
class LoginReconnect : public Reconnect {
protected:
    static constexpr const char* kPayload = "AUTHENTICATE dmVsawB2ZWxrAGh1bnRlcjI=";  // velk, velk, hunter2

    void SetUp() override {
        Reconnect::SetUp();
        options.sasl = ConnectionOptions::Sasl::kPlain;
        options.saslAccount = "velk";
        options.saslPassword = "hunter2";
    }
    // Offers SASL PLAIN to a client and plays the login up to its payload.
    void offerLogin(std::size_t client) {
        ASSERT_TRUE(server.waitForLine("CAP LS 302", client)) << server.dump();
        server.send(":srv CAP * LS :sasl=PLAIN\r\n", client);
        ASSERT_TRUE(server.waitForLine("CAP REQ :sasl", client)) << server.dump();
        server.send(":srv CAP velkbot ACK :sasl\r\n", client);
        ASSERT_TRUE(server.waitForLine("AUTHENTICATE PLAIN", client)) << server.dump();
        server.send("AUTHENTICATE +\r\n", client);
        ASSERT_TRUE(server.waitForLine(kPayload, client)) << server.dump();
    }
    void loginSucceeds(std::size_t client) {
        offerLogin(client);
        server.send(":srv 900 velkbot velkbot!u@h velk :You are now logged in as velk\r\n"
                    ":srv 903 velkbot :SASL authentication successful\r\n",
                    client);
        ASSERT_TRUE(server.waitForLine("CAP END", client)) << server.dump();
    }
};

TEST_F(LoginReconnect, EveryAttemptLogsInAgainBeforeItsWelcome) {
    ASSERT_EQ(open(), 2);
    for (std::size_t client = 0; client < 3; ++client) {
        SCOPED_TRACE("attempt " + std::to_string(client));
        loginSucceeds(client);
        welcome(kNick, client);
        EXPECT_EQ(irc.loginAccount(), "velk");
        const std::vector<std::string> lines = server.lines(client);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                  (std::vector<std::string>{"CAP LS 302", "NICK velkbot", "USER velkbot * 0 :Corvane"}));
        if (client == 2) break;
        advance(ReconnectPolicy::kStableAfter);  // so the next delay is the first one again
        server.closeClient(client);
        ASSERT_TRUE(waitForDisconnects(client + 1));
        ASSERT_TRUE(comesBack(client + 1)) << "no new connection";
    }
    EXPECT_EQ(sink.startingWith("connect ").size(), 2u) << "each welcome after a loss is reported";
}

struct LoginLossCase {
    const char* name;
    std::function<void(std::size_t)> answer;  // the server's side, on that client
    const char* reason;
    bool comesBack;
};

TEST_F(LoginReconnect, AFailedLoginIsReportedOnceAndOnlyATransientOneComesBack) {
    const auto refusal = [this](const char* numeric) {
        return [this, numeric](std::size_t client) {
            offerLogin(client);
            server.send(std::string(numeric) + "\r\n", client);
        };
    };
    const auto lsAnswer = [this](const char* answer) {
        return [this, answer](std::size_t client) {
            ASSERT_TRUE(server.waitForLine("CAP LS 302", client)) << server.dump();
            server.send(std::string(answer) + "\r\n", client);
        };
    };
    const LoginLossCase kCases[] = {
        {"refused credentials (904)", refusal(":srv 904 velkbot :SASL authentication failed"),
         "login failed: SASL login as velk refused (904: SASL authentication failed): check the account name and "
         "the password",
         false},
        {"a locked account (902)", refusal(":srv 902 velkbot :You must use a nick assigned to you"),
         "login failed: SASL login refused, the account is locked (902: You must use a nick assigned to you)", false},
        {"a server without SASL", lsAnswer(":srv CAP * LS :away-notify"),
         "login failed: the server does not offer SASL", false},
        {"a server without CAP (421)", lsAnswer(":srv 421 * CAP :Unknown command"),
         "login failed: the server does not support capability negotiation, so SASL was not possible", false},
        {"an aborted login (906)", refusal(":srv 906 velkbot :SASL authentication aborted"),
         "login failed: SASL login aborted (906: SASL authentication aborted)", true},
        {"no answer from the SASL service",
         [this](std::size_t client) {
             offerLogin(client);
             advance(std::chrono::duration_cast<seconds>(CapNegotiation::kSaslAnswerTimeout));
         },
         "login failed: no answer from the server's SASL service within 15 s", true},
        {"no answer to CAP LS",
         [this](std::size_t client) {
             ASSERT_TRUE(server.waitForLine("CAP LS 302", client)) << server.dump();
             advance(std::chrono::duration_cast<seconds>(CapNegotiation::kCapAnswerTimeout));
         },
         "login failed: no answer to CAP LS within 5 s, so SASL was not possible", true},
    };
    for (const LoginLossCase& c : kCases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        const std::size_t client = server.clientCount();
        ASSERT_EQ(open(), 2);
        c.answer(client);
        ASSERT_TRUE(waitForDisconnects(1)) << server.dump();
        EXPECT_EQ(disconnects(), std::vector<std::string>{std::string("disconnect 0 ") + c.reason});
        EXPECT_FALSE(irc.welcomed());
        if (c.comesBack) {
            ASSERT_TRUE(comesBack(client + 1)) << "no new connection";
            EXPECT_TRUE(server.waitForLine("CAP LS 302", client + 1)) << "the login is tried again";
        } else {
            EXPECT_TRUE(waitFor([&] { return !connected(); })) << "a permanent failure does not come back";
        }
        EXPECT_EQ(disconnects().size(), 1u);
        stopListener();
        irc.reset();
    }
}

// A nick taken while the login is negotiated: the chooser's next nick goes
// out at once, the login goes on, and the welcome is for the nick taken.
TEST_F(LoginReconnect, ANickRefusedDuringTheLoginTakesTheNextNick) {
    ASSERT_EQ(open(), 2);
    ASSERT_TRUE(server.waitForLine("CAP LS 302")) << server.dump();
    server.send(":srv 433 * velkbot :Nickname is already in use\r\n");
    ASSERT_TRUE(server.waitForLine("NICK velkbot_")) << server.dump();
    loginSucceeds(0);
    server.send(":srv 001 velkbot_ :Welcome\r\n");
    ASSERT_TRUE(waitFor([&] { return irc.currentNick() == "velkbot_"; })) << irc.currentNick();
    EXPECT_EQ(irc.loginAccount(), "velk");
    EXPECT_TRUE(server.waitForLine("MODE velkbot_ :+B")) << server.dump();
    EXPECT_TRUE(disconnects().empty());
}
