// A listener waits in a blocking read. Disconnecting must end that read, so
// that the listener leaves its loop by itself, also while the server keeps
// its end open (one that has not answered the QUIT yet). On Windows a
// shutdown alone leaves another thread's recv waiting, and a slot's
// listener would be ended by force after its stop timeout.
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

// Three rounds, since the listener may still be on its way into the read
// when the test disconnects; in most rounds it is already waiting in it.
TEST(Listener, BlockedInItsReadEndsByItselfWhenDisconnectedWhileTheServerKeepsTheConnection) {
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RecordingSink sink;
        IRC connection(sink);
        FakeIrcServer server;
        server.endWhenClientEnds(false);
        ASSERT_EQ(connection.start("127.0.0.1", server.port(), "velkbot"), 2);
        // The loop of a slot's listener without its pause. Before each read
        // it notes how many events it has reported, so the test knows when
        // the read after the first event has begun.
        std::atomic<int> eventsBeforeRead{-1};
        std::atomic<bool> ended{false};
        std::thread listener([&] {
            do {
                eventsBeforeRead = static_cast<int>(sink.events().size());
            } while (connection.message_loop() != -5);
            ended = true;
        });
        server.welcome("velkbot");
        server.send(":guest!g@h PRIVMSG #c :before\r\n");
        const bool reading = waitUntil([&] { return eventsBeforeRead == 1; });

        connection.disconnect();
        const bool endedByItself = waitUntil([&] { return ended.load(); });
        EXPECT_TRUE(server.waitForClose()) << server.dump();  // everything sent has arrived
        server.shutdown();  // closing the server's end releases a listener still reading
        listener.join();
        ASSERT_TRUE(reading) << server.dump();
        ASSERT_TRUE(endedByItself) << "the listener stayed in its read after disconnect";
        EXPECT_EQ(sink.events(), std::vector<std::string>{"say 0 #c guest before"});
        EXPECT_EQ(server.lines().back(), "QUIT") << server.dump();
        connection.reset();
    }
}

}  // namespace
