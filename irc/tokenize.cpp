/*
 * Walks the text from word to word and turns the delimiter runs around them into empty fields.
 */
#include "tokenize.h"

std::vector<std::string> tokenize(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> fields;
    if (text.empty()) return fields;
    std::size_t start = text.find_first_not_of(delimiters);
    if (start == std::string::npos) {
        fields.resize(text.size() + 1);
        return fields;
    }
    fields.resize(start);
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of(delimiters, start);
        // Without a further delimiter end is npos, and substr stops at the text's end.
        fields.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = text.find_first_not_of(delimiters, end);
        const std::size_t run = (start == std::string::npos ? text.size() : start) - end;
        // For "a,,b" end is 1 and start 3: run is 2, so two empty fields.
        if (run >= 2) fields.resize(fields.size() + run);
    }
    return fields;
}
