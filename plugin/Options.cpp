/*
 * Checks and stores connection options, driven by one constant table. A row gives an option's
 * kind, its limits, the field it fills and perhaps an extra check; the two setters look only at
 * the row, so a new option of an existing kind needs an id and a row but no new setter code.
 * Values are judged one at a time when set, while rules that join several options wait for
 * connectRefusal and connectWarning at connect time. OptionSets owns the sets and hands out
 * pointers to them by handle.
 */
#include "Options.h"

#include "../irc/TlsSession.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr OptionKind kNumber = OptionKind::kNumber;
constexpr OptionKind kText = OptionKind::kText;

// Texts stay well inside one 512-byte protocol line: PASS with the longest
// password, USER with the longest user and real names.
constexpr cell kMaxPasswordBytes = 255;
constexpr cell kMaxUserNameBytes = 64;
constexpr cell kMaxRealNameBytes = 255;
constexpr cell kMaxSendBurst = 100;           // lines
constexpr cell kMaxSendIntervalMs = 60000;
constexpr cell kMaxPathBytes = 1023;
constexpr cell kMaxFingerprintBytes = 64 + 31;  // 32 bytes in hex, colons between them
constexpr cell kMaxNickBytes = 64;
constexpr cell kMaxSilenceSeconds = 3600;
constexpr cell kMaxAccountBytes = 100;        // services accounts are nick-sized

using Check = std::string (*)(cell number, const char* text);

// Each of these row builders fills the one member pointer that fits its kind and leaves the others
// null. The setters choose the pointer by kind, so a row whose kind and field disagree would write
// through a null member pointer.
constexpr OptionRow numberRow(OptionId id, const char* name, cell min, cell max, int ConnectionOptions::*field) {
    return {id, name, kNumber, min, max, field, nullptr, nullptr, nullptr, nullptr, "", ""};
}
constexpr OptionRow flagRow(OptionId id, const char* name, bool ConnectionOptions::*field, Check check = nullptr) {
    return {id, name, OptionKind::kFlag, 0, 1, nullptr, field, nullptr, nullptr, check, "", ""};
}
constexpr OptionRow textRow(OptionId id, const char* name, cell min, cell max, std::string ConnectionOptions::*field,
                            Check check = nullptr, const char* refusedBytes = "", const char* refusedNames = "") {
    return {id, name, kText, min, max, nullptr, nullptr, field, nullptr, check, refusedBytes, refusedNames};
}
// The limits let through only 0 to kExternal, which the cast to Sasl in setNumberOption relies on.
constexpr OptionRow saslRow(OptionId id, const char* name, ConnectionOptions::Sasl ConnectionOptions::*field) {
    return {id,      name,    OptionKind::kSasl, 0, static_cast<cell>(ConnectionOptions::Sasl::kExternal),
            nullptr, nullptr, nullptr,           field, nullptr, "", ""};
}

// Turning TLS off is accepted in every build; only a nonzero value needs TLS support.
std::string tlsInThisBuild(cell on, const char*) {
    return on != 0 && !tls::available() ? "this build of velkirc has no TLS" : "";
}

// "" (no pin), or 32 bytes as 64 hex digits, with colons between them or not.
std::string sha256Fingerprint(cell, const char* text) {
    const char* const refusal = "must be a SHA-256 fingerprint: 64 hex digits, colons allowed";
    std::size_t digits = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        // The cast matters: isxdigit is undefined for a negative char, which a byte above 127 can
        // be.
        if (std::isxdigit(static_cast<unsigned char>(*c))) {
            ++digits;
        } else if (*c != ':') {
            return refusal;
        }
    }
    // Colons do not count, so 64 digits alone and 95 characters with 31 colons both pass, while 63
    // digits are refused.
    return digits == 0 || digits == 64 ? "" : refusal;
}

// Lookups scan by id and take the first match, so the order of rows is free but an id must appear
// only once.
const OptionRow kOptions[] = {
    numberRow(OptionId::kReconnect, "IRC_OPT_RECONNECT", 0, 1, &ConnectionOptions::reconnect),
    // Tried first when the nick is taken; empty: none.
    textRow(OptionId::kAlternateNick, "IRC_OPT_ALTERNATE_NICK", 0, kMaxNickBytes, &ConnectionOptions::alternateNick,
            nullptr, " ,", "a space or a comma"),
    // An empty password sends no PASS; an empty user name is made from the nick.
    textRow(OptionId::kServerPassword, "IRC_OPT_SERVER_PASSWORD", 0, kMaxPasswordBytes,
            &ConnectionOptions::serverPassword),
    textRow(OptionId::kUserName, "IRC_OPT_USER_NAME", 0, kMaxUserNameBytes, &ConnectionOptions::userName),
    textRow(OptionId::kRealName, "IRC_OPT_REAL_NAME", 1, kMaxRealNameBytes, &ConnectionOptions::realName),
    // Either one 0 turns pacing off.
    numberRow(OptionId::kSendBurst, "IRC_OPT_SEND_BURST", 0, kMaxSendBurst, &ConnectionOptions::sendBurst),
    numberRow(OptionId::kSendInterval, "IRC_OPT_SEND_INTERVAL", 0, kMaxSendIntervalMs,
              &ConnectionOptions::sendIntervalMs),
    numberRow(OptionId::kPingAfter, "IRC_OPT_PING_AFTER", 1, kMaxSilenceSeconds,
              &ConnectionOptions::pingAfterSilenceSeconds),
    numberRow(OptionId::kLostAfter, "IRC_OPT_LOST_AFTER", 1, kMaxSilenceSeconds, &ConnectionOptions::lostAfterPingSeconds),
    flagRow(OptionId::kTls, "IRC_OPT_TLS", &ConnectionOptions::tls, tlsInThisBuild),
    flagRow(OptionId::kTlsVerify, "IRC_OPT_TLS_VERIFY", &ConnectionOptions::tlsVerify),
    // The files are read when the connection starts; "" is none.
    textRow(OptionId::kTlsCaFile, "IRC_OPT_TLS_CA_FILE", 0, kMaxPathBytes, &ConnectionOptions::tlsCaFile),
    textRow(OptionId::kTlsFingerprint, "IRC_OPT_TLS_FINGERPRINT", 0, kMaxFingerprintBytes,
            &ConnectionOptions::tlsFingerprint,
            sha256Fingerprint),
    textRow(OptionId::kTlsCertFile, "IRC_OPT_TLS_CERT_FILE", 0, kMaxPathBytes, &ConnectionOptions::tlsCertFile),
    textRow(OptionId::kTlsKeyFile, "IRC_OPT_TLS_KEY_FILE", 0, kMaxPathBytes, &ConnectionOptions::tlsKeyFile),
    saslRow(OptionId::kSasl, "IRC_OPT_SASL", &ConnectionOptions::sasl),
    // Empty until set; ircConnectEx checks that PLAIN has both.
    textRow(OptionId::kSaslAccount, "IRC_OPT_SASL_ACCOUNT", 0, kMaxAccountBytes, &ConnectionOptions::saslAccount),
    textRow(OptionId::kSaslPassword, "IRC_OPT_SASL_PASSWORD", 0, kMaxPasswordBytes, &ConnectionOptions::saslPassword),
    flagRow(OptionId::kSaslRequired, "IRC_OPT_SASL_REQUIRED", &ConnectionOptions::saslRequired),
    flagRow(OptionId::kPreferIPv4, "IRC_OPT_PREFER_IPV4", &ConnectionOptions::preferIPv4),
};

// The row of a field, for the names in connect-time messages.
const char* nameOf(OptionId id) {
    for (const OptionRow& row : kOptions) {
        if (row.id == id) return row.name;
    }
    return "";
}

// Opening is not enough: on some platforms a directory opens and only the read fails. Reading one
// byte catches that, and also treats an empty file as unreadable.
bool readable(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    const bool read = std::fgetc(file) != EOF;
    std::fclose(file);
    return read;
}

std::string range(const OptionRow& row) { return std::to_string(row.min) + " to " + std::to_string(row.max); }

}  // namespace

OptionSets optionSets;

// The row's id is converted to a cell, not the script's number to an OptionId, so any number can
// be looked up and an unknown one simply matches nothing.
const OptionRow* findOption(cell id) {
    for (const OptionRow& row : kOptions) {
        if (static_cast<cell>(row.id) == id) return &row;
    }
    return nullptr;
}

// The field is written only after every check has passed, so a refused value leaves the set
// unchanged. A send burst of 101, for example, gives "IRC_OPT_SEND_BURST must be 0 to 100, not
// 101".
std::string setNumberOption(const OptionRow& row, cell value, ConnectionOptions& options) {
    if (row.kind == kText) return std::string(row.name) + " takes a text: use ircSetOptionText";
    if (value < row.min || value > row.max) {
        const std::string accepted = row.kind == OptionKind::kFlag ? "0 or 1" : range(row);
        return std::string(row.name) + " must be " + accepted + ", not " + std::to_string(value);
    }
    // The row's own check runs after the range test, so it sees only numbers within the limits.
    const std::string refused = row.check ? row.check(value, "") : "";
    if (!refused.empty()) return std::string(row.name) + ": " + refused;
    if (row.kind == OptionKind::kFlag) {
        options.*row.flag = value != 0;
    } else if (row.kind == OptionKind::kSasl) {
        options.*row.sasl = static_cast<ConnectionOptions::Sasl>(value);
    } else {
        options.*row.number = static_cast<int>(value);
    }
    return "";
}

std::string setTextOption(const OptionRow& row, const char* text, std::size_t scriptLength,
                          ConnectionOptions& options) {
    if (row.kind != kText) return std::string(row.name) + " takes a number: use ircSetOption";
    const std::size_t length = text ? std::strlen(text) : 0;
    // strlen stops at the first NUL, so a script string of five cells with a NUL in the third
    // measures 2 against 5 and is refused instead of being cut silently. CR and LF are refused
    // because they end a protocol line: what follows them would be sent as a separate command.
    if (length != scriptLength || (text && std::strpbrk(text, "\r\n") != nullptr)) {
        return std::string(row.name) + " must not contain CR, LF or NUL";
    }
    // With an empty refusedBytes strpbrk finds nothing, so rows without such bytes need no special
    // case.
    if (text && std::strpbrk(text, row.refusedBytes) != nullptr) {
        return std::string(row.name) + " must not contain " + row.refusedNames;
    }
    // The casts are sound because the text rows have minimums of 0 or 1, never negative. An empty
    // real name fails here, since its minimum is 1.
    if (length < static_cast<std::size_t>(row.min) || length > static_cast<std::size_t>(row.max)) {
        return std::string(row.name) + " must have " + range(row) + " characters, not " + std::to_string(length);
    }
    const std::string refused = row.check ? row.check(0, text ? text : "") : "";
    if (!refused.empty()) return std::string(row.name) + " " + refused;
    options.*row.text = text ? text : "";
    return "";
}

namespace {

// Options arrive in any order, so a mechanism may be chosen before its account or certificate is
// set; the combination can be judged only when the script connects.
std::string loginRefusal(const ConnectionOptions& options) {
    using Sasl = ConnectionOptions::Sasl;
    if (options.sasl == Sasl::kPlain && (options.saslAccount.empty() || options.saslPassword.empty())) {
        return "IRC_SASL_PLAIN needs IRC_OPT_SASL_ACCOUNT and IRC_OPT_SASL_PASSWORD";
    }
    if (options.sasl == Sasl::kExternal &&
        (!options.tls || options.tlsCertFile.empty() || options.tlsKeyFile.empty())) {
        return "IRC_SASL_EXTERNAL needs TLS with a client certificate and its key";
    }
    return "";
}

}  // namespace

// The login rules come first because PLAIN needs its account and password without TLS too; the
// return for a plain connection would otherwise skip them.
std::string connectRefusal(const ConnectionOptions& options) {
    const std::string login = loginRefusal(options);
    if (!login.empty()) return login;
    if (!options.tls) return "";  // a build without TLS refused IRC_OPT_TLS 1 when it was set
    // The reverse, a certificate without a key, passes here and is refused only for EXTERNAL.
    if (!options.tlsKeyFile.empty() && options.tlsCertFile.empty()) {
        return std::string(nameOf(OptionId::kTlsKeyFile)) + " needs " + nameOf(OptionId::kTlsCertFile);
    }
    // The order decides which unreadable file is reported, as the loop stops at the first. The
    // pointers refer to the caller's options and are used only within this call.
    const std::pair<OptionId, const std::string*> files[] = {{OptionId::kTlsCaFile, &options.tlsCaFile},
                                                             {OptionId::kTlsCertFile, &options.tlsCertFile},
                                                             {OptionId::kTlsKeyFile, &options.tlsKeyFile}};
    for (const auto& file : files) {
        if (!file.second->empty() && !readable(*file.second)) {
            return std::string(nameOf(file.first)) + ": cannot read " + *file.second;
        }
    }
    return "";
}

std::string connectWarning(const ConnectionOptions& options) {
    // A pinned fingerprint silences the warning even when verification is off.
    if (!options.tls || options.tlsVerify || !options.tlsFingerprint.empty()) return "";
    return std::string("warning: ") + nameOf(OptionId::kTlsVerify) +
           " is 0: the server's certificate is not checked, anyone on the way can read and change the traffic";
}

// Fewer than 64 sets are live past the size test, so the search for a free number must end.
cell OptionSets::create() {
    if (sets_.size() >= kMaxSets) return 0;
    // Going from the largest cell back to 1 avoids signed overflow and keeps 0 and negative
    // numbers from becoming handles.
    const auto advance = [this] { next_ = next_ == std::numeric_limits<cell>::max() ? 1 : next_ + 1; };
    while (sets_.count(next_) != 0) advance();
    const cell handle = next_;
    // Moving on at once keeps a deleted handle from coming straight back: after handle 1 is made
    // and deleted, the next set gets 2.
    advance();
    sets_.emplace(handle, ConnectionOptions());
    return handle;
}

// Map elements stay in place, so the pointer survives the creation or removal of other sets and
// dangles only once its own set is removed.
ConnectionOptions* OptionSets::find(cell handle) {
    const auto found = sets_.find(handle);
    return found == sets_.end() ? nullptr : &found->second;
}

bool OptionSets::remove(cell handle) { return sets_.erase(handle) != 0; }
