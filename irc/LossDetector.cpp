#include "LossDetector.h"

LossDetector::LossDetector(const ConnectionOptions& options, Clock::time_point now)
    : pingAfter_(options.pingAfterSilenceSeconds), lostAfterPing_(options.lostAfterPingSeconds), lastData_(now) {}

void LossDetector::dataArrived(Clock::time_point now) {
    lastData_ = now;
    pingSent_ = false;
}

LossDetector::Action LossDetector::check(Clock::time_point now) {
    if (now >= lostAt()) return Action::kLost;
    if (pingSent_ || now < pingAt()) return Action::kNothing;
    pingSent_ = true;
    return Action::kSendPing;
}

LossDetector::Clock::time_point LossDetector::nextDeadline() const { return pingSent_ ? lostAt() : pingAt(); }

ConnectionEnd LossDetector::lost() const {
    return ConnectionEnd::noReply(static_cast<int>((pingAfter_ + lostAfterPing_).count()));
}

LossDetector::Clock::time_point LossDetector::pingAt() const { return lastData_ + pingAfter_; }

LossDetector::Clock::time_point LossDetector::lostAt() const { return pingAt() + lostAfterPing_; }
