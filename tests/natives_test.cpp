// The script functions that act on a slot or query its channel registry:
// their results, the line each sends and the host-log line each writes,
// for every slot state and argument shape.
#include "support/PluginFixture.h"

#include <algorithm>

namespace {

using host::array;
using host::num;
using host::str;

const cell kUntouched = 0x7F7F7F7F;  // host::array's fill

// Slot 1 is connected and has joined #chan (nicks "@Op +Voice guest") and
// #empty (no NAMES reply yet); slot 2 was never connected.
class Natives : public PluginFixture {
protected:
    void SetUp() override {
        PluginFixture::SetUp();
        ASSERT_EQ(connect(server), 1);
        server.send(":velkbot!u@h JOIN :#chan\r\n"
                    ":fake.server 353 velkbot = #chan :@Op +Voice guest\r\n"
                    ":velkbot!u@h JOIN #empty\r\n"
                    ":guest!g@h PRIVMSG #chan :synced\r\n");
        ASSERT_TRUE(pollUntil(4)) << recorded();
        ASSERT_TRUE(server.waitForLine("NAMES #empty")) << server.dump();
        expectSentSinceLastMark({"NICK velkbot", "USER velkbot * 0 :Corvane", "MODE velkbot :+B", "NAMES #chan",
                                 "NAMES #empty"});
    }

    // Sends a mark line on slot 1 and checks that, since the previous mark,
    // exactly the expected lines reached the server.
    void expectSentSinceLastMark(const std::vector<std::string>& expected) {
        const std::string mark = "MARK " + std::to_string(++marks_);
        ASSERT_EQ(call("ircSendRawData", {num(1), str(mark)}), 1);
        ASSERT_TRUE(server.waitForLine(mark)) << server.dump();
        const std::vector<std::string> lines = server.lines();
        ASSERT_EQ(lines.back(), mark) << server.dump();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(seen_), lines.end() - 1), expected);
        seen_ = lines.size();
    }

    FakeIrcServer server;

private:
    int marks_ = 0;
    std::size_t seen_ = 0;
};

// The cells a destination array holds after a write of text into it.
std::vector<cell> written(const std::string& text, std::size_t cells) {
    std::vector<cell> out(cells, kUntouched);
    for (std::size_t i = 0; i < text.size(); ++i) out.at(i) = static_cast<unsigned char>(text[i]);
    out.at(text.size()) = 0;
    return out;
}

struct NativeCase {
    const char* native;
    std::vector<host::Arg> args;
    cell result;
    std::string sent;          // the line the server receives, "" for none
    std::string log;           // the host-log line, "" for none
    const char* wrote = nullptr;  // the text in the destination array; null: left untouched
};

std::string describe(const NativeCase& c) {
    std::string out = c.native;
    for (const host::Arg& a : c.args) {
        if (a.kind == host::Arg::Kind::Number) out += " " + std::to_string(a.number);
        else if (a.kind == host::Arg::Kind::String) out += " \"" + a.text + "\"";
        else out += " [" + std::to_string(a.cells.size()) + "]";
    }
    return out;
}

const std::vector<NativeCase>& cases() {
    static const std::vector<NativeCase> kCases = {
        {"ircSay", {num(1), str("#chan"), str("hello")}, 1, "PRIVMSG #chan :hello", ""},
        {"ircSay", {num(1), str(""), str("hello")}, 1, "", ""},
        {"ircSay", {num(1), str("#chan"), str("")}, 1, "", ""},
        {"ircSay", {num(2), str("#chan"), str("hello")}, 1, "", ""},
        {"ircSay", {num(0), str("#chan"), str("hello")}, 0, "", ""},
        {"ircSay", {num(6), str("#chan"), str("hello")}, 0, "", ""},
        {"ircSay", {num(-1), str("#chan"), str("hello")}, 0, "", ""},
        {"ircSay", {num(1), str("#chan")}, 0, "", "*** ircSay expecting 3 parameters, not 2"},
        {"ircSay", {num(1), str("#chan"), str("a"), str("b")}, 0, "", "*** ircSay expecting 3 parameters, not 4"},

        {"ircJoinChan", {num(1), str("#new")}, 0, "JOIN #new", "Joining #new..."},
        {"ircJoinChan", {num(1), str("#locked secret")}, 0, "JOIN #locked secret", "Joining #locked..."},
        {"ircJoinChan", {num(1), str("")}, 0, "", "Joining ..."},
        {"ircJoinChan", {num(2), str("#new")}, 0, "", "Joining #new..."},
        {"ircJoinChan", {num(0), str("#new")}, 0, "", ""},
        {"ircJoinChan", {num(6), str("#new")}, 0, "", ""},
        {"ircJoinChan", {num(-1), str("#new")}, 0, "", ""},
        {"ircJoinChan", {num(1)}, 0, "", "*** ircJoinChan expecting 2 parameters, not 1"},
        {"ircJoinChan", {num(1), str("#new"), str("x")}, 0, "", "*** ircJoinChan expecting 2 parameters, not 3"},

        {"ircPartChan", {num(1), str("#gone")}, 1, "PART #gone", ""},
        {"ircPartChan", {num(1), str("")}, 1, "", ""},
        {"ircPartChan", {num(2), str("#gone")}, 1, "", ""},
        {"ircPartChan", {num(0), str("#gone")}, 0, "", ""},
        {"ircPartChan", {num(6), str("#gone")}, 0, "", ""},
        {"ircPartChan", {num(-1), str("#gone")}, 0, "", ""},
        {"ircPartChan", {num(1)}, 0, "", "*** ircPartChan expecting 2 parameters, not 1"},
        {"ircPartChan", {num(1), str("#gone"), str("x")}, 0, "", "*** ircPartChan expecting 2 parameters, not 3"},

        {"ircSetMode", {num(1), str("#chan"), str("+o"), str("Voice")}, 1, "MODE #chan +o Voice", ""},
        {"ircSetMode", {num(1), str("#chan"), str("+m"), str("")}, 1, "MODE #chan +m", ""},
        {"ircSetMode", {num(1), str(""), str("+m"), str("x")}, 1, "", ""},
        {"ircSetMode", {num(1), str("#chan"), str(""), str("x")}, 1, "", ""},
        {"ircSetMode", {num(2), str("#chan"), str("+m"), str("")}, 1, "", ""},
        {"ircSetMode", {num(0), str("#chan"), str("+m"), str("")}, 0, "", ""},
        {"ircSetMode", {num(6), str("#chan"), str("+m"), str("")}, 0, "", ""},
        {"ircSetMode", {num(-1), str("#chan"), str("+m"), str("")}, 0, "", ""},
        {"ircSetMode", {num(1), str("#chan"), str("+m")}, 0, "", "*** ircSetMode expecting 4 parameters, not 3"},
        {"ircSetMode", {num(1), str("#chan"), str("+m"), str(""), str("")}, 0, "",
         "*** ircSetMode expecting 4 parameters, not 5"},

        {"ircSendRawData", {num(1), str("WHO #chan")}, 1, "WHO #chan", ""},
        {"ircSendRawData", {num(1), str("")}, 1, "", ""},
        {"ircSendRawData", {num(2), str("WHO #chan")}, 1, "", ""},
        {"ircSendRawData", {num(0), str("WHO #chan")}, 0, "", ""},
        {"ircSendRawData", {num(6), str("WHO #chan")}, 0, "", ""},
        {"ircSendRawData", {num(-1), str("WHO #chan")}, 0, "", ""},
        {"ircSendRawData", {num(1)}, 0, "", "*** ircSendRawData expecting 2 parameters, not 1"},
        {"ircSendRawData", {num(1), str("WHO"), str("x")}, 0, "", "*** ircSendRawData expecting 2 parameters, not 3"},

        {"ircGetUserList", {num(1), str("#chan"), array(24), num(24)}, 1, "", "", "@Op +Voice guest"},
        {"ircGetUserList", {num(1), str("#CHAN"), array(24), num(24)}, 1, "", "", "@Op +Voice guest"},
        {"ircGetUserList", {num(1), str("#chan"), array(8), num(5)}, 1, "", "", "@Op "},
        {"ircGetUserList", {num(1), str("#chan"), array(8), num(1)}, 1, "", "", ""},
        {"ircGetUserList", {num(1), str("#chan"), array(8), num(0)}, 1, "", ""},
        {"ircGetUserList", {num(1), str("#chan"), array(8), num(-1)}, 1, "", ""},
        // before its NAMES reply, a channel lists the bot, whose JOIN came first
        {"ircGetUserList", {num(1), str("#empty"), array(8), num(8)}, 1, "", "", "velkbot"},
        {"ircGetUserList", {num(1), str("#nope"), array(8), num(8)}, 1, "", ""},
        {"ircGetUserList", {num(1), str("chan"), array(8), num(8)}, 1, "", ""},
        {"ircGetUserList", {num(1), str(""), array(8), num(8)}, 1, "", ""},
        {"ircGetUserList", {num(2), str("#chan"), array(8), num(8)}, 1, "", ""},
        {"ircGetUserList", {num(0), str("#chan"), array(8), num(8)}, 0, "", ""},
        {"ircGetUserList", {num(6), str("#chan"), array(8), num(8)}, 0, "", ""},
        {"ircGetUserList", {num(-1), str("#chan"), array(8), num(8)}, 0, "", ""},
        {"ircGetUserList", {num(1), str("#chan"), array(8)}, 0, "", "*** ircGetUserList expecting 4 parameters, not 3"},
        {"ircGetUserList", {num(1), str("#chan"), array(8), num(8), num(0)}, 0, "",
         "*** ircGetUserList expecting 4 parameters, not 5"},

        {"ircGetUserLevel", {num(1), str("#chan"), str("op"), array(6)}, 1, "", "GetUserLevel(1, op) = @.\n", "@"},
        {"ircGetUserLevel", {num(1), str("#chan"), str("OP"), array(6)}, 1, "", "GetUserLevel(1, op) = @.\n", "@"},
        {"ircGetUserLevel", {num(1), str("#Chan"), str("vOICE"), array(6)}, 1, "", "GetUserLevel(1, voice) = +.\n", "+"},
        {"ircGetUserLevel", {num(1), str("#chan"), str("guest"), array(6)}, 1, "", "GetUserLevel(1, guest) = -.\n", "-"},
        {"ircGetUserLevel", {num(1), str("#chan"), str("Nobody"), array(6)}, 1, "", "GetUserLevel(1, nobody) = -.\n", "-"},
        {"ircGetUserLevel", {num(1), str("#chan"), str(""), array(6)}, 1, "", "GetUserLevel(1, ) = -.\n", "-"},
        {"ircGetUserLevel", {num(1), str("#empty"), str("OP"), array(6)}, 1, "", "GetUserLevel(2, op) = -.\n", "-"},
        {"ircGetUserLevel", {num(1), str("#nope"), str("OP"), array(6)}, -1, "", "GetUserLevel(-1, OP) = -.\n"},
        {"ircGetUserLevel", {num(1), str(""), str("op"), array(6)}, -1, "", "GetUserLevel(-1, op) = -.\n"},
        {"ircGetUserLevel", {num(2), str("#chan"), str("op"), array(6)}, -1, "", "GetUserLevel(-1, op) = -.\n"},
        {"ircGetUserLevel", {num(0), str("#chan"), str("op"), array(6)}, -1, "", ""},
        {"ircGetUserLevel", {num(6), str("#chan"), str("op"), array(6)}, -1, "", ""},
        {"ircGetUserLevel", {num(-1), str("#chan"), str("op"), array(6)}, -1, "", ""},
        {"ircGetUserLevel", {num(1), str("#chan"), str("op")}, 0, "", "*** ircGetUserLevel expecting 4 parameters, not 3"},
        {"ircGetUserLevel", {num(1), str("#chan"), str("op"), array(6), num(0)}, 0, "",
         "*** ircGetUserLevel expecting 4 parameters, not 5"},

        {"ircPollEvents", {}, 0, "", ""},
    };
    return kCases;
}

TEST_F(Natives, EveryFunctionForEverySlotStateAndArgumentShape) {
    for (const NativeCase& c : cases()) {
        SCOPED_TRACE(describe(c));
        hostRef().clearLog();
        const host::NativeResult result = callFull(c.native, c.args);
        EXPECT_EQ(result.value, c.result);
        EXPECT_EQ(hostRef().log(), c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
        expectSentSinceLastMark(c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent});
        const auto arrays = std::count_if(c.args.begin(), c.args.end(),
                                          [](const host::Arg& a) { return a.kind == host::Arg::Kind::Array; });
        ASSERT_EQ(result.arrays.size(), static_cast<std::size_t>(arrays)) << "the host gave back no array to check";
        for (std::size_t i = 0; i < result.arrays.size(); ++i) {
            const std::vector<cell>& cells = result.arrays[i];
            EXPECT_EQ(cells, c.wrote ? written(c.wrote, cells.size()) : std::vector<cell>(cells.size(), kUntouched));
        }
        ASSERT_TRUE(script().faults().empty()) << ::testing::PrintToString(script().faults());
    }
}

// A parted channel stays in the registry with its nick list until the
// slot is reset.
TEST_F(Natives, APartedChannelIsStillListed) {
    EXPECT_EQ(call("ircPartChan", {num(1), str("#chan")}), 1);
    expectSentSinceLastMark({"PART #chan"});
    host::NativeResult level = callFull("ircGetUserLevel", {num(1), str("#chan"), str("op"), array(4)});
    EXPECT_EQ(level.value, 1);
    EXPECT_EQ(level.text(0), "@");
}

TEST_F(Natives, AJoinedListLongerThanTheWorkBufferIsCutThere) {
    constexpr std::size_t kLongest = 2023;  // the work buffer's characters
    std::string all;
    std::string names;
    for (int i = 0; i < 400; ++i) {
        std::string nick = "n" + std::to_string(1000 + i);
        all += (all.empty() ? "" : " ") + nick;
        names += (names.empty() ? "" : " ") + nick;
        if (i % 50 == 49) {
            server.send(std::string(i == 49 ? ":velkbot!u@h JOIN :#big\r\n" : "") + ":fake.server 353 velkbot = #big :" +
                        names + "\r\n");
            names.clear();
        }
    }
    server.send(":guest!g@h PRIVMSG #big :synced\r\n");
    ASSERT_TRUE(pollUntil(6)) << recorded();
    ASSERT_GT(all.size(), kLongest);

    const std::size_t cells = kLongest + 40;
    host::NativeResult list = callFull("ircGetUserList", {num(1), str("#big"), array(cells), num(static_cast<cell>(cells))});
    EXPECT_EQ(list.value, 1);
    EXPECT_EQ(list.arrays.at(0), written(all.substr(0, kLongest), cells));
}

}  // namespace
