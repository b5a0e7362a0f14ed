// Trace: the developer traces on the process's standard output. Any
// thread: a trace is one buffered write, which stdio locks, so the traces
// of two threads never mix within a line.
//
// The texts of the traces are fixed: operators' logs, the README and the
// tests read them ("PARSING CMD 001"), so a trace keeps its words and its
// line ends. Nothing is parsed as a format: the pieces are written as they
// are, end to end, a null text as "(null)"; a number goes in as the text
// std::to_string makes of it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

struct TraceText {
    const char* data;
    std::size_t size;
};

// inline, so that a literal's length is known when the call is compiled
inline TraceText traceText(const char* text) {
    if (text == nullptr) text = "(null)";
    return {text, std::strlen(text)};
}
inline TraceText traceText(const std::string& text) { return {text.data(), text.size()}; }

// Writes the pieces as one line of output (or part of one: a trace ends
// its line only when its last piece says so).
void writeTrace(const TraceText* pieces, std::size_t count);

template <typename... Texts>
void trace(const Texts&... texts) {
    const TraceText pieces[] = {traceText(texts)...};
    writeTrace(pieces, sizeof...(Texts));
}
