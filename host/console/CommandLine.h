// CommandLine: splits one typed console line into words. Words are
// separated by spaces or tabs; double quotes make one word of a text with
// spaces (or of an empty text); \" and \\ stand for a quote and a
// backslash, in quotes and outside them; any other backslash is kept as it
// is, so nicks such as a\b need no escaping. Parts written next to each
// other form one word: ab"c d" is the word "abc d".
// Threads: any; no state.
#pragma once

#include <string>
#include <vector>

namespace console {

struct Word {
    std::string text;
    bool quoted = false;  // some part of it was in quotes: it is a text, never a number
};

// False, with a message in error, for a quote that is never closed.
bool splitWords(const std::string& line, std::vector<Word>& words, std::string& error);

}  // namespace console
