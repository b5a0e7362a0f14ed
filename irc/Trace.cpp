/*
 * Joins a trace's pieces and hands them to stdout in one fwrite, and sends out what a TraceBuffer
 * collected.
 */
#include "Trace.h"

#include <cstdio>

void writeTrace(const TraceText* pieces, std::size_t count) {
    char line[512];
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) length += pieces[i].size;
    // a trace this long (raw data a script sent) is rare: it goes through the heap
    std::string longLine;
    char* to = line;
    // Exactly 512 bytes still fit the stack array; 513 go to longLine.
    if (length > sizeof line) {
        longLine.resize(length);
        to = &longLine[0];
    }
    char* at = to;
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(at, pieces[i].data, pieces[i].size);
        at += pieces[i].size;
    }
    std::fwrite(to, 1, length, stdout);
}

void TraceBuffer::addAside(const TraceText* pieces, std::size_t count) {
    // The collected traces go first, so the output keeps the order of the add calls.
    writeCollected();
    writeTrace(pieces, count);
}

void TraceBuffer::writeCollected() {
    if (length_ != 0) std::fwrite(text_, 1, length_, stdout);
    length_ = 0;
}

void TraceBuffer::close() {
    open_ = false;
    writeCollected();
}
