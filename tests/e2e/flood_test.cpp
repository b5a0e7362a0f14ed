// A script that says many lines at once, against a server's flood limits:
// InspIRCd's strict class (for clients from 127.0.0.2) kills a flood, and
// ngIRCd has limits of its own. The send queue's pacing keeps the bot
// online and every line arrives, in order.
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
        const std::string address = e2e::RealServer::kind() == "inspircd" ? "127.0.0.2" : "127.0.0.1";
        ASSERT_EQ(call("ircConnect", {str(address), num(e2e::RealServer::port()), str(bot)}), 1) << context();
        ASSERT_TRUE(waitForCallback("join 1 " + channel + " " + bot)) << context();
    }
    std::vector<std::string> linesFromBot(std::size_t mark) const {
        std::vector<std::string> texts;
        for (const IrcMessage& m : peer->matching(e2e::from(bot, "PRIVMSG"), mark)) texts.push_back(m.params.at(1));
        return texts;
    }

    e2e::IrcPeer* peer = nullptr;
    std::string bot;
    std::string channel;
};

TEST_F(Flood, FortyLinesSaidAtOnceAllReachAPeerInOrderAndTheBotStaysOnline) {
    const std::size_t mark = peer->mark();
    std::vector<std::string> said;
    for (int i = 1; i <= kLines; ++i) {
        said.push_back("help line " + std::to_string(i) + " of " + std::to_string(kLines));
        EXPECT_EQ(say(1, channel, said.back()), 1);
    }
    EXPECT_TRUE(pollUntil([&] { return linesFromBot(mark).size() >= said.size() || peer->closed(); }, kPacedWait))
        << context();
    EXPECT_EQ(linesFromBot(mark), said) << context();
    EXPECT_TRUE(peer->matching(e2e::from(bot, "QUIT"), mark).empty()) << "the server dropped the bot\n" << context();
    // still online: it hears the peer and answers
    peer->send("PRIVMSG " + channel + " :still there?");
    ASSERT_TRUE(waitForCallback("say 1 " + channel + " " + peer->nick() + " still there?")) << context();
    say(1, channel, "yes");
    EXPECT_TRUE(peer->waitFor([&](const IrcMessage& m) { return e2e::from(bot, "PRIVMSG")(m) && m.params.at(1) == "yes"; },
                              mark, kWait))
        << context();
}

}  // namespace
