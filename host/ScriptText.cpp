#include "ScriptText.h"

namespace host {

namespace {

// The largest value an unpacked cell holds: any cell above it starts a
// packed string.
constexpr ucell kUnpackedMax = 0x00FFFFFFu;

bool isPacked(const cell* text, std::size_t available) {
    return available > 0 && static_cast<ucell>(text[0]) > kUnpackedMax;
}

// Character i of a packed string.
unsigned char packedChar(const cell* text, std::size_t i) {
    const ucell word = static_cast<ucell>(text[i / sizeof(cell)]);
    return static_cast<unsigned char>(word >> (8 * (sizeof(cell) - 1 - i % sizeof(cell))));
}

// Character i of the string, 0 at its end or at the end of memory.
unsigned char charAt(const cell* text, std::size_t available, bool packed, std::size_t i) {
    if (!packed) return i < available ? static_cast<unsigned char>(text[i]) : 0;
    return i / sizeof(cell) < available ? packedChar(text, i) : 0;
}

}  // namespace

std::size_t scriptTextLength(const cell* text, std::size_t available) {
    const bool packed = isPacked(text, available);
    std::size_t n = 0;
    if (packed) {
        while (charAt(text, available, true, n) != 0) ++n;
    } else {
        while (n < available && text[n] != 0) ++n;
    }
    return n;
}

void scriptTextCopy(char* dest, const cell* source, std::size_t available, std::size_t size) {
    if (size == 0) return;
    const bool packed = isPacked(source, available);
    std::size_t n = 0;
    for (; n + 1 < size; ++n) {
        if (!packed && (n >= available || source[n] == 0)) break;
        const unsigned char c = charAt(source, available, packed, n);
        if (packed && c == 0) break;
        dest[n] = static_cast<char>(c);
    }
    dest[n] = '\0';
}

}  // namespace host
