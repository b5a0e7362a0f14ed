/*
 * Turns the end of a connection into a delay or a refusal. The owner reports a welcome through
 * registered, and afterEnd uses that time up, so one welcome counts for one ending only. step_
 * carries the doubling from one ending to the next.
 */
#include "ReconnectPolicy.h"

#include <algorithm>
#include <cmath>
#include <utility>

ReconnectPolicy::ReconnectPolicy(bool enabled, Random random) : enabled_(enabled), random_(std::move(random)) {}

void ReconnectPolicy::registered(Clock::time_point now) { registeredAt_ = now; }

std::optional<std::chrono::milliseconds> ReconnectPolicy::afterEnd(ConnectionEnd::Cause cause,
                                                                   Clock::time_point now) {
    // Comes before the reset, which erases the time it reads.
    if (registeredAt_ && now - *registeredAt_ >= kStableAfter) step_ = 0;
    registeredAt_.reset();
    if (!enabled_ || !comesBack(cause)) return std::nullopt;
    return nextDelay();
}

bool ReconnectPolicy::comesBack(ConnectionEnd::Cause cause) {
    using Cause = ConnectionEnd::Cause;
    switch (cause) {
        case Cause::kScriptDisconnect:
        case Cause::kBanned:
        case Cause::kPasswordRefused:
        case Cause::kTlsNotTrusted:
        case Cause::kLoginRefused:
        case Cause::kTlsSetupFailed:
            return false;
        case Cause::kConnectFailed:
        case Cause::kClosedByServer:
        case Cause::kReadError:
        case Cause::kSendError:
        case Cause::kNoReply:
        case Cause::kServerError:
        case Cause::kNickRejected:
        case Cause::kLoginFailed:
        case Cause::kTlsFailed:
            return true;
    }
    return false;
}

std::chrono::milliseconds ReconnectPolicy::nextDelay() {
    std::chrono::milliseconds base = kFirstDelay;
    // With step_ at 5 the doubling reaches 320 s and is cut to 300 s; step_ then stays at 5.
    for (int i = 0; i < step_ && base < kMaxDelay; ++i) base *= 2;
    base = std::min(base, kMaxDelay);
    if (base < kMaxDelay) ++step_;
    const double fraction = std::clamp(random_(), 0.0, 1.0);
    // A fraction of 0 gives 0.8 and 1 gives 1.2, so the longest wait is 360 s.
    const double factor = 1.0 - kJitter + 2.0 * kJitter * fraction;
    return std::chrono::milliseconds(std::llround(static_cast<double>(base.count()) * factor));
}
