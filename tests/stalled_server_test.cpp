// Servers that stop taking what the bot sends: one that reads nothing
// (a small receive buffer fills at once), and one that also floods PINGs
// whose PONGs can never go out. The script thread must never wait on
// them: every script function returns, ircDisconnect and Unload end each
// listener by itself (never by the forced stop), and what fitted the send
// queue arrives once the server reads again.
#include "support/FakeIrcServer.h"
#include "support/PluginFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::array;
using host::num;
using host::str;

constexpr int kSmallReceiveBuffer = 4096;
const char kForcedStop[] = "did not end normally";

// The server sends PINGs as fast as the bot takes them, until stopped.
class PingFlood {
public:
    explicit PingFlood(FakeIrcServer& server, std::size_t client = 0)
        : server_(server), client_(client), thread_([this] {
              std::string chunk;
              for (int i = 0; i < 100; ++i) chunk += "PING :flood" + std::to_string(i) + "\r\n";
              while (!stop_) server_.send(chunk, client_);
          }) {}
    ~PingFlood() {
        stop_ = true;
        server_.shutdownClient(client_);  // ends a send blocked on the bot's full window
        thread_.join();
    }

private:
    FakeIrcServer& server_;
    std::size_t client_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What the bot's socket send buffer may grow to (on Linux the maximum of
// tcp_wmem): the queue's bound is only reached past it.
std::size_t largestSendBuffer() {
    std::ifstream settings("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, most = 0;
    if (settings >> least >> initial >> most) return most;
    return 4 * 1024 * 1024;
}

class StalledServer : public PluginFixture {
protected:
    // Connected and welcomed, then the server stops reading.
    void connectStalled(FakeIrcServer& server, std::size_t client = 0) {
        ASSERT_GT(connect(server, "velkbot", client), 0);
        ASSERT_TRUE(server.waitForLine("MODE velkbot :+B", client)) << server.dump();
        server.setReading(false);
    }
    bool logHas(const std::string& piece) const {
        for (const std::string& line : host_->log()) {
            if (line.find(piece) != std::string::npos) return true;
        }
        return false;
    }
    // Every kind of script function once, on slot 1.
    void callEverything() {
        EXPECT_EQ(call("ircSay", {num(1), str("#c"), str("still here")}), 1);
        EXPECT_EQ(call("ircJoinChan", {num(1), str("#c")}), 0);
        EXPECT_EQ(call("ircSetMode", {num(1), str("#c"), str("+o"), str("x")}), 1);
        EXPECT_EQ(call("ircSendRawData", {num(1), str("PRIVMSG #c :raw")}), 1);
        EXPECT_EQ(callFull("ircGetUserList", {num(1), str("#c"), array(64), num(64)}).value, 1);
        EXPECT_EQ(callFull("ircGetUserLevel", {num(1), str("#c"), str("x"), array(4)}).value, -1);
        EXPECT_EQ(poll(), 0);
    }
};

// ircSay once blocked for good after some 5,700 calls against such a server.
TEST_F(StalledServer, TheScriptFunctionsReturnWhileTheServerReadsNothing) {
    setSendPacing(nullptr);  // the default pacing
    FakeIrcServer server(kSmallReceiveBuffer);
    connectStalled(server);
    for (int i = 0; i < 20000; ++i) call("ircSay", {num(1), str("#c"), str("line " + std::to_string(i))});
    callEverything();
    EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
    EXPECT_FALSE(logHas(kForcedStop)) << host_->logText();
    EXPECT_TRUE(logHas("*** Connection 1 closed with ")) << host_->logText();
}

// The listener once blocked in a PONG send while it held the connection
// lock, and every script function of the slot waited for that lock.
TEST_F(StalledServer, APingFloodThatIsNeverAnsweredBlocksNothing) {
    FakeIrcServer server(kSmallReceiveBuffer);
    connectStalled(server);
    {
        PingFlood flood(server);
        for (int round = 0; round < 200; ++round) callEverything();
        EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
    }
    EXPECT_FALSE(logHas(kForcedStop)) << host_->logText();
}

TEST_F(StalledServer, UnloadWithFiveStalledServersEndsEveryListenerByItself) {
    std::vector<std::unique_ptr<FakeIrcServer>> servers;
    for (int slot = 1; slot <= 5; ++slot) {
        servers.push_back(std::make_unique<FakeIrcServer>(kSmallReceiveBuffer));
        connectStalled(*servers.back());
        for (int i = 0; i < 3000; ++i) call("ircSay", {num(slot), str("#c"), str(std::string(200, 'x'))});
    }
    hostRef().unload();
    EXPECT_FALSE(logHas(kForcedStop)) << host_->logText();
    for (const auto& server : servers) EXPECT_TRUE(server->waitForClient());
}

// Pacing off: the queue drains as fast as the server reads. What fitted the
// queue arrives, in order; the rest was dropped, and the host log counts
// every dropped line once its run of drops ended.
TEST_F(StalledServer, WhatFittedTheQueueArrivesInOrderOnceTheServerReadsAgain) {
    FakeIrcServer server(kSmallReceiveBuffer);
    connectStalled(server);
    const std::string filler(190, 'f');
    const int kLines = static_cast<int>((largestSendBuffer() + 4 * 256 * 1024) / (filler.size() + 20));
    for (int i = 0; i < kLines; ++i) call("ircSay", {num(1), str("#c"), str(std::to_string(i) + " " + filler)});
    server.setReading(true);
    // said until one arrives: the first that fits again ends the run of drops
    int afterSaid = 0;
    do {
        call("ircSay", {num(1), str("#c"), str("after")});
        ++afterSaid;
    } while (!server.waitForLine("PRIVMSG #c :after", 0, std::chrono::milliseconds(20)) && afterSaid < 1000);
    EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
    ASSERT_TRUE(server.waitForLine("QUIT")) << "the close never came";

    std::size_t numbered = 0;
    std::size_t afters = 0;
    long last = -1;
    for (const std::string& line : server.lines()) {
        if (line == "PRIVMSG #c :after") ++afters;
        if (line.compare(0, 12, "PRIVMSG #c :") != 0 || line == "PRIVMSG #c :after") continue;
        const long n = std::stol(line.substr(12));
        ASSERT_GT(n, last) << "out of order";
        EXPECT_EQ(line, "PRIVMSG #c :" + std::to_string(n) + " " + filler);
        last = n;
        ++numbered;
    }
    ASSERT_GE(afters, 1u);
    std::size_t dropped = 0;
    const std::string full = "*** Send queue of connection 1 full: ";
    for (const std::string& line : host_->log()) {
        if (line.compare(0, full.size(), full) == 0) dropped += std::stoul(line.substr(full.size()));
    }
    EXPECT_GT(dropped, 0u) << "the bound was never reached: " << numbered << " arrived";
    EXPECT_FALSE(logHas("queued lines not sent")) << host_->logText();
    EXPECT_EQ(numbered + afters + dropped, static_cast<std::size_t>(kLines + afterSaid)) << host_->logText();
}

}  // namespace

namespace {

class SendPacing : public PluginFixture {};

// The pacing of ircConnectEx's option set reaches the connection's queue: a
// burst of 2 (the MODE the welcome releases, then one line) and an interval
// of a minute. The PONG, never paced, shows that everything the loop could
// send has gone out.
TEST_F(SendPacing, IrcConnectExPacesWithTheValuesOfItsSet) {
    FakeIrcServer server;
    const cell set = call("ircCreateOptions", {});
    ASSERT_EQ(call("ircSetOption", {num(set), num(6), num(2)}), 1);
    ASSERT_EQ(call("ircSetOption", {num(set), num(7), num(60000)}), 1);
    ASSERT_EQ(call("ircConnectEx", {str("127.0.0.1"), num(server.port()), str("velkbot"), num(set)}), 1);
    server.welcome("velkbot");
    ASSERT_TRUE(server.waitForLine("MODE velkbot :+B")) << server.dump();
    for (const char* text : {"one", "two", "three"}) call("ircSay", {num(1), str("#c"), str(text)});
    server.send("PING :sync\r\n");
    ASSERT_TRUE(server.waitForLine("PONG sync")) << server.dump();
    const std::vector<std::string> lines = server.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PRIVMSG #c :one"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PRIVMSG #c :two"), 0) << server.dump();
    EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
    EXPECT_EQ(host_->log().back(), "*** Connection 1 closed with 2 queued lines not sent") << host_->logText();
}

}  // namespace
