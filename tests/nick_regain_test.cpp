// NickRegain: taking the wanted nick back after the
// bot registered under another one, by MONITOR or ISON, on a fake clock.
#include "irc/NickRegain.h"
#include "irc/ServerFeatures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = NickRegain::Clock;

// Turns a step's seconds into a point counted from the clock's epoch, so a run over minutes needs
// no waiting.
Clock::time_point at(int seconds) { return Clock::time_point() + std::chrono::seconds(seconds); }

// One step of a run against a NickRegain for the wanted nick "velk".
struct Step {
    // Decides which of the other fields run() reads; the makers below fill the rest with 0 or "".
    enum Kind { kNickIs, kMonitor, kDue, kReply, kNewConnection } kind;
    int at;            // seconds, for kNickIs and kDue
    int numeric;       // kReply
    const char* text;  // kNickIs: the nick; kReply: the trailing parameter
    const char* sent;  // kDue and kReply: the line given, "" for none
    int deadline;      // kDue: the next deadline after it, -1 for none
};
Step nickIs(const char* nick, int t) { return {Step::kNickIs, t, 0, nick, "", 0}; }
Step monitorOffered() { return {Step::kMonitor, 0, 0, "", "", 0}; }
Step due(int t, const char* sent, int deadline) { return {Step::kDue, t, 0, "", sent, deadline}; }
Step reply(int numeric, const char* text, const char* sent) { return {Step::kReply, 0, numeric, text, sent, 0}; }
Step newConnection() { return {Step::kNewConnection, 0, 0, "", "", 0}; }

struct RegainCase {
    const char* name;
    std::vector<Step> steps;
};

// Applies one step. Due and reply steps check what comes back; the others only change the state
// that later steps depend on.
void run(NickRegain& regain, ServerFeatures& features, const Step& step) {
    switch (step.kind) {
        case Step::kNickIs:
            regain.nickIs(step.text, at(step.at));
            return;
        case Step::kMonitor:
            // Changes the features object after the NickRegain was built on it. Cases that offer
            // MONITOR after nickIs() pass only if the regain looks at that same object when it
            // asks.
            features.readIsupport("velk_ MONITOR=100 :are supported");
            return;
        case Step::kDue: {
            EXPECT_EQ(regain.due(at(step.at)), step.sent);
            // No deadline is the largest time point, so a caller that waits for the earliest
            // deadline needs no special case.
            const Clock::time_point next = step.deadline < 0 ? Clock::time_point::max() : at(step.deadline);
            // Read after due(), because a question moves the deadline on by 60 s.
            EXPECT_EQ(regain.nextDeadline(), next);
            return;
        }
        case Step::kReply:
            EXPECT_EQ(regain.onReply(step.numeric, step.text), step.sent);
            return;
        case Step::kNewConnection:
            // The features stay as they are, so a MONITOR offered earlier still holds for the
            // steps after this one.
            regain.newConnection();
            return;
    }
}

// Each case is a timeline of steps run against one NickRegain; a failure names the case and the
// step.
TEST(NickRegain, RepliesThatSayTheNickIsFreeGiveNickWanted) {
    const char* const kNick = "NICK velk\r\n";
    const char* const kIson = "ISON velk\r\n";
    const char* const kMonitor = "MONITOR + velk\r\n";
    // In the first case the nick is set at 0, so the first question is due at 60 and the next at
    // 120. A 303 that lists velk means it is taken and gives no line; an empty 303 means it is
    // free and gives NICK. With a late wake at 400 the missed times are not made up: one ISON goes
    // out and the next is due at 460, counted from the wake. After a new connection there is no
    // deadline until nickIs() at 200 starts the 60 s again.
    const RegainCase kCases[] = {
        {"ISON every 60 s until the nick is free",
         {nickIs("velk_", 0), due(59, "", 60), due(60, kIson, 120), reply(303, "velk", ""),
          due(119, "", 120), due(120, kIson, 180), reply(303, "", kNick), nickIs("velk", 121),
          due(500, "", -1)}},
        {"ISON answers compare under the case mapping and skip other nicks",
         {nickIs("velk_", 0), due(60, kIson, 120), reply(303, "other VELK ", ""), due(120, kIson, 180),
          reply(303, "velk_ other", kNick)}},
        {"a 303 the regain did not ask for is the script's",
         {nickIs("velk_", 0), reply(303, "", ""), due(60, kIson, 120), reply(303, "", kNick), reply(303, "", "")}},
        {"MONITOR where offered; offline says free, online does not",
         {nickIs("velk_", 0), monitorOffered(), due(60, kMonitor, 120), reply(730, "velk!u@h", ""),
          reply(731, "someone,VELK", kNick), reply(731, "someone", ""), due(120, kMonitor, 180)}},
        {"the server's own later 731 needs no question",
         {monitorOffered(), nickIs("velk1", 0), reply(731, "velk", kNick)}},
        {"a full monitor list turns to ISON",
         {monitorOffered(), nickIs("velk_", 0), due(60, kMonitor, 120), reply(734, "", ""),
          due(120, kIson, 180), reply(303, "", kNick)}},
        {"a refused NICK keeps asking; a late wake asks once",
         {nickIs("velk_", 0), due(60, kIson, 120), reply(303, "", kNick), nickIs("velk_", 61),
          due(400, kIson, 460), due(401, "", 460)}},
        {"registered under the wanted nick: nothing to do",
         {nickIs("Velk", 0), due(60, "", -1), reply(731, "velk", ""), reply(303, "", "")}},
        {"a new connection forgets the last one's question, full list and time",
         {monitorOffered(), nickIs("velk_", 0), due(60, kMonitor, 120), reply(734, "", ""), due(120, kIson, 180),
          newConnection(), due(180, "", -1), reply(303, "", ""), nickIs("velk_", 200), due(260, kMonitor, 320)}},
        {"renamed away from the wanted nick later: asks 60 s after",
         {nickIs("velk", 0), nickIs("other", 300), due(359, "", 360), due(360, kIson, 420)}},
    };
    for (const RegainCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, and declared before the regain so that it outlives it.
        ServerFeatures features;
        NickRegain regain("velk", features);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            // Counted from 1, as one case can hold several steps that look alike.
            SCOPED_TRACE("step " + std::to_string(i + 1));
            run(regain, features, c.steps[i]);
        }
    }
}

}  // namespace
