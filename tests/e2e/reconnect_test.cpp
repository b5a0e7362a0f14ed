// A bot that comes back by itself: the server restarted on its port, the
// bot killed by an operator, the server gone silent (stopped with SIGSTOP)
// and continued; and a nick held by another client, taken back once that
// client has quit. Each wait has a deadline: the first reconnect comes
// 8 to 12 s after the loss (10 s and its jitter), the nick regain asks
// 60 s after the welcome.
#include "E2eFixture.h"

#include <iostream>

using e2e::IrcMessage;
using e2e::IrcPeer;
using e2e::command;
using Clock = std::chrono::steady_clock;

namespace {

// The first reconnect, a connect and a registration on InspIRCd's tick.
constexpr std::chrono::seconds kComeBack{30};
// The regain's first question (60 s after the welcome) and its answer.
constexpr std::chrono::seconds kRegain{80};

// The option ids of the include's IrcOption enum.
constexpr cell kOptAlternateNick = 2;
constexpr cell kOptPingAfter = 8;
constexpr cell kOptLostAfter = 9;

long long secondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() / 1000;
}

// A peer that joined a channel (creating it) and, with a key, set it +k.
void openChannel(IrcPeer& peer, const std::string& channel, const std::string& key = "") {
    ASSERT_TRUE(peer.registered()) << peer.dump();
    peer.send("JOIN " + channel);
    ASSERT_TRUE(peer.waitFor([&](const IrcMessage& m) { return m.command == "JOIN" && m.param(0) == channel; }))
        << peer.dump();
    if (key.empty()) return;
    peer.send("MODE " + channel + " +k " + key);
    ASSERT_TRUE(peer.waitFor([&](const IrcMessage& m) { return m.command == "MODE" && m.param(0) == channel; }))
        << peer.dump();
}

// The server stops and comes back on the same port while the bot is in two
// channels, one with a key: the bot is told once, rejoins both (the keyed
// one would refuse it without its key) and ircOnConnect runs again. A line
// the script says while the bot is down reaches its target after the new
// welcome. ircOnConnect joins nothing here: every JOIN after the restart is
// the plugin's own rejoin.
TEST_F(E2eTest, ServerRestartedBotComesBackAndRejoinsWithKeys) {
    if (!e2e::RealServer::restartable()) GTEST_SKIP() << "no VELKIRC_IRC_RUNDIR / VELKIRC_IRC_SERVER_SCRIPT";
    TraceCapture traces;
    const std::string bot = e2e::uniqueName("vr");
    const std::string open = "#" + e2e::uniqueName("ro"), keyed = "#" + e2e::uniqueName("rk");
    const std::string key = e2e::uniqueName("k");
    openChannel(addPeer("pk"), keyed, key);
    ASSERT_EQ(connectBot(bot), 1) << context();
    call("ircJoinChan", {host::num(1), host::str(keyed + "," + open + " " + key)});
    ASSERT_TRUE(waitForCallback("join 1 " + keyed + " " + bot)) << context();
    ASSERT_TRUE(waitForCallback("join 1 " + open + " " + bot)) << context();

    dropPeers();  // no peer socket of the old server survives into the new one
    const int oldPort = e2e::RealServer::port();
    ASSERT_TRUE(e2e::RealServer::stop());
    ASSERT_TRUE(pollUntil([&] { return !callbacksStartingWith("disconnect 1 ").empty(); })) << context();
    ASSERT_TRUE(e2e::RealServer::start()) << "the server did not come back";
    ASSERT_EQ(e2e::RealServer::port(), oldPort) << "the server came back on another port";

    // The keyed channel exists again, with its key, before the bot is back.
    IrcPeer& keeper = addPeer("pk");
    openChannel(keeper, keyed, key);
    const std::size_t welcomesBefore = traces.count("PARSING CMD 001");
    poll();
    ASSERT_EQ(countCallbacks("connect 1"), 1u) << "the bot came back before the test could say a line while down\n"
                                               << context();
    EXPECT_EQ(say(1, keeper.nick(), "said while down"), 1);
    EXPECT_EQ(welcomesBefore, 1u) << "the line was not said while the bot was down";

    ASSERT_TRUE(waitForCallback("connect 1", 2, kComeBack)) << context();
    ASSERT_TRUE(waitForCallback("join 1 " + keyed + " " + bot, 2)) << context();
    ASSERT_TRUE(waitForCallback("join 1 " + open + " " + bot, 2)) << context();
    IrcMessage held;
    ASSERT_TRUE(keeper.waitFor(e2e::from(bot, "PRIVMSG"), 0, kWait, &held)) << context() << keeper.dump();
    EXPECT_EQ(held.params, (std::vector<std::string>{keeper.nick(), "said while down"}));

    const std::vector<std::string> disconnects = callbacksStartingWith("disconnect 1 ");
    EXPECT_EQ(disconnects.size(), 1u) << context();
    EXPECT_LT(callbackAt(disconnects.front()), callbackAt("connect 1", 2)) << context();
    EXPECT_TRUE(pollUntil([&] { return userList(1, keyed).size() == 2; })) << ::testing::PrintToString(userList(1, keyed));
}

// An operator KILLs the bot: ircOnDisconnect runs once with the kill's
// reason (the server's ERROR text), and the bot comes back and rejoins.
TEST_F(BotInChannel, KilledByAnOperatorIsReportedWithTheReasonAndComesBack) {
    IrcPeer& oper = addPeer("po");
    ASSERT_TRUE(oper.registered()) << oper.dump();
    oper.send("OPER e2eoper e2epass");
    ASSERT_TRUE(oper.waitFor(command("381"))) << "the test config's operator was refused\n" << oper.dump();
    const std::string reason = "velkirc e2e kill " + e2e::uniqueName("r");
    oper.send("KILL " + bot + " :" + reason);

    ASSERT_TRUE(pollUntil([&] { return !callbacksStartingWith("disconnect 1 ").empty(); })) << context();
    const std::string told = callbacksStartingWith("disconnect 1 ").front();
    EXPECT_NE(told.find(reason), std::string::npos) << told;
    ASSERT_TRUE(waitForCallback("connect 1", 2, kComeBack)) << context();
    ASSERT_TRUE(waitForCallback("join 1 " + channel + " " + bot, 2)) << context();
    EXPECT_EQ(callbacksStartingWith("disconnect 1 ").size(), 1u) << context();
}

// The server stops reading and answering (SIGSTOP) while its sockets stay
// open: only the silence tells. With the shortest loss times the options
// allow a PING goes out after 1 s and the bot counts itself lost 1 s
// later; once the server is continued the bot comes back.
TEST_F(E2eTest, ServerSilentIsLostByNoReplyAndComesBackWhenContinued) {
    if (!e2e::RealServer::restartable()) GTEST_SKIP() << "no VELKIRC_IRC_RUNDIR";
    const std::string bot = e2e::uniqueName("vs");
    const std::string channel = "#" + e2e::uniqueName("rs");
    joinOnConnect[1] = channel;
    ASSERT_EQ(connectBotWith(bot, {{kOptPingAfter, 1}, {kOptLostAfter, 1}}), 1) << context();
    ASSERT_TRUE(waitForCallback("join 1 " + channel + " " + bot)) << context();

    e2e::PausedServer paused;
    ASSERT_TRUE(paused.paused()) << "SIGSTOP to the server failed";
    const Clock::time_point stopped = Clock::now();
    ASSERT_TRUE(pollUntil([&] { return !callbacksStartingWith("disconnect 1 ").empty(); })) << context();
    std::cout << "\n[ measure  ] lost " << secondsSince(stopped) << " s after the server stopped\n";
    EXPECT_EQ(callbacksStartingWith("disconnect 1 "),
              std::vector<std::string>{"disconnect 1 no reply from the server for 2 s"})
        << context();
    ASSERT_TRUE(paused.resume());

    ASSERT_TRUE(waitForCallback("connect 1", 2, kComeBack)) << context();
    ASSERT_TRUE(waitForCallback("join 1 " + channel + " " + bot, 2)) << context();
    EXPECT_EQ(callbacksStartingWith("disconnect 1 ").size(), 1u) << context();
}

// A client holds the bot's nick: the bot registers with its alternate nick,
// the bot mode set on that nick, and takes its nick back once that client has quit. Where the server
// offers MONITOR the holder quits after the bot's MONITOR has seen it
// online, and the server's 731 makes the bot take the nick at once; on a
// server without it the holder quits at once and the bot's ISON, 60 s
// after the welcome, finds the nick free.
TEST_F(E2eTest, HeldNickGivesTheAlternateAndIsRegainedAfterTheHolderQuits) {
    TraceCapture traces;
    const std::string wanted = e2e::uniqueName("vn"), alternate = e2e::uniqueName("va");
    auto holder = std::make_unique<IrcPeer>(e2e::RealServer::port(), wanted);
    ASSERT_TRUE(holder->registered()) << holder->dump();
    const bool monitor = !holder->matching([](const IrcMessage& m) {
                                     if (m.command != "005") return false;
                                     for (const std::string& p : m.params) {
                                         if (p == "MONITOR" || p.rfind("MONITOR=", 0) == 0) return true;
                                     }
                                     return false;
                                 }).empty();

    ASSERT_EQ(connectBotWith(wanted, {}, {{kOptAlternateNick, alternate}}), 1) << context();
    ASSERT_TRUE(pollUntil([&] { return traces.count("PARSING CMD 001") >= 1; })) << context();
    EXPECT_EQ(currentNick(1), alternate) << context();
    // the bot mode was asked for the nick the server registered: WHOIS shows it (335)
    const std::size_t mark = holder->mark();
    holder->send("WHOIS " + alternate);
    ASSERT_TRUE(holder->waitFor(command("318"), mark)) << holder->dump();
    EXPECT_EQ(holder->matching(command("335"), mark).size(), 1u) << "no bot mode in WHOIS\n" << holder->dump();

    if (monitor) {
        ASSERT_TRUE(pollUntil([&] { return traces.count("PARSING CMD 730") >= 1; }, kRegain)) << context();
    }
    const Clock::time_point quit = Clock::now();
    holder->send("QUIT :giving the nick back");
    ASSERT_TRUE(holder->waitFor(command("ERROR"))) << holder->dump();
    holder.reset();
    ASSERT_TRUE(pollUntil([&] { return currentNick(1) == wanted; }, monitor ? kWait : kRegain)) << context();
    // standard error: the trace capture holds standard output
    std::cerr << "\n[ measure  ] nick regained " << secondsSince(quit) << " s after its holder quit ("
              << (monitor ? "MONITOR" : "ISON") << ")\n";
    EXPECT_EQ(traces.count(monitor ? "PARSING CMD 731" : "PARSING CMD 303"), 1u) << context();
}

}  // namespace
