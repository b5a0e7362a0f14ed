// OutboundLine: one line, whole, never two, never past its buffer.
#include "irc/OutboundLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The same bytes take two routes: text() keeps CR and LF, arg() drops each one, so
// "one\r\nQUIT\rtwo\n" comes out as "oneQUITtwo". A null argument adds nothing, and an argument of
// line breaks alone leaves just the closing CR LF.
TEST(OutboundLine, ArgumentsLoseCrAndLfFixedTextStaysAsItIs) {
    OutboundLine line(528);
    line.text("PRIVMSG ").arg("#c\r\n").text(" :").arg("one\r\nQUIT\rtwo\n").arg(nullptr);
    EXPECT_EQ(line.finish(), "PRIVMSG #c :oneQUITtwo\r\n");
    EXPECT_EQ(OutboundLine(528).text("A\r\nB").finish(), "A\r\nB\r\n");
    EXPECT_EQ(OutboundLine(528).arg("\r\n\r\n").finish(), "\r\n");
}

// Each row: the buffer (NUL included), the characters put in, the line's
// length with its CR LF.
TEST(OutboundLine, ALineTooLongForItsBufferIsCutAndStillEndsWithCrLf) {
    // CR LF and the NUL take three bytes of the buffer. With 528 there is room for 525 characters,
    // so putting 526 in gives 525 + 2 = 527; a buffer of 4 keeps one character.
    struct CutCase { std::size_t buffer; std::size_t put; std::size_t length; };
    const CutCase kCases[] = {
        {528, 524, 526}, {528, 525, 527}, {528, 526, 527}, {528, 600, 527},
        {1024, 5000, 1023}, {4, 2, 3},
    };
    for (const CutCase& c : kCases) {
        SCOPED_TRACE("buffer " + std::to_string(c.buffer) + ", " + std::to_string(c.put) + " characters");
        OutboundLine line(c.buffer);
        // Splitting the characters between fixed text and argument lets the cut fall in the
        // argument.
        const std::string half(c.put / 2, 'x');
        const std::string& whole = line.text(half.c_str()).arg((std::string(c.put - half.size(), 'y') + "\r\n").c_str()).finish();
        EXPECT_EQ(whole.size(), c.length);
        EXPECT_LT(whole.size(), c.buffer);
        EXPECT_EQ(whole.substr(whole.size() - 2), "\r\n");
        // The argument carried its own CR LF, so the first CR being the closing one shows that no
        // other survived.
        EXPECT_EQ(whole.find('\r'), whole.size() - 2);
    }
}

// Each row: the buffer (NUL included), the fixed text, the argument, and
// whether every byte put in is in the line.
TEST(OutboundLine, IsIntactOnlyWhileNoByteWasCutOrRemoved) {
    // "MODE " is 5 characters: 520 more make 525 and fit, 521 are cut.
    struct IntactCase { const char* what; std::size_t buffer; std::string fixed; std::string argument; bool intact; };
    const IntactCase kCases[] = {
        {"a short line", 528, "MODE ", "velkbot", true},
        {"525 characters, the most that fit", 528, "MODE ", std::string(520, 'n'), true},
        {"526 characters, cut", 528, "MODE ", std::string(521, 'n'), false},
        {"fixed text alone cut", 8, "NOTICE x", "", false},
        {"an argument that loses a CR", 528, "MODE ", "vel\rkbot", false},
        {"an argument that loses an LF", 528, "MODE ", "vel\nkbot", false},
        {"CR LF in fixed text stays", 528, "A\r\nB", "", true},
    };
    for (const IntactCase& c : kCases) {
        SCOPED_TRACE(c.what);
        OutboundLine line(c.buffer);
        // The null argument must leave intact() as it was.
        line.text(c.fixed.c_str()).arg(c.argument.c_str()).arg(nullptr);
        EXPECT_EQ(line.intact(), c.intact);
    }
}

TEST(OutboundLine, RemovedBytesDoNotCountAgainstTheBuffer) {
    const std::string text = std::string(525, 'x');
    std::string withBreaks;
    // A CR LF before each character makes 1575 bytes, of which 525 count.
    for (char c : text) withBreaks += std::string("\r\n") + c;
    EXPECT_EQ(OutboundLine(528).arg(withBreaks.c_str()).finish(), text + "\r\n");
}

TEST(OutboundLine, AnUnboundedLineKeepsEveryByte) {
    const std::string channel = "#" + std::string(100000, 'c');
    EXPECT_EQ(OutboundLine(OutboundLine::kUnbounded).text("NAMES ").arg(channel.c_str()).finish(),
              "NAMES " + channel + "\r\n");
}

}  // namespace
