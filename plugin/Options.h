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
// the numbers, so an id never changes its meaning. An id without a table
// row is refused like an unknown one.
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
    kTls = 10,
    kTlsVerify = 11,
    kTlsCaFile = 12,
    kTlsFingerprint = 13,
    kTlsCertFile = 14,
    kTlsKeyFile = 15,
    kSasl = 16,
    kSaslAccount = 17,
    kSaslPassword = 18,
    kSaslRequired = 19,
    kPreferIPv4 = 20,
};

// kFlag and kSasl are set by ircSetOption as numbers are.
enum class OptionKind { kNumber, kFlag, kText, kSasl };

// One option. A number option accepts values from min to max, a flag 0
// or 1, the SASL mechanism the values of ConnectionOptions::Sasl; a text
// option texts of min to max bytes, without CR, LF or NUL, nor any byte of
// refusedBytes (whose names the refusal line gives). check, when there is
// one, may refuse a value those allow.
struct OptionRow {
    OptionId id;
    const char* name;  // as the include names it, for the host log
    OptionKind kind;
    cell min;
    cell max;
    int ConnectionOptions::*number;        // the field of a number option
    bool ConnectionOptions::*flag;         // the field of a flag
    std::string ConnectionOptions::*text;  // the field of a text option
    ConnectionOptions::Sasl ConnectionOptions::*sasl;  // the field of the SASL mechanism
    // Why the value is refused ("" when it is not): the number, or the text.
    std::string (*check)(cell number, const char* text);
    const char* refusedBytes;
    const char* refusedNames;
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

// What ircConnectEx refuses in a set, for the host log ("" for nothing):
// a login that cannot happen (PLAIN needs an account and a password,
// EXTERNAL TLS with a client certificate and its key), TLS files that
// cannot be read now, a key without its certificate.
std::string connectRefusal(const ConnectionOptions& options);
// The host-log warning for a TLS connection whose server is not checked;
// "" when it is.
std::string connectWarning(const ConnectionOptions& options);
