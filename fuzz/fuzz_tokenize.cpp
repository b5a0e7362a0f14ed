// fuzz_tokenize: tokenize with an arbitrary text and delimiter set, checked
// against the rule by a reference written differently: the text is cut
// into its words and runs first, and each run then gives the empty fields
// the rule assigns to it by where it stands.
//
// Input: byte 0 modulo 5 is the number k of delimiter bytes that follow
// (0 to 4); the rest is the text.
#include "irc/tokenize.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Segment {
    bool run;           // a stretch of delimiters, else a word
    std::string bytes;  // the stretch itself
};

std::vector<Segment> segments(const std::string& text, const std::string& delimiters) {
    std::vector<Segment> out;
    for (char c : text) {
        const bool isDelimiter = delimiters.find(c) != std::string::npos;
        if (out.empty() || out.back().run != isDelimiter) out.push_back({isDelimiter, {}});
        out.back().bytes += c;
    }
    return out;
}

std::vector<std::string> reference(const std::string& text, const std::string& delimiters) {
    const std::vector<Segment> parts = segments(text, delimiters);
    std::vector<std::string> fields;
    if (parts.empty()) return fields;
    if (parts.size() == 1 && parts[0].run) return std::vector<std::string>(parts[0].bytes.size() + 1);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t length = parts[i].bytes.size();
        if (!parts[i].run) {
            fields.push_back(parts[i].bytes);
        } else if (i == 0 || length >= 2) {  // before the first word: n; elsewhere: k >= 2 gives k
            fields.resize(fields.size() + length);
        }
    }
    return fields;
}

std::string shown(const std::vector<std::string>& fields) {
    std::string out;
    for (const std::string& field : fields) {
        out += "[";
        for (unsigned char c : field) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, (c >= 0x20 && c < 0x7F) ? "%c" : "\\x%02x", c);
            out += escaped;
        }
        out += "]";
    }
    return out;
}

[[noreturn]] void fail(const char* what, const std::vector<std::string>& got, const std::vector<std::string>& wanted) {
    std::fprintf(stderr, "tokenize: %s\n  got    %s\n  wanted %s\n", what, shown(got).c_str(), shown(wanted).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t k = std::min<std::size_t>(data[0] % 5, size - 1);
    const std::string delimiters(reinterpret_cast<const char*>(data) + 1, k);
    const std::string text(reinterpret_cast<const char*>(data) + 1 + k, size - 1 - k);

    const std::vector<std::string> fields = tokenize(text, delimiters);
    const std::vector<std::string> wanted = reference(text, delimiters);
    if (fields != wanted) fail("fields differ from the rule", fields, wanted);

    // The properties the rule implies, checked on the result alone.
    std::string words;
    std::string kept;
    for (char c : text) {
        if (delimiters.find(c) == std::string::npos) kept += c;
    }
    for (const std::string& field : fields) {
        if (field.find_first_of(delimiters) != std::string::npos) fail("a field holds a delimiter", fields, wanted);
        words += field;
    }
    if (words != kept) fail("the fields together are not the text without its delimiters", fields, wanted);
    return 0;
}
