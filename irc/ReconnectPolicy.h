// ReconnectPolicy: whether a connection that ended comes back, and after
// how long. The delay starts at 10 s and doubles up to 300 s, each one
// moved by up to 20% either way by a random source the owner gives
// (fractions in [0, 1)), so that bots dropped together do not come back
// together. The doubling starts over only once a connection stayed
// registered for 60 s: a server that welcomes and then drops the bot at
// once still sees the long waits. The clock is the caller's.
// Threads: the connection's own thread only; no lock of its own.
#pragma once

#include "ConnectionEnd.h"

#include <chrono>
#include <functional>
#include <optional>

class ReconnectPolicy {
public:
    using Clock = std::chrono::steady_clock;
    using Random = std::function<double()>;  // uniform in [0, 1)

    static constexpr std::chrono::milliseconds kFirstDelay{10000};
    static constexpr std::chrono::milliseconds kMaxDelay{300000};  // before jitter
    static constexpr double kJitter = 0.2;
    static constexpr std::chrono::seconds kStableAfter{60};

    // enabled: the reconnect option; off, no connection comes back.
    ReconnectPolicy(bool enabled, Random random);

    // The server's welcome arrived.
    void registered(Clock::time_point now);
    // The connection (or an attempt at one) ended: the delay before the
    // next attempt, or none when it must not come back: after the script's
    // own disconnect, a ban, a refused server password, an untrusted
    // certificate, TLS settings that cannot work (a file that does not
    // load, a plain-text port) or a refused login, since trying again
    // changes nothing but the server's patience. A TLS handshake that
    // failed otherwise (timed out, reset, refused) comes back like any loss.
    std::optional<std::chrono::milliseconds> afterEnd(ConnectionEnd::Cause cause, Clock::time_point now);

    static bool comesBack(ConnectionEnd::Cause cause);

private:
    std::chrono::milliseconds nextDelay();

    bool enabled_;
    Random random_;
    int step_ = 0;  // attempts since the last start-over
    std::optional<Clock::time_point> registeredAt_;
};
