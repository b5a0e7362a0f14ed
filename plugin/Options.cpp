#include "Options.h"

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
constexpr cell kMaxNickBytes = 64;
constexpr cell kMaxSilenceSeconds = 3600;

const OptionRow kOptions[] = {
    {OptionId::kReconnect, "IRC_OPT_RECONNECT", kNumber, 0, 1, &ConnectionOptions::reconnect, nullptr},
    // Tried first when the nick is taken; empty: none.
    {OptionId::kAlternateNick, "IRC_OPT_ALTERNATE_NICK", kText, 0, kMaxNickBytes, nullptr,
     &ConnectionOptions::alternateNick, " ,", "a space or a comma"},
    // An empty password sends no PASS; an empty user name is made from the nick.
    {OptionId::kServerPassword, "IRC_OPT_SERVER_PASSWORD", kText, 0, kMaxPasswordBytes, nullptr,
     &ConnectionOptions::serverPassword},
    {OptionId::kUserName, "IRC_OPT_USER_NAME", kText, 0, kMaxUserNameBytes, nullptr, &ConnectionOptions::userName},
    {OptionId::kRealName, "IRC_OPT_REAL_NAME", kText, 1, kMaxRealNameBytes, nullptr, &ConnectionOptions::realName},
    // Either one 0 turns pacing off.
    {OptionId::kSendBurst, "IRC_OPT_SEND_BURST", kNumber, 0, kMaxSendBurst, &ConnectionOptions::sendBurst, nullptr},
    {OptionId::kSendInterval, "IRC_OPT_SEND_INTERVAL", kNumber, 0, kMaxSendIntervalMs,
     &ConnectionOptions::sendIntervalMs, nullptr},
    {OptionId::kPingAfter, "IRC_OPT_PING_AFTER", kNumber, 1, kMaxSilenceSeconds,
     &ConnectionOptions::pingAfterSilenceSeconds, nullptr},
    {OptionId::kLostAfter, "IRC_OPT_LOST_AFTER", kNumber, 1, kMaxSilenceSeconds,
     &ConnectionOptions::lostAfterPingSeconds, nullptr},
};

std::string range(const OptionRow& row) { return std::to_string(row.min) + " to " + std::to_string(row.max); }

}  // namespace

OptionSets optionSets;

const OptionRow* findOption(cell id) {
    for (const OptionRow& row : kOptions) {
        if (static_cast<cell>(row.id) == id) return &row;
    }
    return nullptr;
}

std::string setNumberOption(const OptionRow& row, cell value, ConnectionOptions& options) {
    if (row.kind != kNumber) return std::string(row.name) + " takes a text: use ircSetOptionText";
    if (value < row.min || value > row.max) {
        return std::string(row.name) + " must be " + range(row) + ", not " + std::to_string(value);
    }
    options.*row.number = static_cast<int>(value);
    return "";
}

std::string setTextOption(const OptionRow& row, const char* text, std::size_t scriptLength,
                          ConnectionOptions& options) {
    if (row.kind != kText) return std::string(row.name) + " takes a number: use ircSetOption";
    const std::size_t length = text ? std::strlen(text) : 0;
    if (length != scriptLength || (text && std::strpbrk(text, "\r\n") != nullptr)) {
        return std::string(row.name) + " must not contain CR, LF or NUL";
    }
    if (text && std::strpbrk(text, row.refusedBytes) != nullptr) {
        return std::string(row.name) + " must not contain " + row.refusedNames;
    }
    if (length < static_cast<std::size_t>(row.min) || length > static_cast<std::size_t>(row.max)) {
        return std::string(row.name) + " must have " + range(row) + " characters, not " + std::to_string(length);
    }
    options.*row.text = text ? text : "";
    return "";
}

cell OptionSets::create() {
    if (sets_.size() >= kMaxSets) return 0;
    const auto advance = [this] { next_ = next_ == std::numeric_limits<cell>::max() ? 1 : next_ + 1; };
    while (sets_.count(next_) != 0) advance();
    const cell handle = next_;
    advance();
    sets_.emplace(handle, ConnectionOptions());
    return handle;
}

ConnectionOptions* OptionSets::find(cell handle) {
    const auto found = sets_.find(handle);
    return found == sets_.end() ? nullptr : &found->second;
}

bool OptionSets::remove(cell handle) { return sets_.erase(handle) != 0; }
