// A script that says many lines at once, against a server's flood limits:
// InspIRCd's strict class (its second port) kills a flood, and ngIRCd has
// limits of its own. The send queue's pacing keeps the bot online and every
// line arrives, in order.
#include "E2eFixture.h"

using e2e::IrcMessage;
using host::num;
using host::str;

namespace {

constexpr int kLines = 40;
// A burst of 5, then a line a second, and the relay through the server.
constexpr std::chrono::milliseconds kPacedWait{(kLines + 20) * 1000};

class Flood : public E2eTest {
protected:
    // The bot in slot 1 and a peer in one channel; the bot connects to
    // where a flood is killed.
    void SetUp() override {
        E2eTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        peer = &addPeer("pe");
        ASSERT_TRUE(peer->registered()) << context();
        bot = e2e::uniqueName("vb");
        channel = "#" + e2e::uniqueName("flood");
        peer->send("JOIN " + channel);
        joinOnConnect[1] = channel;
        setSendPacing(pacing);
        ASSERT_EQ(call("ircConnect", {str("127.0.0.1"), num(e2e::RealServer::strictPort()), str(bot)}), 1) << context();
        ASSERT_TRUE(waitForCallback("join 1 " + channel + " " + bot)) << context();
    }
    std::vector<std::string> linesFromBot(std::size_t mark) const {
        std::vector<std::string> texts;
        for (const IrcMessage& m : peer->matching(e2e::from(bot, "PRIVMSG"), mark)) texts.push_back(m.params.at(1));
        return texts;
    }

    // Says the lines at once; what the peer got from the bot by the time
    // all had arrived or the bot was gone.
    std::vector<std::string> sayAll(const std::vector<std::string>& lines, std::size_t mark) {
        for (const std::string& line : lines) EXPECT_EQ(say(1, channel, line), 1);
        pollUntil([&] { return linesFromBot(mark).size() >= lines.size() || quitOfBot(mark); }, kPacedWait);
        return linesFromBot(mark);
    }
    bool quitOfBot(std::size_t mark) const { return !peer->matching(e2e::from(bot, "QUIT"), mark).empty(); }

    const char* pacing = nullptr;  // the plugin's default
    e2e::IrcPeer* peer = nullptr;
    std::string bot;
    std::string channel;
};

std::vector<std::string> helpText() {
    std::vector<std::string> lines;
    for (int i = 1; i <= kLines; ++i) lines.push_back("help line " + std::to_string(i) + " of " + std::to_string(kLines));
    return lines;
}

// Without pacing the same lines show the servers' limits are real: the
// strict class kills the bot; ngIRCd only delays them.
class UnpacedFlood : public Flood {
protected:
    void SetUp() override {
        pacing = "off";
        Flood::SetUp();
    }
};

TEST_F(UnpacedFlood, TheSameFortyLinesUnpacedAreKilledByTheStrictClassAndDelayedByNgircd) {
    const std::size_t mark = peer->mark();
    const std::vector<std::string> got = sayAll(helpText(), mark);
    if (e2e::RealServer::kind() == "inspircd") {
        ASSERT_TRUE(peer->waitFor(e2e::from(bot, "QUIT"), mark, kWait)) << context();
        EXPECT_NE(peer->matching(e2e::from(bot, "QUIT"), mark).at(0).params.back().find("Excess Flood"), std::string::npos)
            << context();
        EXPECT_LT(got.size(), helpText().size());
    } else {
        EXPECT_EQ(got, helpText()) << context();
        EXPECT_FALSE(quitOfBot(mark)) << context();
    }
}

TEST_F(Flood, FortyLinesSaidAtOnceAllReachAPeerInOrderAndTheBotStaysOnline) {
    const std::size_t mark = peer->mark();
    EXPECT_EQ(sayAll(helpText(), mark), helpText()) << context();
    EXPECT_FALSE(quitOfBot(mark)) << "the server dropped the bot\n" << context();
    // still online: it hears the peer and answers
    peer->send("PRIVMSG " + channel + " :still there?");
    ASSERT_TRUE(waitForCallback("say 1 " + channel + " " + peer->nick() + " still there?")) << context();
    say(1, channel, "yes");
    EXPECT_TRUE(peer->waitFor([&](const IrcMessage& m) { return e2e::from(bot, "PRIVMSG")(m) && m.params.at(1) == "yes"; },
                              mark, kWait))
        << context();
}

}  // namespace
