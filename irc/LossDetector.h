// LossDetector: notices a server that has gone silent. Told when data
// arrives; asked, at any time, whether the connection needs a PING or is
// lost, and when it next needs asking, so that the wait on the socket
// sleeps no longer than that. The clock is the caller's: the detector
// reads no time of its own.
// Threads: the connection's own thread only; no lock of its own.
#pragma once

#include "ConnectionEnd.h"
#include "ConnectionOptions.h"

#include <chrono>

class LossDetector {
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { kNothing, kSendPing, kLost };

    // now: when the connection was made; it counts as data arrived.
    LossDetector(const ConnectionOptions& options, Clock::time_point now);

    void dataArrived(Clock::time_point now);
    // kSendPing once per silence, when it has lasted the ping time; kLost
    // from the end of the lost time on, whether or not a PING went out.
    Action check(Clock::time_point now);
    // When check next has something to say.
    Clock::time_point nextDeadline() const;
    // The reason for a kLost: the whole silence, in seconds.
    ConnectionEnd lost() const;

private:
    Clock::time_point pingAt() const;
    Clock::time_point lostAt() const;

    std::chrono::seconds pingAfter_;
    std::chrono::seconds lostAfterPing_;
    Clock::time_point lastData_;
    bool pingSent_ = false;  // for the silence since lastData_
};
