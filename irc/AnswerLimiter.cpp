/*
 * Decides whether a request may be answered now: it drops entries that are kInterval old or older,
 * then refuses when the list is full or already names the sender.
 */
#include "AnswerLimiter.h"

#include <algorithm>

constexpr std::chrono::seconds AnswerLimiter::kInterval;

bool AnswerLimiter::allow(const std::string& sender, Clock::time_point now) {
    answered_.erase(std::remove_if(answered_.begin(), answered_.end(),
                                   [now](const std::pair<std::string, Clock::time_point>& entry) {
                                       return now - entry.second >= kInterval;
                                   }),
                    answered_.end());
    if (answered_.size() >= kMaxSenders) return false;
    for (const auto& entry : answered_) {
        if (entry.first == sender) return false;
    }
    // Only granted answers are recorded, so refused requests do not prolong a sender's wait.
    answered_.emplace_back(sender, now);
    return true;
}
