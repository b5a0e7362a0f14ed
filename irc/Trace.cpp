#include "Trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool tracesOn() {
    const char* setting = std::getenv("VELKIRC_TRACE");
    return setting == nullptr || std::strcmp(setting, "0") != 0;
}

}  // namespace

TracePiece::TracePiece(long long number) {
    // digits from the right; the magnitude as unsigned, so the lowest number has one too
    char* end = digits_ + sizeof digits_;
    char* digit = end;
    unsigned long long magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                              : static_cast<unsigned long long>(number);
    do {
        *--digit = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) *--digit = '-';
    length_ = static_cast<std::size_t>(end - digit);
}

void trace(std::initializer_list<TracePiece> pieces) {
    static const bool on = tracesOn();
    if (!on) return;
    char line[1024];
    std::size_t length = 0;
    for (const TracePiece& piece : pieces) length += piece.size();
    if (length > sizeof line) {
        // a trace this long (raw data a script sent) is rare: piece by piece
        for (const TracePiece& piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stdout);
        return;
    }
    char* at = line;
    for (const TracePiece& piece : pieces) {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    std::fwrite(line, 1, length, stdout);
}
