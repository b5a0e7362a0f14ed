/*
 * Cuts a line into words in one pass, where inQuotes turns blanks into ordinary characters and
 * inWord records that a word has begun, even an empty one.
 */
#include "CommandLine.h"

namespace console {

bool splitWords(const std::string& line, std::vector<Word>& words, std::string& error) {
    words.clear();
    Word word;
    bool inWord = false;
    bool inQuotes = false;
    std::size_t quoteColumn = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!inQuotes && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(word);
            word = Word();
            inWord = false;
            continue;
        }
        // Set before the quote test, so "" alone still gives a word.
        inWord = true;
        if (c == '"') {
            inQuotes = !inQuotes;
            word.quoted = true;
            // Counted from 1. A closing quote sets it too, but it is read only while a quote is
            // open.
            quoteColumn = i + 1;
        } else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
            word.text += line[++i];
        } else {
            word.text += c;
        }
    }
    if (inQuotes) {
        error = "unbalanced quotes: the quote at column " + std::to_string(quoteColumn) + " is never closed";
        words.clear();
        return false;
    }
    if (inWord) words.push_back(word);
    return true;
}

}  // namespace console
