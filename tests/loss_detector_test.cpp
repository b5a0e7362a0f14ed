// LossDetector: when silence gives a PING, when it means lost, and the
// deadline the connection's wait sleeps to. Times are seconds on a fake
// clock from the moment of connecting.
#include "irc/LossDetector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = LossDetector::Action;
using Clock = LossDetector::Clock;

Clock::time_point at(int seconds) { return Clock::time_point() + std::chrono::seconds(seconds); }

const char* name(Action action) {
    switch (action) {
        case Action::kNothing: return "nothing";
        case Action::kSendPing: return "PING";
        case Action::kLost: return "lost";
    }
    return "?";
}

// One step: data arrives at `at`, or the detector is asked at `at` and
// says `action`, with `deadline` next.
struct Step {
    int at;
    bool data;
    Action action;
    int deadline;
};
Step data(int t) { return {t, true, Action::kNothing, 0}; }
Step check(int t, Action action, int deadline) { return {t, false, action, deadline}; }

struct SilenceCase {
    const char* name;
    int pingAfter;
    int lostAfter;
    std::vector<Step> steps;
};

TEST(LossDetector, SilenceGivesOnePingThenLostAndTheDeadlineOfEach) {
    const SilenceCase kCases[] = {
        {"defaults", 120, 60,
         {check(0, Action::kNothing, 120), check(119, Action::kNothing, 120), check(120, Action::kSendPing, 180),
          check(121, Action::kNothing, 180), check(179, Action::kNothing, 180), check(180, Action::kLost, 180)}},
        {"data before the ping moves both times", 120, 60,
         {data(100), check(219, Action::kNothing, 220), check(220, Action::kSendPing, 280),
          check(280, Action::kLost, 280)}},
        {"data after the ping: no longer lost, a new ping later", 120, 60,
         {check(120, Action::kSendPing, 180), data(150), check(180, Action::kNothing, 270),
          check(270, Action::kSendPing, 330), check(329, Action::kNothing, 330), check(330, Action::kLost, 330)}},
        {"a wait that overslept both times: lost at once", 120, 60, {check(200, Action::kLost, 120)}},
        {"short option times", 5, 3,
         {check(4, Action::kNothing, 5), check(5, Action::kSendPing, 8), check(8, Action::kLost, 8)}},
    };
    for (const SilenceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ConnectionOptions options;
        options.pingAfterSilenceSeconds = c.pingAfter;
        options.lostAfterPingSeconds = c.lostAfter;
        LossDetector detector(options, at(0));
        for (const Step& step : c.steps) {
            SCOPED_TRACE("at " + std::to_string(step.at) + (step.data ? " data" : " check"));
            if (step.data) {
                detector.dataArrived(at(step.at));
                continue;
            }
            EXPECT_STREQ(name(detector.check(at(step.at))), name(step.action));
            EXPECT_EQ(detector.nextDeadline(), at(step.deadline));
        }
    }
}

TEST(LossDetector, TheReasonGivesTheWholeSilenceFromTheOptions) {
    struct ReasonCase { int pingAfter; int lostAfter; const char* reason; };
    const ReasonCase kCases[] = {
        {120, 60, "no reply from the server for 180 s"},
        {5, 3, "no reply from the server for 8 s"},
    };
    for (const ReasonCase& c : kCases) {
        ConnectionOptions options;
        options.pingAfterSilenceSeconds = c.pingAfter;
        options.lostAfterPingSeconds = c.lostAfter;
        const ConnectionEnd end = LossDetector(options, at(0)).lost();
        EXPECT_EQ(end.reason, c.reason);
        EXPECT_EQ(end.cause, ConnectionEnd::Cause::kNoReply);
    }
}

}  // namespace
