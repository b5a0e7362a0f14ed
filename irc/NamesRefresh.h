// NamesRefresh: when one channel's nick list may be asked for again with
// NAMES. The lists follow every change the server reports, so a refresh is
// only a check, and requests are coalesced: at most one outstanding per
// channel, and at most one per channel every kWindow. A request an event
// asks for inside the window is kept and goes out once the window has
// passed (the parser looks at each read). The own join's request always
// goes. A reply that never ends stops counting as outstanding after
// kReplyTimeout.
// Threads: a plain value inside the channel registry, guarded by the
// connection lock; times come from the connection's clock.
#pragma once

#include <chrono>

class NamesRefresh {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{30};
    static constexpr std::chrono::seconds kReplyTimeout{120};

    // An event asks for a refresh: true when it may go now (the caller sends
    // it and calls sent); otherwise it is kept for later.
    bool ask(Clock::time_point now);
    // A kept request may go now.
    bool due(Clock::time_point now) const { return wanted_ && mayGo(now); }
    void sent(Clock::time_point now);
    // The end of a NAMES reply (366) for the channel.
    void replyEnded() { outstanding_ = false; }
    bool wanted() const { return wanted_; }

private:
    bool mayGo(Clock::time_point now) const;

    bool everSent_ = false;
    bool outstanding_ = false;
    bool wanted_ = false;
    Clock::time_point lastSent_{};
};
