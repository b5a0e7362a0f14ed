// A bot on a real server: registration and the welcome, the lines held until
// the welcome, the bot mode, and keep-alive.
#include "E2eFixture.h"

#include <regex>

using e2e::IrcMessage;
using e2e::command;

namespace {

// The bot joins its channel from inside ircOnConnect, which runs before the
// server's welcome: the join (and the +B request before it) must wait for
// the welcome, since InspIRCd refuses both with 451 when they come early.
// The server's own view is asked with WHOIS by a peer: 335 marks a bot on
// both servers, 319 lists the channel with the bot as its operator.
TEST_F(E2eTest, JoinFromInsideOnConnectIsHeldUntilTheWelcome) {
    TraceCapture traces;
    // A nick as game servers' bots have them: capitals, brackets, longer than nine.
    const std::string bot = e2e::uniqueName("[Velk]Bot");
    const std::string channel = "#" + e2e::uniqueName("e2e");
    joinOnConnect[1] = channel;
    e2e::IrcPeer& peer = addPeer("pe");

    ASSERT_EQ(connectBot(bot), 1) << context();
    ASSERT_FALSE(callbacks.empty());
    EXPECT_EQ(callbacks.front(), "connect 1");  // ran before ircConnect returned

    ASSERT_TRUE(waitForCallback("join 1 " + channel + " " + bot)) << context();
    // The server's answer to MODE <bot> :+B is its MODE echo.
    ASSERT_TRUE(pollUntil([&] { return traces.count("PARSING CMD MODE") >= 1; })) << context();
    const std::string seen = traces.text();
    const std::size_t welcome = seen.find("PARSING CMD 001\n");
    ASSERT_NE(welcome, std::string::npos);
    EXPECT_LT(welcome, seen.find("PARSING CMD MODE\n"));
    // Every 4xx and 5xx numeric refuses something, but for 422 (InspIRCd has no MOTD).
    std::smatch error;
    EXPECT_FALSE(std::regex_search(seen, error, std::regex("PARSING CMD (4(?!22)[0-9]{2}|5[0-9]{2})\n")))
        << "error numeric " << error.str();

    EXPECT_TRUE(pollUntil([&] { return userList(1, channel) == std::vector<std::string>{"@" + bot}; }))
        << ::testing::PrintToString(userList(1, channel));
    EXPECT_EQ(userLevel(1, channel, bot), "1:@");

    ASSERT_TRUE(peer.registered()) << peer.dump();
    const std::size_t mark = peer.mark();
    peer.send("WHOIS " + bot);
    ASSERT_TRUE(peer.waitFor(command("318"), mark)) << peer.dump();
    EXPECT_EQ(peer.matching(command("335"), mark).size(), 1u) << "no bot mode in WHOIS\n" << peer.dump();
    const std::vector<IrcMessage> channels = peer.matching(command("319"), mark);
    ASSERT_EQ(channels.size(), 1u) << peer.dump();
    EXPECT_NE((" " + channels[0].last() + " ").find(" @" + channel + " "), std::string::npos) << channels[0].raw;
}

// The server takes the user and real names ircConnectEx registers with, as
// WHOIS (311) shows them. ngIRCd puts '~' before a user name it could not
// check with ident; InspIRCd may too. (No PASS here: ngIRCd refuses any
// password when it has none, "ERROR :Access denied: Bad password?".)
TEST_F(E2eTest, ConnectExRegistersWithTheGivenUserAndRealName) {
    TraceCapture traces;
    const std::string bot = e2e::uniqueName("vx");
    const cell options = call("ircCreateOptions", {});
    ASSERT_EQ(call("ircSetOptionText", {host::num(options), host::num(4), host::str("agent")}), 1);
    ASSERT_EQ(call("ircSetOptionText", {host::num(options), host::num(5), host::str("Velk E2E: options")}), 1);
    e2e::IrcPeer& peer = addPeer("pe");
    ASSERT_EQ(call("ircConnectEx", {host::str("127.0.0.1"), host::num(e2e::RealServer::port()), host::str(bot),
                                    host::num(options)}),
              1)
        << context();
    ASSERT_TRUE(pollUntil([&] { return traces.count("PARSING CMD 001") >= 1; })) << context();
    ASSERT_TRUE(peer.registered()) << peer.dump();
    const std::size_t mark = peer.mark();
    peer.send("WHOIS " + bot);
    IrcMessage whois;
    ASSERT_TRUE(peer.waitFor(command("311"), mark, e2e::IrcPeer::kWait, &whois)) << peer.dump();
    EXPECT_TRUE(whois.param(2) == "agent" || whois.param(2) == "~agent") << whois.raw;
    EXPECT_EQ(whois.last(), "Velk E2E: options") << whois.raw;
}

// ngIRCd pings after 5 s of silence, InspIRCd every 3 s; either drops a
// client that leaves a PING unanswered, before the next PING would come:
// a second PING shows the first was answered, and after it the bot still
// reaches the channel.
TEST_F(BotAndPeer, StaysConnectedAcrossServerPings) {
    TraceCapture traces;
    const auto dropped = [&] { return !peer->matching(e2e::from(bot, "QUIT")).empty(); };
    ASSERT_TRUE(pollUntil([&] { return traces.count("*** Ping? Pong!") >= 2 || dropped(); }, std::chrono::seconds(40)))
        << context();
    ASSERT_FALSE(dropped()) << context();
    const std::size_t mark = peer->mark();
    EXPECT_EQ(say(1, channel, "still here"), 1);
    IrcMessage said;
    ASSERT_TRUE(peer->waitFor(e2e::from(bot, "PRIVMSG"), mark, kWait, &said)) << context();
    EXPECT_EQ(said.params, (std::vector<std::string>{channel, "still here"}));
    EXPECT_FALSE(dropped()) << context();
}

}  // namespace
