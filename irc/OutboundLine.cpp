/*
 * Builds one line through put, which stops storing at the limit so that finish has room for CR LF,
 * and each finish call appends another pair.
 */
#include "OutboundLine.h"

#include <string>

// A 512-byte buffer leaves 509 characters after CR, LF and NUL; three bytes or fewer leave none.
OutboundLine::OutboundLine(std::size_t bufferSize)
    : limit_(bufferSize == kUnbounded ? kUnbounded : (bufferSize > 3 ? bufferSize - 3 : 0)) {}

void OutboundLine::put(char c) {
    if (line_.size() < limit_) {
        line_.push_back(c);
    } else {
        intact_ = false;
    }
}

OutboundLine& OutboundLine::text(const char* fixed) {
    for (const char* p = fixed; *p != '\0'; ++p) put(*p);
    return *this;
}

OutboundLine& OutboundLine::arg(const char* argument) {
    if (argument == nullptr) return *this;
    for (const char* p = argument; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n') {
            put(*p);
        } else {
            intact_ = false;
        }
    }
    return *this;
}

const std::string& OutboundLine::finish() & {
    line_ += "\r\n";
    return line_;
}

std::string OutboundLine::finish() && {
    line_ += "\r\n";
    return std::move(line_);
}
