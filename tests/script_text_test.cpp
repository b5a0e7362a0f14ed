// Script strings read out of script memory (host/ScriptText.h), as the
// hosts' amx_StrLen and amx_GetString do: unpacked and packed strings,
// strings that run to the end of memory, destinations too small.
#include "host/ScriptText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A packed string as the compiler lays out !"text": four characters a
// cell, the first in the highest byte, a 0 byte after the last.
std::vector<cell> packed(const std::string& text) {
    std::vector<cell> cells(text.size() / sizeof(cell) + 1, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned shift = 8 * (sizeof(cell) - 1 - i % sizeof(cell));
        cells[i / sizeof(cell)] = static_cast<cell>(static_cast<ucell>(cells[i / sizeof(cell)]) |
                                                    (static_cast<ucell>(static_cast<unsigned char>(text[i])) << shift));
    }
    return cells;
}

std::vector<cell> unpacked(const std::string& text, bool terminated = true) {
    std::vector<cell> cells;
    for (unsigned char c : text) cells.push_back(c);
    if (terminated) cells.push_back(0);
    return cells;
}

struct TextCase {
    const char* what;
    std::vector<cell> memory;  // all the memory there is from the string on
    std::size_t size;          // the destination's bytes
    std::string expected;      // what the destination holds afterwards
    std::size_t length;        // what the length says
};

TEST(ScriptText, ReadsUnpackedAndPackedStringsWithinMemoryAndDestination) {
    const TextCase cases[] = {
        {"unpacked", unpacked("#chan"), 64, "#chan", 5},
        {"empty unpacked", unpacked(""), 64, "", 0},
        {"unpacked, destination one short", unpacked("#chan"), 5, "#cha", 5},
        {"unpacked to the end of memory", unpacked("#chan", false), 64, "#chan", 5},
        {"packed, last cell partly used", packed("#packed-text"), 64, "#packed-text", 12},
        {"packed, four characters exactly", packed("abcd"), 64, "abcd", 4},
        {"packed, destination one short", packed("abcdefg"), 5, "abcd", 7},
        {"packed to the end of memory", {static_cast<cell>(0x61626364)}, 64, "abcd", 4},
        {"bytes above 127", unpacked("\xE9t\xE9"), 64, "\xE9t\xE9", 3},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::scriptTextLength(c.memory.data(), c.memory.size()), c.length);
        std::vector<char> dest(c.size + 1, '\x7F');  // one guard byte after the destination
        host::scriptTextCopy(dest.data(), c.memory.data(), c.memory.size(), c.size);
        EXPECT_EQ(std::string(dest.data()), c.expected);
        EXPECT_EQ(dest[c.size], '\x7F') << "written past the destination";
    }
}

TEST(ScriptText, SizeZeroWritesNothing) {
    const std::vector<cell> memory = unpacked("x");
    char dest = '\x7F';
    host::scriptTextCopy(&dest, memory.data(), memory.size(), 0);
    EXPECT_EQ(dest, '\x7F');
}

}  // namespace
