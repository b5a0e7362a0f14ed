// The road of one channel message, from the wire to the script and back.
#include "support/PluginFixture.h"

namespace {

using host::num;
using host::str;

// Follows one connection from connect to QUIT, using the callback record to check what the script
// receives and the server's lines to check what the bot sends.
class Smoke : public PluginFixture {};

TEST_F(Smoke, AChannelMessageReachesTheScriptAndTheAnswerGoesOut) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    ASSERT_TRUE(server.waitForLine("MODE velkbot :+B")) << server.dump();
    EXPECT_EQ(call("ircJoinChan", {num(1), str("#Chan")}), 0);
    ASSERT_TRUE(server.waitForLine("JOIN #Chan")) << server.dump();
    server.send(":velkbot!u@h JOIN :#Chan\r\n:guest!g@h PRIVMSG #chan :50% off\r\n");
    ASSERT_TRUE(pollUntil(3)) << recorded();
    // The channel name reaches the script in lower case although it was joined as "#Chan", and the
    // percent sign in "50% off" arrives as "#".
    EXPECT_EQ(callbacks, (std::vector<std::string>{"connect 1", "join 1 #chan velkbot", "say 1 #chan guest 50# off"}));
    EXPECT_TRUE(server.waitForLine("NAMES #chan")) << server.dump();
    EXPECT_EQ(call("ircSay", {num(1), str("#chan"), str("hello")}), 1);
    EXPECT_TRUE(server.waitForLine("PRIVMSG #chan :hello")) << server.dump();
    EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
    EXPECT_TRUE(server.waitForClose()) << server.dump();
    EXPECT_EQ(server.lines().back(), "QUIT");
}

}  // namespace
