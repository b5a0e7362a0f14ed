#include "NamesRefresh.h"

constexpr std::chrono::seconds NamesRefresh::kWindow;
constexpr std::chrono::seconds NamesRefresh::kReplyTimeout;

bool NamesRefresh::ask(Clock::time_point now) {
    if (mayGo(now)) return true;
    wanted_ = true;
    return false;
}

void NamesRefresh::sent(Clock::time_point now) {
    everSent_ = true;
    outstanding_ = true;
    wanted_ = false;
    lastSent_ = now;
}

bool NamesRefresh::mayGo(Clock::time_point now) const {
    if (!everSent_) return true;
    const Clock::duration since = now - lastSent_;
    if (outstanding_ && since < kReplyTimeout) return false;
    return since >= kWindow;
}
