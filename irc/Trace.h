// Trace: the developer traces on the process's standard output. Any
// thread: a trace is one buffered write, which stdio locks, so the traces
// of two threads never mix within a line.
//
// The texts of the traces are fixed: operators' logs, the README and the
// tests read them ("PARSING CMD 001"), so a trace keeps its words and its
// line ends. Nothing is parsed as a format: the pieces are written as they
// are, text pieces whole (null as "(null)") and numbers in decimal.
// VELKIRC_TRACE=0 in the environment, read once, turns every trace off.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

class TracePiece {
public:
    // inline, so that a literal's length is known when the call is compiled
    TracePiece(const char* text) : text_(text != nullptr ? text : "(null)"), length_(std::strlen(text_)) {}
    TracePiece(const std::string& text) : text_(text.data()), length_(text.size()) {}
    TracePiece(long long number);

    // A number's text is the last size() bytes of digits_, so a copy keeps it.
    const char* data() const { return text_ != nullptr ? text_ : digits_ + (sizeof digits_ - length_); }
    std::size_t size() const { return length_; }

private:
    char digits_[24];
    const char* text_ = nullptr;  // null for a number
    std::size_t length_ = 0;
};

void trace(std::initializer_list<TracePiece> pieces);
