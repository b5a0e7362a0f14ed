// A connection's own loop (IRC::run, what a slot's listener runs) waits on
// its socket, its timers and a wake-up. Disconnecting must end that wait,
// so that the loop ends by itself, also while the server keeps its end open
// (one that has not answered the QUIT yet); and nothing but a disconnect
// ends it, not even a server that went away.
#include "irc/IRC.h"
#include "support/FakeIrcServer.h"
#include "support/RecordingSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

template <class Ready>
bool waitUntil(Ready ready) {
    const auto deadline = FakeIrcServer::Clock::now() + FakeIrcServer::kWait;
    while (!ready()) {
        if (FakeIrcServer::Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The loop on a thread of its own, and whether it has ended.
class Loop {
public:
    explicit Loop(IRC& connection) : thread_([this, &connection] {
        connection.run();
        ended = true;
    }) {}
    ~Loop() { thread_.join(); }
    std::atomic<bool> ended{false};

private:
    std::thread thread_;
};

TEST(Listener, WaitingEndsByItselfWhenDisconnectedWhileTheServerKeepsTheConnection) {
    RecordingSink sink;
    IRC connection(sink);
    FakeIrcServer server;
    server.endWhenClientEnds(false);
    ASSERT_EQ(connection.start("127.0.0.1", server.port(), "velkbot"), 2);
    bool endedByItself = false;
    {
        Loop loop(connection);
        server.welcome("velkbot");
        server.send(":guest!g@h PRIVMSG #c :before\r\n");
        ASSERT_TRUE(waitUntil([&] { return sink.events().size() == 1 && connection.listenerWaiting(); }))
            << server.dump();

        connection.disconnect();
        endedByItself = waitUntil([&] { return loop.ended.load(); });
        EXPECT_TRUE(server.waitForClose()) << server.dump();  // everything sent has arrived
        server.shutdown();  // closing the server's end releases a loop still waiting
    }
    ASSERT_TRUE(endedByItself) << "the loop stayed in its wait after disconnect";
    EXPECT_EQ(sink.events(), std::vector<std::string>{"say 0 #c guest before"});
    EXPECT_EQ(server.lines().back(), "QUIT") << server.dump();
    connection.reset();
}

TEST(Listener, AServerThatWentAwayEndsTheConnectionTheLoopWaitsToComeBackUntilADisconnect) {
    RecordingSink sink;
    IRC connection(sink);
    FakeIrcServer server;
    ASSERT_EQ(connection.start("127.0.0.1", server.port(), "velkbot"), 2);
    Loop loop(connection);
    server.welcome("velkbot");
    ASSERT_TRUE(server.waitForLine("MODE velkbot :+B")) << server.dump();
    server.closeClient();
    EXPECT_TRUE(waitUntil([&] { return !sink.startingWith("disconnect ").empty(); }));
    EXPECT_EQ(sink.startingWith("disconnect "), std::vector<std::string>{"disconnect 0 connection closed by the server"});
    EXPECT_EQ(connection.privmsg("#c", "held for the next welcome"), 0);
    EXPECT_FALSE(loop.ended.load());
    EXPECT_TRUE(connection.bConnected);
    connection.disconnect();  // ends the wait for the reconnect at once
    EXPECT_TRUE(waitUntil([&] { return loop.ended.load(); }));
}

}  // namespace
