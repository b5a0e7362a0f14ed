// ScriptText: reading a script string out of script memory, the way the
// engine's string operations do, for every host of ours. A script string is
// unpacked (one character per cell, ended by a 0 cell) or packed (four
// characters per cell, the first in the cell's highest byte, ended by a 0
// byte); the compiler packs a literal written as !"text". A packed string
// is told by its first cell, which holds more than a character can.
// Neither function reads past `available` cells.
// Threads: any; no state.
#pragma once

#include "plugin/amx.h"

#include <cstddef>

namespace host {

// The length in characters of the string at text.
std::size_t scriptTextLength(const cell* text, std::size_t available);

// Copies the string at source into dest as bytes: at most size - 1
// characters, then a NUL. Nothing is written when size is 0.
void scriptTextCopy(char* dest, const cell* source, std::size_t available, std::size_t size);

}  // namespace host
