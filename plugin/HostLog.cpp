/*
 * Formats a log line on the stack, or in a heap buffer of the exact size when it is too long, and
 * does nothing while no log function is set.
 */
#include "HostLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

logprintf_t logprintf = nullptr;

void hostLog(const char* format, ...) {
    if (logprintf == nullptr) return;
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so the second pass over a long line needs its own copy.
    va_list again;
    va_copy(again, args);
    char line[512];  // most lines fit; a longer one is formatted again, whole
    const int length = std::vsnprintf(line, sizeof line, format, args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
        logprintf("%s", line);
    } else if (length >= 0) {
        std::vector<char> longLine(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(longLine.data(), longLine.size(), format, again);
        logprintf("%s", longLine.data());
    }
    va_end(again);
    va_end(args);
}

void hostLogText(const char* text) {
    if (logprintf != nullptr) logprintf("%s", text);
}
