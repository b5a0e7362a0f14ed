#include "HostLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

logprintf_t logprintf = nullptr;

void hostLog(const char* format, ...) {
    if (logprintf == nullptr) return;
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length >= 0) {
        std::vector<char> text(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        logprintf("%s", text.data());
    }
    va_end(args);
}
