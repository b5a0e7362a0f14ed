// Nick lists, kicks, nick changes, notices and actions against a real
// server: after each change the bot's list must be what a second client's
// NAMES shows, and the script must see each event with its exact texts.
#include "E2eFixture.h"

#include <algorithm>
#include <sstream>

using e2e::IrcMessage;
using host::num;
using host::str;

namespace {

std::vector<std::string> sorted(std::vector<std::string> nicks) {
    std::sort(nicks.begin(), nicks.end());
    return nicks;
}

// What the peer's NAMES shows for the channel, sorted; one entry "<no
// reply>" when the server did not answer.
std::vector<std::string> namesOf(e2e::IrcPeer& peer, const std::string& channel) {
    const std::size_t mark = peer.mark();
    peer.send("NAMES " + channel);
    if (!peer.waitFor([&](const IrcMessage& m) { return m.command == "366" && m.param(1) == channel; }, mark)) {
        return {"<no reply>"};
    }
    std::vector<std::string> nicks;
    for (const IrcMessage& m : peer.matching([&](const IrcMessage& m) { return m.command == "353" && m.param(2) == channel; }, mark)) {
        std::istringstream words(m.last());
        for (std::string nick; words >> nick;) nicks.push_back(nick);
    }
    return sorted(nicks);
}

class Lists : public BotAndPeer {
protected:
    // Once the peer has seen the line that matches, the bot's list must
    // come to equal the peer's NAMES.
    void expectListsAgree(const e2e::IrcPeer::Match& seen, std::size_t mark, const std::string& step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(peer->waitFor(seen, mark)) << context();
        const std::vector<std::string> names = namesOf(*peer, channel);
        EXPECT_TRUE(pollUntil([&] { return sorted(userList(1, channel)) == names; }))
            << "bot " << ::testing::PrintToString(sorted(userList(1, channel))) << "\nNAMES " << ::testing::PrintToString(names)
            << "\n" << context();
        EXPECT_EQ(userLevel(1, channel, bot), "1:@");  // the bot's own status is never lost on the way
    }
    void setMode(const std::string& modes, const std::string& nick) {
        call("ircSetMode", {num(1), str(channel), str(modes), str(nick)});
    }
    static e2e::IrcPeer::Match modeOn(const std::string& nick) {
        return [nick](const IrcMessage& m) { return m.command == "MODE" && m.last() == nick; };
    }
};

TEST_F(Lists, FollowJoinsModesNickChangesAndKicksAsTheServerShowsThem) {
    e2e::IrcPeer& other = addPeer("ot");
    ASSERT_TRUE(other.registered()) << context();
    std::size_t mark = peer->mark();
    other.send("JOIN " + channel);
    ASSERT_TRUE(waitForCallback("join 1 " + channel + " " + other.nick())) << context();
    // listed from its JOIN on, not only once a NAMES reply came
    EXPECT_TRUE(contains(userList(1, channel), other.nick())) << ::testing::PrintToString(userList(1, channel));
    expectListsAgree(e2e::from(other.nick(), "JOIN"), mark, "join");

    mark = peer->mark();
    setMode("+o", peer->nick());
    expectListsAgree(modeOn(peer->nick()), mark, "op");
    EXPECT_EQ(userLevel(1, channel, peer->nick()), "1:@");

    mark = peer->mark();
    setMode("+v", other.nick());
    expectListsAgree(modeOn(other.nick()), mark, "voice");
    if (e2e::RealServer::kind() == "ngircd") {  // InspIRCd runs here without half-ops
        mark = peer->mark();
        setMode("+h", other.nick());
        expectListsAgree(modeOn(other.nick()), mark, "half-op over voice");
        EXPECT_EQ(userLevel(1, channel, other.nick()), "1:%");
        mark = peer->mark();
        setMode("-h", other.nick());
        expectListsAgree(modeOn(other.nick()), mark, "half-op taken, voice left");
    }
    EXPECT_EQ(userLevel(1, channel, other.nick()), "1:+");

    const std::string renamed = e2e::uniqueName("rn");
    mark = peer->mark();
    other.send("NICK " + renamed);
    ASSERT_TRUE(waitForCallback("nick 1 " + other.nick() + " " + renamed)) << context();
    EXPECT_EQ(userLevel(1, channel, renamed), "1:+");
    expectListsAgree(e2e::from(other.nick(), "NICK"), mark, "nick change");

    mark = peer->mark();
    peer->send("KICK " + channel + " " + renamed + " :50% enough");
    ASSERT_TRUE(waitForCallback("kick 1 " + channel + " " + renamed + " " + peer->nick() + " 50% enough")) << context();
    EXPECT_FALSE(contains(userList(1, channel), renamed));
    expectListsAgree(e2e::from(peer->nick(), "KICK"), mark, "kick");
    EXPECT_EQ(countCallbacks("part 1 " + channel + " " + renamed), 0u);  // a kick is no part
}

TEST_F(Lists, ABotKickedIsOutOfTheChannelAndItsListEmpty) {
    setMode("+o", peer->nick());
    ASSERT_TRUE(peer->waitFor(modeOn(peer->nick()))) << context();
    peer->send("KICK " + channel + " " + bot);
    const std::string kicked = "kick 1 " + channel + " " + bot + " " + peer->nick() + " ";  // the server may add a reason
    ASSERT_TRUE(pollUntil([&] {
        return std::any_of(callbacks.begin(), callbacks.end(), [&](const std::string& c) { return c.rfind(kicked, 0) == 0; });
    })) << context();
    EXPECT_EQ(userList(1, channel), std::vector<std::string>{});
    EXPECT_EQ(userLevel(1, channel, peer->nick()), "1:-");
}

TEST_F(Lists, NoticesAndActionsArriveWithTheirExactTexts) {
    peer->send("NOTICE " + channel + " :100% heads up");
    peer->send("PRIVMSG " + channel + " :\x01" "ACTION waves 50%\x01");
    peer->send("NOTICE " + bot + " :just you");
    ASSERT_TRUE(waitForCallback("notice 1 " + bot + " " + peer->nick() + " just you")) << context();
    EXPECT_EQ(countCallbacks("notice 1 " + channel + " " + peer->nick() + " 100% heads up"), 1u) << context();
    EXPECT_EQ(countCallbacks("action 1 " + channel + " " + peer->nick() + " waves 50%"), 1u) << context();
    EXPECT_EQ(countCallbacks("say 1 " + channel + " " + peer->nick() + " "), 1u) << context();  // as it always was
}

// Two VERSION requests in a row get one answer; the bot's own message
// after them is the barrier behind which no second answer may come.
TEST_F(Lists, CtcpVersionIsAnsweredOncePerSender) {
    const std::size_t mark = peer->mark();
    peer->send("PRIVMSG " + bot + " :\x01VERSION\x01");
    peer->send("PRIVMSG " + bot + " :\x01VERSION\x01");
    peer->send("PRIVMSG " + channel + " :barrier");
    ASSERT_TRUE(waitForCallback("say 1 " + channel + " " + peer->nick() + " barrier")) << context();
    say(1, channel, "after");
    ASSERT_TRUE(peer->waitFor([&](const IrcMessage& m) { return m.nick == bot && m.last() == "after"; }, mark)) << context();
    const std::vector<IrcMessage> answers = peer->matching(e2e::from(bot, "NOTICE"), mark);
    ASSERT_EQ(answers.size(), 1u) << peer->dump();
    EXPECT_EQ(answers[0].last(), "\x01VERSION velkirc " VELKIRC_VERSION "\x01");
}

}  // namespace
