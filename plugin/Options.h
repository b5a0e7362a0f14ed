// Options: the option sets scripts fill before ircConnectEx, and the table
// that maps each option id a script passes to a field of ConnectionOptions,
// with the kind of value it takes and the values it accepts.
// Threads: script thread only (the option natives and ircConnectEx); the
// table is constant, an OptionSets object needs no lock.
#pragma once

#include "../irc/ConnectionOptions.h"
#include "amx.h"

#include <cstddef>
#include <map>
#include <string>

// The option ids of the include's IrcOption enum. Compiled scripts carry
// the numbers, so an id never changes its meaning. 10-15 are kept for TLS,
// 16-20 for SASL and addresses. An id without a table row is refused like
// an unknown one.
enum class OptionId : cell {
    kReconnect = 1,
    kAlternateNick = 2,
    kServerPassword = 3,
    kUserName = 4,
    kRealName = 5,
    kSendBurst = 6,
    kSendInterval = 7,
    kPingAfter = 8,
    kLostAfter = 9,
};

enum class OptionKind { kNumber, kText };

// One option. A number option accepts values from min to max; a text
// option texts of min to max bytes, without CR, LF or NUL, nor any byte of
// refusedBytes (whose names the refusal line gives).
struct OptionRow {
    OptionId id;
    const char* name;  // as the include names it, for the host log
    OptionKind kind;
    cell min;
    cell max;
    int ConnectionOptions::*number;         // the field of a number option
    std::string ConnectionOptions::*text;   // the field of a text option
    const char* refusedBytes = "";
    const char* refusedNames = "";
};

// The row of an option id, or null when the id has none.
const OptionRow* findOption(cell id);

// Sets the option's field when the value is one it accepts; otherwise
// leaves the field as it was and gives why, for the host log. The text
// check takes the length the script's string had, which is longer than
// the text when a cell of it reads as NUL.
std::string setNumberOption(const OptionRow& row, cell value, ConnectionOptions& options);
std::string setTextOption(const OptionRow& row, const char* text, std::size_t scriptLength,
                          ConnectionOptions& options);

// The live option sets, by handle. Handles start at 1 and are not reused
// while the counter has not wrapped, so a deleted handle stays refused.
class OptionSets {
public:
    static constexpr std::size_t kMaxSets = 64;  // live at once; the include says so too

    // A new set with the defaults; 0 when kMaxSets are live.
    cell create();
    // The set of a live handle, or null.
    ConnectionOptions* find(cell handle);
    // False for a handle that is not live.
    bool remove(cell handle);

private:
    std::map<cell, ConnectionOptions> sets_;
    cell next_ = 1;
};

extern OptionSets optionSets;
