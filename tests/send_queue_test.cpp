// The send queue on its own, with times the test chooses: the pacing's
// timing, the order of the lanes, the held lines and the byte bound.
#include "irc/SendQueue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Time = SendQueue::Time;

const Time kStart = Time{} + std::chrono::hours(1);

std::string line(const std::string& text) { return text + "\r\n"; }

// A line of exactly n bytes, CR LF included.
std::string lineOf(std::size_t n) { return std::string(n - 2, 'x') + "\r\n"; }

// What one take at kStart + at gives.
std::string takeAt(SendQueue& queue, int at) {
    std::string out;
    queue.take(kStart + milliseconds(at), out);
    return out;
}

TEST(SendQueue, ABurstOfFiveThenOneLineASecondInOrder) {
    SendQueue queue;
    queue.pace(5, 1000);
    for (int i = 1; i <= 8; ++i) queue.paced(line("L" + std::to_string(i)));
    struct Take {
        int at;  // ms after the start
        std::string lines;
    };
    const Take kTakes[] = {
        {0, "L1\r\nL2\r\nL3\r\nL4\r\nL5\r\n"},
        {999, ""},
        {1000, "L6\r\n"},
        {1500, ""},
        {2000, "L7\r\n"},
        {5000, "L8\r\n"},
    };
    for (const Take& t : kTakes) {
        SCOPED_TRACE(t.at);
        EXPECT_EQ(takeAt(queue, t.at), t.lines);
    }
    EXPECT_TRUE(queue.drained());
    EXPECT_EQ(queue.nextSendAt(), Time::max());
}

TEST(SendQueue, NextSendAtIsWhenTheBucketAllowsTheFrontLine) {
    SendQueue queue;
    queue.pace(2, 1000);
    for (int i = 0; i < 4; ++i) queue.paced(line("x"));
    EXPECT_TRUE(queue.hasSendable(kStart));  // a full bucket
    takeAt(queue, 0);
    EXPECT_EQ(queue.nextSendAt(), kStart + milliseconds(1000));
    EXPECT_FALSE(queue.hasSendable(kStart + milliseconds(999)));
    EXPECT_TRUE(queue.hasSendable(kStart + milliseconds(1000)));
}

TEST(SendQueue, UrgentLinesAreNeverPacedAndGoAheadOfQueuedOnes) {
    SendQueue queue;
    queue.pace(1, 1000);
    queue.paced(line("PRIVMSG #c :one"));
    queue.paced(line("PRIVMSG #c :two"));
    EXPECT_EQ(takeAt(queue, 0), line("PRIVMSG #c :one"));
    queue.urgent(line("PONG a"));
    queue.urgent(line("PONG b"));
    EXPECT_EQ(queue.nextSendAt(), Time::min());
    EXPECT_EQ(takeAt(queue, 10), line("PONG a") + line("PONG b"));
    EXPECT_EQ(takeAt(queue, 1000), line("PRIVMSG #c :two"));
}

// Once the burst is spent, each line goes one cost after the one before.
TEST(SendQueue, ALineCostsInProportionToItsLengthPastTheFirst256Bytes) {
    struct Case {
        std::size_t bytes;
        int costMs;  // one line a second, a burst of two
    };
    const Case kCases[] = {{3, 1000}, {256, 1000}, {384, 1500}, {512, 2000}, {2000, 2000}};  // at most the bucket
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bytes);
        SendQueue queue;
        queue.pace(2, 1000);
        for (int i = 0; i < 6; ++i) queue.paced(lineOf(c.bytes));
        std::vector<Time> sentAt;
        while (!queue.drained()) {
            const Time at = std::max(queue.nextSendAt(), kStart);
            std::string out;
            queue.take(at, out);
            for (std::size_t n = 0; n < out.size() / c.bytes; ++n) sentAt.push_back(at);
        }
        ASSERT_EQ(sentAt.size(), 6u);
        EXPECT_EQ(sentAt[5] - sentAt[4], milliseconds(c.costMs));
        EXPECT_EQ(sentAt[4] - sentAt[3], milliseconds(c.costMs));
    }
}

TEST(SendQueue, HeldLinesWaitForTheReleaseThenKeepTheirOrder) {
    SendQueue queue;
    queue.pace(5, 1000);
    queue.hold(line("MODE bot :+B"));
    queue.hold(line("JOIN #a"));
    queue.urgent(line("NICK bot"));
    EXPECT_EQ(takeAt(queue, 0), line("NICK bot"));
    EXPECT_EQ(queue.nextSendAt(), Time::max());
    queue.release();
    EXPECT_EQ(takeAt(queue, 1), line("MODE bot :+B") + line("JOIN #a"));
}

TEST(SendQueue, PacingOffSendsEverythingAtOnce) {
    for (const auto& setting : {std::make_pair(0, 1000), std::make_pair(5, 0)}) {
        SendQueue queue;
        queue.pace(setting.first, setting.second);
        std::string all;
        for (int i = 0; i < 50; ++i) {
            queue.paced(line("L" + std::to_string(i)));
            all += line("L" + std::to_string(i));
        }
        EXPECT_EQ(takeAt(queue, 0), all);
    }
}

TEST(SendQueue, PastTheBoundLinesAreDroppedAndEachRunIsReportedOnceWhenItEnds) {
    SendQueue queue;
    queue.pace(1, 1000);
    const std::string big = lineOf(1024);
    while (queue.bytes() + big.size() <= SendQueue::kMaxBytes) ASSERT_EQ(queue.paced(big), SendQueue::Admit::kQueued);
    EXPECT_EQ(queue.paced(big), SendQueue::Admit::kDropped);
    EXPECT_EQ(queue.urgent(big), SendQueue::Admit::kDropped);  // PONGs count too: a flood cannot grow the queue
    EXPECT_EQ(queue.hold(big), SendQueue::Admit::kDropped);
    EXPECT_FALSE(queue.hasDropReport());  // the run goes on
    takeAt(queue, 0);                     // one line out: room for one
    EXPECT_EQ(queue.paced(big), SendQueue::Admit::kQueued);
    EXPECT_TRUE(queue.hasDropReport());
    EXPECT_EQ(queue.takeDropReport(), 3u);
    EXPECT_EQ(queue.takeDropReport(), 0u);
    EXPECT_EQ(queue.paced(big), SendQueue::Admit::kDropped);
    EXPECT_EQ(queue.clear(), SendQueue::kMaxBytes / big.size());  // a close ends the run too
    EXPECT_EQ(queue.takeDropReport(), 1u);
    EXPECT_EQ(queue.bytes(), 0u);
}

TEST(SendQueue, TheHeldLaneHasItsOwnBound) {
    SendQueue queue;
    const std::string big = lineOf(1024);
    std::size_t held = 0;
    while (queue.hold(big) == SendQueue::Admit::kQueued) ++held;
    EXPECT_EQ(held, SendQueue::kMaxHeldBytes / big.size());
    EXPECT_EQ(queue.hold(big), SendQueue::Admit::kHeldFull);
    EXPECT_FALSE(queue.hasDropReport());
    EXPECT_EQ(queue.paced(big), SendQueue::Admit::kQueued);  // the rest of the bound is still free
}

}  // namespace
