// tokenize: runs of delimiters, where they stand and how long they are.
#include "irc/tokenize.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

struct SplitCase {
    std::string text;
    std::string delimiters;
    Fields fields;
};

// D is the record separator 0x01; "" is an empty field.
const std::string D = "\x01";

const SplitCase kCases[] = {
    {"", D, {}},
    {"ab", D, {"ab"}},
    {"ab" + D + "cd", D, {"ab", "cd"}},
    {"ab" + D + D + "cd", D, {"ab", "", "", "cd"}},
    {"ab" + D + D + D + "cd", D, {"ab", "", "", "", "cd"}},
    {D + "ab", D, {"", "ab"}},
    {D + D + "ab", D, {"", "", "ab"}},
    {"ab" + D, D, {"ab"}},
    {"ab" + D + D, D, {"ab", "", ""}},
    {D, D, {"", ""}},
    {D + D + D, D, {"", "", "", ""}},
    {D + "ab" + D + D + "cd" + D, D, {"", "ab", "", "", "cd"}},
    {"a" + D + "b" + D + "c" + D + "d" + D + "e" + D + "f", D, {"a", "b", "c", "d", "e", "f"}},
    // A set of two: every byte of a mixed run counts.
    {"ab, cd", ", ", {"ab", "", "", "cd"}},
    {"ab,cd ef", ", ", {"ab", "cd", "ef"}},
    {" ,ab", ", ", {"", "", "ab"}},
    {"ab ,", ", ", {"ab", "", ""}},
    {", ", ", ", {"", "", ""}},
    // The order and repetition of the set's bytes do not matter.
    {"ab, cd", " ,, ", {"ab", "", "", "cd"}},
    // No delimiters at all.
    {"", "", {}},
    {"ab" + D + "cd", "", {"ab" + D + "cd"}},
    {"", ", ", {}},
    // A space set, as the MODE parameters are split.
    {"#chan +o bob", " ", {"#chan", "+o", "bob"}},
};

std::string shown(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\x01' ? std::string("<D>") : std::string(1, c);
    return out;
}

TEST(Tokenize, RunsOfDelimitersGiveTheirEmptyFields) {
    for (const SplitCase& c : kCases) {
        SCOPED_TRACE("text '" + shown(c.text) + "' delimiters '" + shown(c.delimiters) + "'");
        EXPECT_EQ(tokenize(c.text, c.delimiters), c.fields);
    }
}

// Random texts over words and two delimiters: no field holds a delimiter,
// and the non-empty fields are the words of the text in order.
TEST(Tokenize, FieldsAreTheWordsAndNeverHoldADelimiter) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string alphabet = std::string("ab,") + D;
    const std::string delimiters = "," + D;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const std::size_t length = random() % 12;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        Fields words;
        std::string word;
        for (char c : text + ",") {
            if (delimiters.find(c) == std::string::npos) {
                word += c;
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
        Fields nonEmpty;
        for (const std::string& field : tokenize(text, delimiters)) {
            EXPECT_EQ(field.find_first_of(delimiters), std::string::npos) << shown(text);
            if (!field.empty()) nonEmpty.push_back(field);
        }
        ASSERT_EQ(nonEmpty, words) << shown(text);
    }
}

}  // namespace
