// Bad script input: every script function with texts of 0, 1 and 10,000
// characters, slots outside 1 to 5, destination sizes of 0, 1, below 0 and
// beyond the array, and reference arguments at the edges of the script's
// memory. Nothing may be written outside the destination, nothing may
// crash, and the results stay the documented ones.
#include "support/PluginFixture.h"

#include <climits>
#include <string>
#include <vector>

namespace {

using host::Arg;
using host::array;
using host::num;
using host::str;

constexpr cell kGlobalChannel = 256;  // where a global "#chan" sits in the data area
constexpr cell kGlobalArray = 2048;   // a global array in the data area, for destinations
constexpr cell kUnwritten = 0x55555555;
const std::string kNickList = "@op +voice plain velkbot";

// Slot 1 connected to a fake server and joined to #chan with four nicks.
class ScriptInput : public PluginFixture {
protected:
    void SetUp() override {
        PluginFixture::SetUp();
        ASSERT_EQ(connect(server), 1);
        server.send(":velkbot!u@h JOIN :#chan\r\n:irc.example.net 353 velkbot = #chan :" + kNickList + "\r\n");
        ASSERT_TRUE(pollUntil(2)) << recorded();
        ASSERT_EQ(callFull("ircGetUserList", {num(1), str("#chan"), array(64), num(64)}).text(0), kNickList);
        setGlobal(kGlobalChannel, "#chan");
        sentOnSlot1();
    }

    // The lines slot 1 sent since the last call: a marker goes out after
    // them and the server's record is read up to it. The host log is
    // emptied too, so that the next call's log starts empty.
    std::vector<std::string> sentOnSlot1() {
        const std::string marker = "MARKER " + std::to_string(++markers_);
        call("ircSendRawData", {num(1), str(marker)});
        EXPECT_TRUE(server.waitForLine(marker)) << server.dump();
        const std::vector<std::string> all = server.lines();
        std::vector<std::string> since(all.begin() + static_cast<long>(seen_), all.end() - 1);
        seen_ = all.size();
        hostRef().clearLog();
        return since;
    }

    // A text in the script's data area, as a global string variable sits.
    void setGlobal(cell address, const std::string& text) {
        cell* at = nullptr;
        ASSERT_EQ(script().getAddr(address, &at), kAmxErrNone);
        for (std::size_t i = 0; i < text.size(); ++i) at[i] = static_cast<unsigned char>(text[i]);
        at[text.size()] = 0;
    }

    std::vector<cell> memory() {
        cell* first = nullptr;
        script().getAddr(0, &first);
        return std::vector<cell>(first, first + script().memoryBytes() / static_cast<cell>(sizeof(cell)));
    }

    // The script addresses a call wrote to. Every cell but the global
    // channel is first set to a value no text holds; then the same call
    // with slot -1, which has no effect, runs, so that both calls lay their
    // arguments out alike and only the plugin's writes (and the slot cell)
    // differ.
    std::vector<cell> writesOf(const std::string& native, const Args& args, cell* result) {
        cell* first = nullptr;
        script().getAddr(0, &first);
        const std::size_t cells = static_cast<std::size_t>(script().memoryBytes()) / sizeof(cell);
        for (std::size_t i = 0; i < cells; ++i) {
            const bool global = i >= kGlobalChannel / sizeof(cell) && i < kGlobalChannel / sizeof(cell) + 8;
            if (!global) first[i] = kUnwritten;
        }
        Args dry = args;
        dry[0] = num(-1);
        call(native, dry);
        const std::vector<cell> before = memory();
        *result = call(native, args);
        const std::vector<cell> after = memory();
        std::vector<cell> written;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const bool slotCell = before[i] == -1 && after[i] == args[0].number;
            if (before[i] != after[i] && !slotCell) written.push_back(static_cast<cell>(i * sizeof(cell)));
        }
        return written;
    }

    FakeIrcServer server;
    int markers_ = 0;
    std::size_t seen_ = 0;
};

std::vector<cell> cellsFrom(cell first, std::size_t count) {
    std::vector<cell> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(first + static_cast<cell>(i * sizeof(cell)));
    return out;
}

// ---- texts of 0, 1 and 10,000 characters ----------------------------------

struct TextRow {
    const char* native;
    std::vector<Arg> args;
    cell result;
    std::vector<std::string> sent;  // on slot 1
};

// The text argument a row passes at a given length: the letters differ per
// argument, so a line shows which argument went where.
std::string textOf(std::size_t length, char letter) { return std::string(length, letter); }

// A line of a command method, cut as its 528-byte buffer cuts it.
std::string cut(const std::string& line) { return line.substr(0, 525); }

std::vector<TextRow> textRows(std::size_t n) {
    const std::string a = textOf(n, 'a'), b = textOf(n, 'b'), c = textOf(n, 'c');
    auto lineIf = [n](const std::string& line) { return n == 0 ? std::vector<std::string>{} : std::vector<std::string>{cut(line)}; };
    return {
        {"ircSay", {num(1), str(a), str(b)}, 1, lineIf("PRIVMSG " + a + " :" + b)},
        {"ircJoinChan", {num(1), str(a)}, 0, lineIf("JOIN " + a)},
        {"ircPartChan", {num(1), str(a)}, 1, lineIf("PART " + a)},
        {"ircSetMode", {num(1), str(a), str(b), str(c)}, 1, lineIf("MODE " + a + " " + b + " " + c)},
        {"ircSetMode", {num(1), str("#chan"), str("+m"), str(c)}, 1,
         {n == 0 ? "MODE #chan +m" : cut("MODE #chan +m " + c)}},
        {"ircSendRawData", {num(1), str(a)}, 1, lineIf(a)},
        {"ircGetUserList", {num(1), str(a), array(8), num(8)}, 1, {}},
        {"ircGetUserLevel", {num(1), str(a), str(b), array(4)}, -1, {}},
        {"ircGetUserLevel", {num(1), str("#chan"), str(b), array(4)}, 1, {}},
        {"ircPollEvents", {}, 0, {}},
    };
}

TEST_F(ScriptInput, TextsOfNoneOneAndTenThousandCharacters) {
    for (std::size_t n : {0u, 1u, 10000u}) {
        for (const TextRow& row : textRows(n)) {
            SCOPED_TRACE(std::string(row.native) + " with texts of " + std::to_string(n));
            const host::NativeResult result = callFull(row.native, row.args);
            EXPECT_EQ(result.value, row.result);
            EXPECT_EQ(sentOnSlot1(), row.sent);
            if (std::string(row.native) == "ircGetUserList") {
                EXPECT_EQ(result.arrays[0], std::vector<cell>(8, 0x7F7F7F7F));
            }
            if (std::string(row.native) == "ircGetUserLevel" && row.result == 1) {
                EXPECT_EQ(result.text(0), "-");
            }
        }
    }
    // the host log shows a long channel whole, without its key
    EXPECT_EQ(call("ircJoinChan", {num(1), str(std::string(10000, 'j') + " key")}), 0);
    EXPECT_EQ(hostRef().log(), std::vector<std::string>{"Joining " + std::string(10000, 'j') + "..."});
    EXPECT_EQ(sentOnSlot1(), std::vector<std::string>{cut("JOIN " + std::string(10000, 'j') + " key")});
    EXPECT_TRUE(script().faults().empty()) << ::testing::PrintToString(script().faults());
}

TEST_F(ScriptInput, ConnectWithNoOneAndTenThousandCharacters) {
    FakeIrcServer second;
    // no server or no nick: nothing is connected; nothing is looked up either
    EXPECT_EQ(call("ircConnect", {str(""), num(second.port()), str("n")}), 0);
    EXPECT_EQ(call("ircConnect", {str("127.0.0.1"), num(second.port()), str("")}), 0);
    EXPECT_EQ(second.clientCount(), 0u);
    EXPECT_EQ(call("ircConnect", {str("127.0.0.1"), num(second.port()), str("n")}), 2);
    ASSERT_TRUE(second.waitForLine("USER n * 0 :Corvane", 0)) << second.dump();
    const std::string nick(10000, 'n');
    EXPECT_EQ(call("ircConnect", {str("127.0.0.1"), num(second.port()), str(nick)}), 3);
    ASSERT_TRUE(second.waitForLines(2, 1)) << second.dump();
    EXPECT_EQ(second.lines(1).at(0), cut("NICK " + nick));
    EXPECT_EQ(second.lines(1).at(1), cut("USER " + nick + " * 0 :Corvane"));
    EXPECT_EQ(call("ircDisconnect", {num(3)}), 1);
    EXPECT_EQ(call("ircDisconnect", {num(2)}), 1);
}

// ---- slots outside 1 to 5 ----------------------------------------------------

TEST_F(ScriptInput, SlotsOutsideOneToFiveDoNothingAndLogNothing) {
    struct Row {
        const char* native;
        std::vector<Arg> rest;  // the arguments after the slot
        cell result;
    };
    const Row kRows[] = {
        {"ircDisconnect", {}, 0},
        {"ircSay", {str("#chan"), str("hi")}, 0},
        {"ircJoinChan", {str("#new")}, 0},
        {"ircPartChan", {str("#chan")}, 0},
        {"ircSetMode", {str("#chan"), str("+o"), str("op")}, 0},
        {"ircSendRawData", {str("PRIVMSG #chan :raw")}, 0},
        {"ircGetUserList", {str("#chan"), array(32), num(32)}, 0},
        {"ircGetUserLevel", {str("#chan"), str("op"), array(4)}, -1},
    };
    for (const Row& row : kRows) {
        for (cell slot : {-1, 0, 6, INT_MAX, INT_MIN}) {
            SCOPED_TRACE(std::string(row.native) + " on slot " + std::to_string(slot));
            Args args{num(slot)};
            args.insert(args.end(), row.rest.begin(), row.rest.end());
            const host::NativeResult result = callFull(row.native, args);
            EXPECT_EQ(result.value, row.result);
            EXPECT_EQ(hostRef().log(), std::vector<std::string>{});
            for (const std::vector<cell>& cells : result.arrays) EXPECT_EQ(cells, std::vector<cell>(cells.size(), 0x7F7F7F7F));
            EXPECT_EQ(sentOnSlot1(), std::vector<std::string>{});
        }
    }
    // slot 1 is still connected and its registry intact
    EXPECT_EQ(callFull("ircGetUserList", {num(1), str("#chan"), array(32), num(32)}).text(0), kNickList);
    EXPECT_TRUE(script().faults().empty()) << ::testing::PrintToString(script().faults());
}

TEST_F(ScriptInput, ASlotThatIsNotConnectedSendsNothingAnywhere) {
    EXPECT_EQ(call("ircSay", {num(2), str("#chan"), str("hi")}), 1);
    EXPECT_EQ(call("ircJoinChan", {num(2), str("#chan")}), 0);
    EXPECT_EQ(call("ircPartChan", {num(2), str("#chan")}), 1);
    EXPECT_EQ(call("ircSetMode", {num(2), str("#chan"), str("+o"), str("op")}), 1);
    EXPECT_EQ(call("ircSendRawData", {num(2), str("QUIT")}), 1);
    const host::NativeResult list = callFull("ircGetUserList", {num(2), str("#chan"), array(8), num(8)});
    EXPECT_EQ(list.value, 1);
    EXPECT_EQ(list.arrays[0], std::vector<cell>(8, 0x7F7F7F7F));
    EXPECT_EQ(call("ircGetUserLevel", {num(2), str("#chan"), str("op"), array(4)}), -1);
    EXPECT_EQ(call("ircDisconnect", {num(2)}), 0);
    EXPECT_EQ(hostRef().log(), (std::vector<std::string>{"Joining #chan...", "GetUserLevel(-1, op) = -.\n"}));
    EXPECT_EQ(sentOnSlot1(), std::vector<std::string>{});
}

// ---- destination sizes ---------------------------------------------------

TEST_F(ScriptInput, UserListWritesAtMostTheSizeAndNeverMoreThanTheText) {
    struct Row {
        cell size;
        std::size_t arrayCells;
        std::string text;   // "" with written false: untouched
        bool written;
    };
    const std::size_t n = kNickList.size();  // 24: the text needs 25 cells
    const Row kRows[] = {
        {0, 32, "", false},
        {-1, 32, "", false},
        {INT_MIN, 32, "", false},
        {1, 32, "", true},
        {5, 32, "@op ", true},
        {static_cast<cell>(n), 32, kNickList.substr(0, n - 1), true},
        {static_cast<cell>(n + 1), 32, kNickList, true},
        {32, 32, kNickList, true},
        {100, 32, kNickList, true},  // beyond the array, but the text fits it
        {INT_MAX, 32, kNickList, true},
        {static_cast<cell>(n + 1), n + 1, kNickList, true},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE("size " + std::to_string(row.size) + ", array of " + std::to_string(row.arrayCells));
        const host::NativeResult result =
            callFull("ircGetUserList", {num(1), str("#chan"), array(row.arrayCells), num(row.size)});
        EXPECT_EQ(result.value, 1);
        std::vector<cell> wanted(row.arrayCells, 0x7F7F7F7F);
        if (row.written) {
            for (std::size_t i = 0; i < row.text.size(); ++i) wanted[i] = static_cast<unsigned char>(row.text[i]);
            wanted[row.text.size()] = 0;
        }
        EXPECT_EQ(result.arrays[0], wanted);
    }
    EXPECT_TRUE(script().faults().empty()) << ::testing::PrintToString(script().faults());
}

// A size beyond an array too small for the text is the script's own error:
// the plugin writes the text and its 0, which then run over the array's
// end (the model sees its canaries hit), but never a cell more, and
// nothing at all when they would run past the end of the script's memory.
// The model lays the arrays at the top of its memory, under the channel.
TEST_F(ScriptInput, ASizeBeyondASmallArrayWritesOnlyTheTextAndItsZero) {
    struct Row {
        std::size_t cells;
        bool overrun;    // the text and its 0 run over the array
        bool untouched;  // nothing is written
    };
    const Row kRows[] = {{1, false, true}, {8, false, true}, {16, true, false}, {24, true, false},
                         {25, false, false}, {32, false, false}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.cells);
        host::Script& other = hostRef().loadScript();
        const host::NativeResult result = other.call("ircGetUserList", {num(1), str("#chan"), array(row.cells), num(1000)});
        EXPECT_EQ(result.value, 1);
        EXPECT_EQ(!other.faults().empty(), row.overrun) << ::testing::PrintToString(other.faults());
        if (row.untouched) {
            EXPECT_EQ(result.arrays[0], std::vector<cell>(row.cells, 0x7F7F7F7F));
        } else if (!row.overrun) {
            EXPECT_EQ(result.text(0), kNickList);
        }
    }
    // the cells written are the text and its 0, whatever the size says
    cell result = 0;
    const Args args{num(1), num(kGlobalChannel), num(kGlobalArray), num(1000)};
    EXPECT_EQ(writesOf("ircGetUserList", args, &result), cellsFrom(kGlobalArray, kNickList.size() + 1));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(script().text(kGlobalArray), kNickList);
}

TEST_F(ScriptInput, UserLevelWritesTheLevelAndItsZeroOnly) {
    cell result = 0;
    EXPECT_EQ(writesOf("ircGetUserLevel", {num(1), num(kGlobalChannel), str("op"), num(kGlobalArray)}, &result),
              cellsFrom(kGlobalArray, 2));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(script().text(kGlobalArray), "@");
}

// ---- references at the edges of the script's memory ------------------------

TEST_F(ScriptInput, DestinationsAtTheEdgesOfScriptMemory) {
    const cell end = script().memoryBytes();
    const cell last = end - 4;
    const std::size_t listCells = kNickList.size() + 1;
    struct Row {
        const char* what;
        cell destination;
        cell size;
        std::vector<cell> written;
    };
    const std::vector<Row> rows = {
        {"the last cell, size 1", last, 1, {last}},
        {"the last cell, a text that does not fit", last, 100, {}},
        {"exactly room for the text before the end", end - static_cast<cell>(listCells * 4), 100,
         cellsFrom(end - static_cast<cell>(listCells * 4), listCells)},
        {"one cell short of room before the end", end - static_cast<cell>((listCells - 1) * 4), 100, {}},
        {"one past the end", end, 8, {}},
        {"far past the end", end + 4096, 8, {}},
        {"negative", -4, 8, {}},
        {"the lowest cell value", INT_MIN, 8, {}},
        {"the highest aligned cell value", INT_MAX - 3, 8, {}},
        {"unaligned at the start", 2, 8, {}},
        {"unaligned at the end", end - 2, 1, {}},
        {"the first cell, size 1", 0, 1, {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        cell result = 0;
        EXPECT_EQ(writesOf("ircGetUserList", {num(1), num(kGlobalChannel), num(row.destination), num(row.size)}, &result),
                  row.written);
        EXPECT_EQ(result, 1);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("level: ") + row.what);
        cell result = 0;
        // the level "@" needs two cells
        const bool fits = row.destination >= 0 && row.destination % 4 == 0 && row.destination <= end - 8;
        EXPECT_EQ(writesOf("ircGetUserLevel", {num(1), num(kGlobalChannel), str("op"), num(row.destination)}, &result),
                  fits ? cellsFrom(row.destination, 2) : std::vector<cell>{});
        EXPECT_EQ(result, 1);
    }
    EXPECT_TRUE(script().faults().empty()) << ::testing::PrintToString(script().faults());
}

TEST_F(ScriptInput, TextArgumentsAtTheEdgesOfScriptMemoryWriteNothing) {
    const cell end = script().memoryBytes();
    for (cell address : {end - 4, end, end + 4, -4, -1, 2, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(address);
        cell result = 0;
        const struct {
            const char* native;
            Args args;
        } kCalls[] = {
            {"ircSay", {num(1), num(address), num(address)}},
            {"ircJoinChan", {num(1), num(address)}},
            {"ircPartChan", {num(1), num(address)}},
            {"ircSetMode", {num(1), num(address), num(address), num(address)}},
            {"ircSendRawData", {num(1), num(address)}},
            {"ircGetUserList", {num(1), num(address), num(kGlobalArray), num(64)}},
            {"ircGetUserLevel", {num(1), num(address), num(address), num(kGlobalArray)}},
        };
        for (const auto& c : kCalls) {
            SCOPED_TRACE(c.native);
            EXPECT_EQ(writesOf(c.native, c.args, &result), std::vector<cell>{});
        }
        // an address outside the memory is no text: nothing is sent for it
        const std::vector<std::string> sent = sentOnSlot1();
        if (address < 0 || address >= end || address % 4 != 0) {
            EXPECT_EQ(sent, std::vector<std::string>{});
        }
    }
    EXPECT_TRUE(script().faults().empty()) << ::testing::PrintToString(script().faults());
}

}  // namespace
