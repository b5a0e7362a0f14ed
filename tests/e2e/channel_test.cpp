// A bot and a peer in one channel of a real server: joins, messages, modes,
// parts and quits as the script sees them.
#include "E2eFixture.h"

using e2e::IrcMessage;
using host::num;
using host::str;

namespace {

// The fixture saw ircOnUserJoin with the peer's nick, whose JOIN put the
// peer into the bot's nick list; no nick is listed twice.
TEST_F(BotAndPeer, PeerJoinPutsThePeerIntoTheNickList) {
    const std::string plain = peer->nick();
    EXPECT_TRUE(pollUntil([&] { return userList(1, channel).size() == 2 && contains(userList(1, channel), plain); }))
        << ::testing::PrintToString(userList(1, channel));
    EXPECT_TRUE(contains(userList(1, channel), "@" + bot));
    EXPECT_EQ(userLevel(1, channel, plain), "1:-");
    EXPECT_EQ(userLevel(1, channel, bot), "1:@");
}

// The script answers from inside ircOnUserSay, as a game script does.
TEST_F(BotAndPeer, ChannelTextReachesTheScriptAndItsAnswerThePeer) {
    onSay = [this](cell slot, const std::string& target, const std::string& sender, const std::string& text) {
        if (sender == peer->nick()) say(slot, target, "heard: " + text);
    };
    const std::size_t mark = peer->mark();
    peer->send("PRIVMSG " + channel + " :100% sure, 5%s off");
    ASSERT_TRUE(waitForCallback("say 1 " + channel + " " + peer->nick() + " 100# sure, 5#s off")) << context();
    IrcMessage answer;
    ASSERT_TRUE(peer->waitFor(e2e::from(bot, "PRIVMSG"), mark, kWait, &answer)) << context();
    EXPECT_EQ(answer.params, (std::vector<std::string>{channel, "heard: 100# sure, 5#s off"}));
}

TEST_F(BotAndPeer, VoiceGivenByTheBotShowsInTheList) {
    const std::size_t mark = peer->mark();
    EXPECT_EQ(call("ircSetMode", {num(1), str(channel), str("+v"), str(peer->nick())}), 1);
    // InspIRCd relays it as "MODE #c +v :nick", ngIRCd as "MODE #c +v nick".
    IrcMessage mode;
    ASSERT_TRUE(peer->waitFor(e2e::from(bot, "MODE"), mark, kWait, &mode)) << context();
    EXPECT_EQ(mode.params, (std::vector<std::string>{channel, "+v", peer->nick()}));
    EXPECT_TRUE(pollUntil([&] { return userLevel(1, channel, peer->nick()) == "1:+"; }))
        << userLevel(1, channel, peer->nick()) << "\n" << context();
    EXPECT_TRUE(contains(userList(1, channel), "+" + peer->nick()));
}

TEST_F(BotAndPeer, PrivateMessageArrivesWithTheBotsNickAsTarget) {
    peer->send("PRIVMSG " + bot + " :psst, 42% off");
    EXPECT_TRUE(waitForCallback("say 1 " + bot + " " + peer->nick() + " psst, 42# off")) << context();
}

// One part for the PART; the QUIT is reported once for every channel the
// bot is in where the peer was listed: not for the side channel the peer
// never joined. The bot's own PART afterwards is the barrier behind which
// nothing more may come.
TEST_F(BotAndPeer, PartOnceAndQuitOnlyWhereThePeerWas) {
    const std::string side = "#" + e2e::uniqueName("side");
    call("ircJoinChan", {num(1), str(side)});
    ASSERT_TRUE(waitForCallback("join 1 " + side + " " + bot)) << context();
    const std::string who = peer->nick();

    peer->send("PART " + channel + " :off for a bit");
    ASSERT_TRUE(waitForCallback("part 1 " + channel + " " + who)) << context();
    EXPECT_FALSE(contains(userList(1, channel), who));
    peer->send("JOIN " + channel);
    ASSERT_TRUE(waitForCallback("join 1 " + channel + " " + who, 2)) << context();
    EXPECT_EQ(countCallbacks("part 1 " + channel + " " + who), 1u);
    ASSERT_TRUE(pollUntil([&] { return contains(userList(1, side), "@" + bot); })) << context();  // side's list is known

    peer->send("QUIT :done here");
    ASSERT_TRUE(waitForCallback("part 1 " + channel + " " + who, 2)) << context();
    EXPECT_EQ(call("ircPartChan", {num(1), str(side)}), 1);
    ASSERT_TRUE(waitForCallback("part 1 " + side + " " + bot)) << context();
    EXPECT_EQ(countCallbacks("part 1 " + channel + " " + who), 2u) << context();
    EXPECT_EQ(countCallbacks("part 1 " + side + " " + who), 0u) << context();
    EXPECT_EQ(userList(1, channel), std::vector<std::string>{"@" + bot});
}

}  // namespace
