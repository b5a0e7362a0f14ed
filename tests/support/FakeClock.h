// FakeClock: a time source for a connection's refresh window and answer
// limit that moves only when the test moves it.
// Threads: the test thread advances it; the listener reads it (with the
// connection lock held). The time is an atomic count.
#pragma once

#include "irc/IRC.h"

#include <atomic>
#include <chrono>

class FakeClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Makes irc read this clock.
    void drive(IRC& irc) {
        irc.setClock([this] { return TimePoint(std::chrono::steady_clock::duration(ticks_.load())); });
    }
    void advance(std::chrono::steady_clock::duration by) { ticks_ += by.count(); }

private:
    std::atomic<std::chrono::steady_clock::duration::rep> ticks_{std::chrono::steady_clock::duration(std::chrono::hours(1)).count()};
};
