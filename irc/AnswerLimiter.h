// AnswerLimiter: at most one automatic answer (CTCP VERSION, PING) per
// sender every kInterval, and answers to at most kMaxSenders senders in any
// such interval, so that a flood of requests from one nick or from many
// cannot spend the connection's sending on answers.
// Threads: a plain value owned by one connection, guarded by its lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class AnswerLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{5};
    static constexpr std::size_t kMaxSenders = 16;

    // True when sender (already case-folded) may get an answer now; the
    // answer is then counted.
    bool allow(const std::string& sender, Clock::time_point now);
    void clear() { answered_.clear(); }

private:
    std::vector<std::pair<std::string, Clock::time_point>> answered_;  // within the last interval
};
