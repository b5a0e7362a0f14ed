// XPThreads: one thread per object, a stop that waits and then ends the
// thread by force, and listeners that end only when their connection is
// closed.
#include "support/FakeIrcServer.h"
#include "support/ListenerThread.h"
#include "threads/ThreadGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Only shows that nothing hung; never a speed goal.
constexpr milliseconds kNoHang{10000};
// A stop timeout no test reaches unless the thread failed to end by itself.
constexpr std::int32_t kNeverReached = 60000;

bool waitUntil(const std::function<bool()>& ready, milliseconds timeout = FakeIrcServer::kWait) {
    const auto deadline = Clock::now() + timeout;
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A gate the test opens for a thread that waits at it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return open_; });
    }
    void reset() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = false;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Thread entries get no argument, so what they share with the test is here.
Gate gate;
std::atomic<int> runs{0};
std::atomic<bool> finished{false};
std::atomic<int> passes{0};
std::mutex workLock;  // taken by the stubborn thread only outside its waits

std::uint32_t runOnceAtTheGate(void*) {
    ++runs;
    gate.wait();
    return 7;
}

std::uint32_t returnSeven(void*) {
    finished = true;
    return 7;
}

std::uint32_t throwError(void*) {
    throw std::runtime_error("thread body failed");
}

// Never ends by itself. It sleeps with the lock held in a cancellation
// point that is not one of its waits, so an end that could strike outside
// a wait would usually leave the lock held.
std::uint32_t workForever(void*) {
    for (;;) {
        workLock.lock();
        ++passes;
        std::this_thread::sleep_for(milliseconds(5));
        workLock.unlock();
        thr_sleep(1);
    }
}

// A body with a catch-all of its own, as the listeners have.
std::uint32_t sleepForeverGuarded(void*) {
    return runGuarded([] {
        for (;;) {
            ++passes;
            thr_sleep(5);
        }
        return 0u;
    });
}

TEST(Threads, RunCreatesOneThreadAndKeepsItsId) {
    runs = 0;
    gate.reset();
    XPThreads thread(runOnceAtTheGate, kNeverReached);
    EXPECT_EQ(thread.threadId, 0u);
    EXPECT_FALSE(thread.IsThreadCreated());
    thread.SetThreadProc(returnSeven);
    EXPECT_EQ(thread.threadProc, &returnSeven);
    thread.SetThreadProc(runOnceAtTheGate);

    ASSERT_TRUE(thread.Run());
    const std::uint32_t id = thread.threadId;
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(thread.IsThreadCreated());
    EXPECT_FALSE(thread.Run());
    thread.SetThreadProc(returnSeven);  // refused: the thread exists
    EXPECT_EQ(thread.threadProc, &runOnceAtTheGate);
    EXPECT_EQ(thread.threadId, id);

    gate.open();
    thread.Stop();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(thread.ExitCode(), 7u);
    EXPECT_EQ(thread.threadId, id);
    EXPECT_FALSE(thread.threadHandle);
    EXPECT_FALSE(thread.Run());
    EXPECT_EQ(runs, 1);
}

TEST(Threads, StopOnAnEndedThreadDoesNotWaitAndAgainDoesNothing) {
    finished = false;
    {
        XPThreads thread(returnSeven, kNeverReached);
        EXPECT_EQ(thread.ExitCode(), 0u);
        ASSERT_TRUE(thread.Run());
        ASSERT_TRUE(waitUntil([] { return finished.load(); }));
        const auto start = Clock::now();
        thread.Stop();
        EXPECT_LT(since(start), kNoHang);
        EXPECT_EQ(thread.ExitCode(), 7u);
        EXPECT_FALSE(thread.threadHandle);
        thread.Stop();
        EXPECT_EQ(thread.ExitCode(), 7u);
    }  // the destructor stops once more
    XPThreads never(returnSeven, kNeverReached);
    never.Stop();  // no thread: nothing to do
    EXPECT_EQ(never.ExitCode(), 0u);
}

// A stop that times out ends by force only a thread that waits: never one
// that is still starting or already leaving, where it may hold the loader's
// or the heap's lock. This body never waits, so it always ends by itself.
TEST(Threads, AStopThatTimesOutNeverEndsAThreadThatIsStartingOrEnding) {
    constexpr int kRuns = 50;  // the start and the end of a thread are short: try several
    for (int i = 0; i < kRuns; ++i) {
        XPThreads thread(returnSeven, 0);
        ASSERT_TRUE(thread.Run());
        thread.Stop();
        ASSERT_EQ(thread.ExitCode(), 7u) << "ended by force in run " << i;
    }
}

TEST(Threads, AnExceptionEndsTheThreadWithExitCodeOne) {
    XPThreads thread(throwError, kNeverReached);
    ASSERT_TRUE(thread.Run());
    thread.Stop();
    EXPECT_EQ(thread.ExitCode(), 1u);
}

TEST(Threads, AThreadThatWillNotEndIsEndedAfterItsTimeoutWithoutLeavingALockHeld) {
    constexpr std::int32_t kTimeout = 200;
    passes = 0;
    XPThreads thread(workForever, kTimeout);
    ASSERT_TRUE(thread.Run());
    ASSERT_TRUE(waitUntil([] { return passes >= 3; }));
    const auto start = Clock::now();
    thread.Stop();
    const milliseconds took = since(start);
    EXPECT_GE(took, milliseconds(kTimeout / 2));  // it waited before it ended the thread
    EXPECT_LT(took, kNoHang);
    EXPECT_EQ(thread.ExitCode(), XPThreads::kForcedExitCode);
    ASSERT_TRUE(workLock.try_lock()) << "the forced end left the thread's lock held";
    workLock.unlock();
}

TEST(ThreadsDeathTest, AForcedEndUnwindsThroughACatchAllWithoutAbortingTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";  // GTEST_FLAG_SET needs GoogleTest 1.12
    EXPECT_EXIT(
        {
            passes = 0;
            XPThreads thread(sleepForeverGuarded, 50);
            if (!thread.Run() || !waitUntil([] { return passes >= 2; })) std::exit(4);  // never in its sleep
            thread.Stop();
            std::exit(thread.ExitCode() == XPThreads::kForcedExitCode ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Listener, OnAConnectionThatIsNotOpenEndsAtOnceWithExitCodeZero) {
    RecordingSink sink;
    IRC idle(sink);
    ListenerThread listener(idle, kNeverReached);
    ASSERT_TRUE(listener.Run());
    const auto start = Clock::now();
    listener.Stop();
    EXPECT_LT(since(start), kNoHang);
    EXPECT_EQ(listener.ExitCode(), 0u);
}

TEST(Listener, WhoseServerWentAwayEndsByItselfOnceDisconnected) {
    RecordingSink sink;
    IRC connection(sink);
    FakeIrcServer server;
    ASSERT_EQ(connection.start("127.0.0.1", server.port(), "velkbot"), 2);
    ListenerThread listener(connection, kNeverReached);
    ASSERT_TRUE(listener.Run());
    server.welcome("velkbot");
    server.send(":guest!g@h PRIVMSG #c :before\r\n");
    ASSERT_TRUE(waitUntil([&] { return !sink.events().empty(); }));
    server.closeClient();
    EXPECT_EQ(connection.privmsg("#c", "still open"), 0);  // the object stays connected

    connection.disconnect();
    const auto start = Clock::now();
    listener.Stop();
    EXPECT_LT(since(start), kNoHang);
    EXPECT_EQ(listener.ExitCode(), 0u) << "the listener had to be ended by force";
    EXPECT_EQ(sink.events(), std::vector<std::string>{"say 0 #c guest before"});
}

// A forced end strikes a listener in its read or its pause only: the
// connection lock and the sink's lock are free afterwards, and the object
// connects, reads and parses again.
TEST(Listener, EndedByForceWhileFloodedLeavesTheConnectionReusable) {
    RecordingSink sink;
    IRC connection(sink);
    {
        FakeIrcServer server;
        ASSERT_EQ(connection.start("127.0.0.1", server.port(), "velkbot"), 2);
        server.welcome("velkbot");
        std::string chunk;
        for (int i = 0; i < 100; ++i) chunk += ":guest!g@h PRIVMSG #c :flood " + std::to_string(i) + "\r\n";
        std::thread feeder([&] {
            for (int i = 0; i < 200; ++i) server.send(chunk);
        });
        {
            ListenerThread listener(connection, 100);  // never disconnected: will not end by itself
            ASSERT_TRUE(listener.Run());
            ASSERT_TRUE(waitUntil([&] { return sink.events().size() > 200; }));
            listener.Stop();
            EXPECT_EQ(listener.ExitCode(), XPThreads::kForcedExitCode);
        }
        ASSERT_TRUE(connection.connLock.try_lock()) << "the forced end left the connection lock held";
        connection.connLock.unlock();
        ASSERT_TRUE(sink.lockIsFree()) << "the forced end left the event lock held";
        connection.disconnect();
        connection.reset();  // the unread flood makes the close reset the feeder's connection
        feeder.join();
    }
    const std::size_t before = sink.events().size();

    FakeIrcServer again;
    ASSERT_EQ(connection.start("127.0.0.1", again.port(), "velkbot"), 2);
    ListenerThread listener(connection, kNeverReached);
    ASSERT_TRUE(listener.Run());
    again.welcome("velkbot");
    again.send(":guest!g@h PRIVMSG #c :again\r\n");
    ASSERT_TRUE(waitUntil([&] { return sink.events().size() > before; })) << again.dump();
    EXPECT_EQ(sink.events().back(), "say 0 #c guest again");
    EXPECT_EQ(connection.privmsg("#c", "back"), 0);
    EXPECT_TRUE(again.waitForLine("PRIVMSG #c :back")) << again.dump();
    connection.disconnect();
    listener.Stop();
    EXPECT_EQ(listener.ExitCode(), 0u);
}

}  // namespace
