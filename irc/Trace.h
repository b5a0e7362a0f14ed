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

// TraceBuffer: the traces of one received chunk, which go out together as
// one write when the chunk is parsed, so that a chunk of many lines costs
// one stdio call and not one per line. A trace that does not fit behind the
// ones collected sends them first; one longer than the whole buffer goes
// out alone: a trace is never cut. While it is closed, add writes at once,
// as trace does. Threads: its owner's lock guards it (an IRC's connection
// lock).
class TraceBuffer {
public:
    void open() { open_ = true; }
    // Writes what was collected and closes.
    void close();

    // inline, so that the copies of literals are a few moves
    template <typename... Texts>
    void add(const Texts&... texts) {
        const TraceText pieces[] = {traceText(texts)...};
        std::size_t length = 0;
        for (const TraceText& piece : pieces) length += piece.size;
        if (!open_ || length > sizeof text_ - length_) {
            addAside(pieces, sizeof...(Texts));
            return;
        }
        for (const TraceText& piece : pieces) {
            std::memcpy(text_ + length_, piece.data, piece.size);
            length_ += piece.size;
        }
    }

private:
    // A trace that does not fit behind the collected ones, or any while closed.
    void addAside(const TraceText* pieces, std::size_t count);
    void writeCollected();

    char text_[8192];         // the traces collected since open, end to end
    std::size_t length_ = 0;  // of text_
    bool open_ = false;
};
