// NickChooser: the nicks tried while the server refuses them before the
// welcome, their length, and when the connection gives up.
#include "irc/NickChooser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A refusal of the nick just sent; the server names it as sent unless
// `named` says otherwise.
struct Refusal {
    // Goes to refused() as the numeric of the reply.
    int numeric;
    // Null means the nick as sent: the test then passes current(). A text stands for a reply that
    // names a different nick, such as one the server cut.
    const char* named;
};

// One row of the table below: a chooser is built from wanted, alternate and nickLength, refused
// with one numeric until it gives up, then compared with sent and lostReason.
struct SequenceCase {
    const char* name;
    const char* wanted;
    const char* alternate;
    std::size_t nickLength;
    std::vector<std::string> sent;  // the first nick and every one refused() gave
    int numeric;                    // every refusal's
    const char* lostReason;
};

// What a connection to a server with rfc1459 case rules and this NICKLEN
// (0: none announced) learnt.
ServerFeatures features(std::size_t nickLength) {
    ServerFeatures f;
    // The values pass through readIsupport() as a server's own text would, so 9 reads "NICKLEN=9".
    // For 0 the token is still there as NICKLEN=0, which must count as no limit.
    f.readIsupport(("velk CASEMAPPING=rfc1459 NICKLEN=" + std::to_string(nickLength) + " :are supported").c_str());
    return f;
}

std::string joined(const std::vector<std::string>& nicks) {
    std::string text;
    for (const std::string& nick : nicks) text += nick + " ";
    return text;
}

// Refuses every nick with numeric until the chooser gives none (or 20 came).
std::vector<std::string> refuseAll(NickChooser& chooser, int numeric) {
    // The first nick comes from current() before any refusal, so ten nicks in the list mean one
    // start and nine answers from refused().
    std::vector<std::string> sent{chooser.current()};
    while (const auto next = chooser.refused(numeric, chooser.current())) {
        // The nick given must already be the current one, because the next turn of the loop names
        // current() in its refusal.
        EXPECT_EQ(*next, chooser.current());
        sent.push_back(*next);
        // Stops at 21 nicks, so a chooser that never gives up fails the comparison instead of
        // hanging the test.
        if (sent.size() > 20) break;
    }
    return sent;
}

// The order is the wanted nick, the alternate if there is one, the wanted nick with "_", then with
// 1, 2 and so on. The limit counts all of them: without an alternate the digits reach 8, with one
// they reach 7.
TEST(NickChooser, EveryNickRefusedGivesTheNextUntilTenWereTried) {
    const char* const kTen = "nick rejected 10 times (last: 433)";
    // With NICKLEN 9, "gamebot01" is full, so its last character gives way to the suffix:
    // "gamebot0_" comes next. "gamebot01" would be the wanted nick again and is skipped, so the
    // digits run from 2 to 9 to make ten. Under rfc1459 rules [ and ] equal { and }, which makes
    // "velk{1}" the same nick as "Velk[1]".
    const SequenceCase kCases[] = {
        {"no alternate, length unknown", "velk", "", 0,
         {"velk", "velk_", "velk1", "velk2", "velk3", "velk4", "velk5", "velk6", "velk7", "velk8"}, 433, kTen},
        {"alternate first", "velk", "relay", 0,
         {"velk", "relay", "velk_", "velk1", "velk2", "velk3", "velk4", "velk5", "velk6", "velk7"}, 433, kTen},
        {"erroneous every time", "9bot", "", 0,
         {"9bot", "9bot_", "9bot1", "9bot2", "9bot3", "9bot4", "9bot5", "9bot6", "9bot7", "9bot8"}, 432,
         "nick rejected 10 times (last: 432)"},
        {"an alternate that is the wanted nick in other case is not tried", "Velk[1]", "velk{1}", 0,
         {"Velk[1]", "Velk[1]_", "Velk[1]1", "Velk[1]2", "Velk[1]3", "Velk[1]4", "Velk[1]5", "Velk[1]6",
          "Velk[1]7", "Velk[1]8"},
         436, "nick rejected 10 times (last: 436)"},
        {"NICKLEN 9: the wanted part is cut, the suffix kept, a repeat skipped", "gamebot01", "", 9,
         {"gamebot01", "gamebot0_", "gamebot02", "gamebot03", "gamebot04", "gamebot05", "gamebot06",
          "gamebot07", "gamebot08", "gamebot09"},
         437, "nick rejected 10 times (last: 437)"},
        {"NICKLEN 9 cuts the wanted and the alternate nick", "velkircbot", "velkirc-relay", 9,
         {"velkircbo", "velkirc-r", "velkircb_", "velkircb1", "velkircb2", "velkircb3", "velkircb4",
          "velkircb5", "velkircb6", "velkircb7"},
         433, kTen},
        {"NICKLEN 30", "a_rather_long_bot_name_for_irc_use", "", 30,
         {"a_rather_long_bot_name_for_irc", "a_rather_long_bot_name_for_ir_", "a_rather_long_bot_name_for_ir1",
          "a_rather_long_bot_name_for_ir2", "a_rather_long_bot_name_for_ir3", "a_rather_long_bot_name_for_ir4",
          "a_rather_long_bot_name_for_ir5", "a_rather_long_bot_name_for_ir6", "a_rather_long_bot_name_for_ir7",
          "a_rather_long_bot_name_for_ir8"},
         433, kTen},
        {"NICKLEN 30 leaves a short nick alone", "velk", "relay", 30,
         {"velk", "relay", "velk_", "velk1", "velk2", "velk3", "velk4", "velk5", "velk6", "velk7"}, 433, kTen},
        {"NICKLEN 2: only what fits", "velk", "", 2, {"ve", "v_", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8"},
         433, kTen},
    };
    for (const SequenceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        NickChooser chooser(c.wanted, c.alternate, features(c.nickLength));
        const std::vector<std::string> sent = refuseAll(chooser, c.numeric);
        EXPECT_EQ(sent, c.sent) << joined(sent);
        // Giving up is final: one more refusal must not start the sequence again.
        EXPECT_FALSE(chooser.refused(c.numeric, chooser.current())) << "asked once more";
        EXPECT_EQ(chooser.lost().reason, c.lostReason);
        EXPECT_EQ(chooser.lost().cause, ConnectionEnd::Cause::kNickRejected);
    }
}

// Before the welcome the server's 005 is not known: what it answers tells
// the length it takes.
TEST(NickChooser, AServerThatCutsOrRefusesALongNickTellsItsLength) {
    // sent is one longer than refusals: the first nick, then one answer for each refusal.
    struct LearnCase {
        const char* name;
        const char* wanted;
        std::vector<Refusal> refusals;
        std::vector<std::string> sent;
    };
    // "velkbot99" has 9 characters, so its 432 leaves the length open and "velkbot99_" follows.
    // That has 10, so the second 432 sets the length to 9 and the suffix replaces the last
    // character: "velkbot9_". In the row before, "averylong" is not sent again, since the server
    // has just refused it in that form.
    const LearnCase kCases[] = {
        {"432 for a nick over 9 characters: cut to 9", "velkircbot12", {{432, nullptr}, {433, nullptr}, {433, nullptr}},
         {"velkircbot12", "velkircbo", "velkircb_", "velkircb1"}},
        {"433 naming the nick cut: that length, the cut nick counts as tried", "averylongnick",
         {{433, "averylong"}, {433, nullptr}},
         {"averylongnick", "averylon_", "averylon1"}},
        {"432 for 9 characters says nothing of the length, for 10 it does", "velkbot99",
         {{432, nullptr}, {432, nullptr}}, {"velkbot99", "velkbot99_", "velkbot9_"}},
        {"a refusal naming another nick says nothing of the length", "velkircbot", {{433, "someone"}},
         {"velkircbot", "velkircbot_"}},
    };
    for (const LearnCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // No features are passed here, so a length can come only from the refusals.
        NickChooser chooser(c.wanted, "");
        std::vector<std::string> sent{chooser.current()};
        for (const Refusal& r : c.refusals) {
            const auto next = chooser.refused(r.numeric, r.named ? r.named : chooser.current());
            // Must stop the test here, as the next line reads the value.
            ASSERT_TRUE(next);
            sent.push_back(*next);
        }
        EXPECT_EQ(sent, c.sent) << joined(sent);
    }
}

}  // namespace
