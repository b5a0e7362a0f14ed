// SendQueue: the lines one connection has still to send, in the order they
// go out, and the pacing that keeps the bot under a server's flood limits.
// Three lanes: urgent lines (PONG, registration, the last line before a
// close) are never paced and go ahead of the others; paced lines go in
// their order as a token bucket allows; held lines wait for the server's
// welcome and then join the paced lane. Every lane counts towards one byte
// bound: a line that does not fit is dropped and counted, and each run of
// drops is reported once, with its count, when it ends.
// Time is a parameter of every call that needs it, so tests pass their own.
// Threads: none of its own; IRC keeps it under the connection lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class SendQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    static constexpr std::size_t kMaxBytes = 256 * 1024;     // all lanes together
    static constexpr std::size_t kMaxHeldBytes = 64 * 1024;  // the held lane
    // A line up to this many bytes costs one interval; a longer one costs
    // in proportion to its length (512 bytes: two).
    static constexpr std::size_t kBytesPerInterval = 256;

    // A burst of burst lines, then one every intervalMs; 0 in either turns
    // pacing off. Starts with a full bucket.
    void pace(int burst, int intervalMs);

    // kDropped: past the byte bound, counted in the run of drops;
    // kHeldFull: past the held lane's own bound, not counted.
    enum class Admit : std::uint8_t { kQueued, kDropped, kHeldFull };
    Admit urgent(std::string line);
    Admit paced(std::string line);
    Admit hold(std::string line);
    // The welcome: held lines join the end of the paced lane.
    void release();

    // Moves every line that may go at now to the end of out: the urgent
    // lines, then paced lines while the bucket allows.
    void take(Time now, std::string& out);
    // When a line may go next: now or earlier while urgent lines wait,
    // Time::max() when no line waits but held ones.
    Time nextSendAt() const;
    bool hasSendable(Time now) const { return nextSendAt() <= now; }
    // Whether this very line waits in the paced or the held lane.
    bool waits(const std::string& line) const;
    // No urgent or paced line waits (held ones may).
    bool drained() const { return urgent_.empty() && paced_.empty(); }

    // Drops every line, held ones included; how many. Ends a run of drops.
    std::size_t clear();
    // Drops the lines to send now, keeping the held ones for the next
    // welcome; how many were dropped.
    std::size_t clearSendable();
    // The lines dropped for the bound in runs that ended since the last call.
    std::size_t takeDropReport();
    bool hasDropReport() const { return dropsEnded_ != 0; }

    // Takes the lines waiting, urgent then paced, pacing aside; held ones stay.
    std::vector<std::string> takeLines();
    std::size_t bytes() const { return bytes_; }

private:
    bool admit(const std::string& line);
    Clock::duration cost(std::size_t length) const;
    bool pacing() const { return capacity_ > Clock::duration::zero(); }

    std::deque<std::string> urgent_, paced_, held_;
    std::size_t bytes_ = 0;      // every lane
    std::size_t heldBytes_ = 0;  // the held lane
    std::size_t dropRun_ = 0;    // lines dropped in the run going on
    std::size_t dropsEnded_ = 0; // lines of ended runs, not reported yet

    // The bucket, as the time at which all credit spent has come back: a
    // line of cost c may go at now when busyUntil_ <= now + capacity_ - c.
    Clock::duration interval_ = std::chrono::milliseconds(1000);
    Clock::duration capacity_ = 5 * interval_;
    Time busyUntil_{};
};
