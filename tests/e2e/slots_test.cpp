// Several slots on one real server, the server going away under an open
// slot, and Unload with open slots.
#include "E2eFixture.h"

#include <iostream>
#include <thread>

using e2e::IrcMessage;
using host::num;
using host::str;
using Clock = std::chrono::steady_clock;

namespace {

long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connection's QUIT as the other users see it: the server read our QUIT
// when its reason is not the one it gives a connection that just closed
// ("Client closed connection" on ngIRCd, "Connection closed" on InspIRCd).
bool quitRead(const IrcMessage& quit) { return quit.last().find("closed") == std::string::npos; }

TEST_F(E2eTest, TwoSlotsKeepTheirOwnChannelsAndEvents) {
    const std::string botA = e2e::uniqueName("va"), botB = e2e::uniqueName("vb");
    const std::string chanA = "#" + e2e::uniqueName("a"), chanB = "#" + e2e::uniqueName("b");
    joinOnConnect[1] = chanA;
    joinOnConnect[2] = chanB;
    e2e::IrcPeer& peer = addPeer("pe");
    ASSERT_EQ(connectBot(botA), 1) << context();
    ASSERT_EQ(connectBot(botB), 2) << context();
    ASSERT_TRUE(waitForCallback("join 1 " + chanA + " " + botA)) << context();
    ASSERT_TRUE(waitForCallback("join 2 " + chanB + " " + botB)) << context();

    ASSERT_TRUE(peer.registered()) << peer.dump();
    peer.send("JOIN " + chanA + "," + chanB);
    ASSERT_TRUE(waitForCallback("join 1 " + chanA + " " + peer.nick())) << context();
    ASSERT_TRUE(waitForCallback("join 2 " + chanB + " " + peer.nick())) << context();
    peer.send("PRIVMSG " + chanA + " :to a");
    peer.send("PRIVMSG " + chanB + " :to b");
    ASSERT_TRUE(waitForCallback("say 1 " + chanA + " " + peer.nick() + " to a")) << context();
    ASSERT_TRUE(waitForCallback("say 2 " + chanB + " " + peer.nick() + " to b")) << context();
    for (const std::string& c : callbacks) {  // "join 1 #a nick": no event of a slot names the other's channel
        if (c.rfind("connect ", 0) == 0) continue;
        const bool slotOne = c.compare(c.find(' ') + 1, 2, "1 ") == 0;
        EXPECT_EQ(c.find(slotOne ? chanB : chanA), std::string::npos) << c;
    }

    EXPECT_TRUE(pollUntil([&] { return userList(1, chanA).size() == 2 && userList(2, chanB).size() == 2; }))
        << context();
    EXPECT_TRUE(userList(1, chanB).empty());  // slot 1 never registered it: nothing written
    EXPECT_EQ(userLevel(2, chanB, botB), "1:@");
    EXPECT_EQ(userLevel(1, chanB, botB), "-1:");

    const std::size_t mark = peer.mark();
    EXPECT_EQ(say(2, chanB, "from b"), 1);
    IrcMessage said;
    ASSERT_TRUE(peer.waitFor(e2e::from(botB, "PRIVMSG"), mark, kWait, &said)) << peer.dump();
    EXPECT_EQ(said.params, (std::vector<std::string>{chanB, "from b"}));
}

// Both bots and the peer share one channel: when the first bot quits, the
// second refreshes its nick list, and the server's answer arrives after the
// second bot has ended its side. The close must still let the server read
// that bot's QUIT (a reset would overtake it on InspIRCd).
TEST_F(E2eTest, UnloadQuitsEveryOpenSlotPromptly) {
    const std::string botA = e2e::uniqueName("va"), botB = e2e::uniqueName("vb");
    const std::string chanA = "#" + e2e::uniqueName("ua"), chanB = chanA;
    e2e::IrcPeer& peer = addPeer("pe");
    ASSERT_TRUE(peer.registered()) << peer.dump();
    peer.send("JOIN " + chanA);
    ASSERT_TRUE(peer.waitFor([&](const IrcMessage& m) { return m.command == "JOIN" && m.param(0) == chanB; }))
        << peer.dump();

    joinOnConnect[1] = chanA;
    joinOnConnect[2] = chanB;
    ASSERT_EQ(connectBot(botA), 1) << context();
    ASSERT_EQ(connectBot(botB), 2) << context();
    ASSERT_TRUE(waitForCallback("join 1 " + chanA + " " + botA)) << context();
    ASSERT_TRUE(waitForCallback("join 2 " + chanB + " " + botB)) << context();
    ASSERT_TRUE(peer.waitFor(e2e::from(botA, "JOIN"))) << context();
    ASSERT_TRUE(peer.waitFor(e2e::from(botB, "JOIN"))) << context();

    const std::size_t mark = peer.mark();
    const Clock::time_point start = Clock::now();
    hostRef().unload();
    const long long took = millisSince(start);
    std::cout << "\n[ measure  ] Unload with two open slots took " << took << " ms\n";
    EXPECT_LT(took, 2000);  // a guard against a hang: each listener ends within one pass

    for (const std::string& nick : {botA, botB}) {
        IrcMessage quit;
        ASSERT_TRUE(peer.waitFor(e2e::from(nick, "QUIT"), mark, kWait, &quit)) << context();
        EXPECT_TRUE(quitRead(quit)) << quit.raw;
    }
}

// The server stops under an open slot: the script is told once, the slot
// stays taken while the bot waits to reconnect, using it does no harm,
// ircDisconnect ends the waiting at once and frees the slot, and the slot
// is used again for the restarted server.
TEST_F(BotInChannel, ServerGoingAwayKeepsTheSlotTakenUntilDisconnect) {
    if (!e2e::RealServer::restartable()) GTEST_SKIP() << "no VELKIRC_IRC_RUNDIR / VELKIRC_IRC_SERVER_SCRIPT";
    dropPeers();  // no peer socket of the old server survives into the new one
    const int oldPort = e2e::RealServer::port();
    ASSERT_TRUE(e2e::RealServer::stop());

    // Keep using the dead slot for a while: sends fail on the closed
    // connection (no SIGPIPE), the listener reads end of file every pass.
    const Clock::time_point start = Clock::now();
    while (millisSince(start) < 300) {
        poll();
        EXPECT_EQ(say(1, channel, "anyone there?"), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(userLevel(1, channel, bot), "1:@");  // still open, registry kept
    EXPECT_TRUE(pollUntil([&] { return !callbacksStartingWith("disconnect 1 ").empty(); })) << context();
    EXPECT_EQ(callbacksStartingWith("disconnect 1 ").size(), 1u) << context();

    // Slot 1 is still taken: the next ircConnect tries slot 2.
    hostRef().clearLog();
    EXPECT_EQ(call("ircConnect", {str("127.0.0.1"), num(oldPort), str(e2e::uniqueName("vc"))}), 0);
    EXPECT_TRUE(contains(hostRef().log(), "*** Failed to connect to IRC server 2! (code 1)")) << context();

    const Clock::time_point closing = Clock::now();
    EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
    const long long took = millisSince(closing);
    std::cout << "\n[ measure  ] ircDisconnect after the server went away took " << took << " ms\n";
    EXPECT_LT(took, 2000);  // a guard against a hang; normally one listener pause
    EXPECT_EQ(call("ircDisconnect", {num(1)}), 0);

    ASSERT_TRUE(e2e::RealServer::start()) << "the server did not come back";
    callbacks.clear();
    ASSERT_EQ(connectBot(bot), 1) << context();
    ASSERT_FALSE(callbacks.empty());
    EXPECT_EQ(callbacks.front(), "connect 1");
    ASSERT_TRUE(waitForCallback("join 1 " + channel + " " + bot)) << context();
    EXPECT_TRUE(pollUntil([&] { return userList(1, channel) == std::vector<std::string>{"@" + bot}; }))
        << ::testing::PrintToString(userList(1, channel));
}

}  // namespace
