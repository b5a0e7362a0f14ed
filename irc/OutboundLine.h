// OutboundLine: one IRC line built whole before it goes to the socket in a
// single send. Arguments lose their CR and LF bytes, so one line can never
// become two; a line longer than its buffer is cut so that it still ends
// with CR LF inside the buffer. Local to the method that sends it.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

class OutboundLine {
public:
    static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

    // bufferSize counts the line, its CR LF and the terminating NUL.
    explicit OutboundLine(std::size_t bufferSize);

    OutboundLine& text(const char* fixed);      // inserted unchanged
    OutboundLine& arg(const char* argument);    // CR and LF removed; null adds nothing
    // True while every byte put in is in the line: no argument lost a CR
    // or LF and nothing was cut. For a line that is wrong unless whole:
    // one that names a nick or echoes a text back would name another.
    bool intact() const { return intact_; }
    // Appends CR LF and gives the finished line; a temporary gives it by
    // value, so a reference to it never outlives the buffer.
    const std::string& finish() &;
    std::string finish() &&;

private:
    void put(char c);

    std::string line_;
    std::size_t limit_;  // characters before the CR LF
    bool intact_ = true;
};
