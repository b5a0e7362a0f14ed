/*
 * Reads the tokens of a 005 line into settings and answers questions about names and modes from
 * them. readIsupport splits the line, readToken stores each known token, and buildTables then
 * derives the fold and rank tables. Comparisons and rank lookups use only those tables, so a
 * change to the case mapping or status characters has no effect there until they are rebuilt.
 * Unknown tokens are ignored.
 */
#include "ServerFeatures.h"

#include <cstdlib>
#include <cstring>

namespace {

// A nick fits in a line of at most 512 bytes; a larger length is not believed.
constexpr long kLargestNickLength = 500;

// Gives the field at a zero-based index, or "" when there are too few: index 2 of "b,k,l,imn"
// moves start to 2, then 4, and gives "l". For the last field find returns npos, and substr stops
// at the end of the text.
std::string field(const std::string& text, std::size_t index, char separator) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = text.find(separator, start);
        if (start == std::string::npos) return "";
        ++start;
    }
    return text.substr(start, text.find(separator, start) - start);
}

}  // namespace

void ServerFeatures::readIsupport(const char* params) {
    const char* word = std::strchr(params, ' ');  // after the own nick
    while (word != nullptr) {
        while (*word == ' ') ++word;
        if (*word == '\0' || *word == ':') break;  // the trailing text is no token
        const char* end = std::strchr(word, ' ');
        const std::string token = end ? std::string(word, end) : std::string(word);
        const bool negated = token[0] == '-';
        const std::size_t equals = token.find('=');
        const std::size_t nameStart = negated ? 1 : 0;
        // "NICKLEN=30" gives the name "NICKLEN" and the value "30"; "-NICKLEN" gives the same
        // name, an empty value and negated.
        readToken(token.substr(nameStart, equals == std::string::npos ? std::string::npos : equals - nameStart),
                  equals == std::string::npos ? std::string() : token.substr(equals + 1), negated);
        word = end;
    }
    // Once after the whole line, because both tables depend on settings that its tokens may
    // change.
    buildTables();
}

void ServerFeatures::readToken(const std::string& name, const std::string& value, bool negated) {
    // A fresh object supplies the values a withdrawn token returns to, so the defaults are written
    // only in the header.
    const ServerFeatures defaults;
    if (name == "PREFIX") {
        if (negated) {
            statusModes_ = defaults.statusModes_;
            statusChars_ = defaults.statusChars_;
        } else {
            readPrefix(value);
        }
    } else if (name == "CHANMODES") {
        if (negated) {
            modesAlways_ = defaults.modesAlways_;
            modesWhenSet_ = defaults.modesWhenSet_;
        } else {
            readChanModes(value);
        }
    } else if (name == "CHANTYPES") {
        chanTypes_ = negated ? defaults.chanTypes_ : value;
    } else if (name == "CASEMAPPING") {
        // An unknown mapping falls back to ASCII, as a withdrawn one does.
        caseMapping_ = !negated && value == "rfc1459"          ? CaseMapping::kRfc1459
                       : !negated && value == "strict-rfc1459" ? CaseMapping::kStrictRfc1459
                                                               : CaseMapping::kAscii;
    } else if (name == "NICKLEN") {
        readNickLength(value, negated);
    } else if (name == "MONITOR") {
        monitor_ = !negated;
    }
}

void ServerFeatures::readNickLength(const std::string& value, bool negated) {
    if (negated) {
        nickLength_ = 0;
        return;
    }
    char* end = nullptr;
    const long length = std::strtol(value.c_str(), &end, 10);
    // The end check refuses "30x", and an overflowing number comes back from strtol as its largest
    // value, above the limit. A refused value leaves the earlier length in force.
    const bool believable = !value.empty() && *end == '\0' && length > 0 && length <= kLargestNickLength;
    if (believable) nickLength_ = static_cast<std::size_t>(length);
}

// "(qaohv)~&@%+": as many characters as modes, or the token is ignored;
// "PREFIX=" alone means the server has no status modes.
void ServerFeatures::readPrefix(const std::string& value) {
    if (value.empty()) {
        statusModes_.clear();
        statusChars_.clear();
        return;
    }
    const std::size_t close = value.find(')');
    if (value[0] != '(' || close == std::string::npos) return;
    const std::string modes = value.substr(1, close - 1);
    const std::string chars = value.substr(close + 1);
    // Equal lengths let statusOfMode use a position in one string as an index into the other, and
    // the upper bound keeps each rank within a signed char.
    if (modes.size() != chars.size() || modes.size() > kMaxStatuses) return;
    statusModes_ = modes;
    statusChars_ = chars;
}

// "A,B,C,D": lists, always a parameter, a parameter when set, never.
void ServerFeatures::readChanModes(const std::string& value) {
    // The first two groups are joined because parameterOf answers kAlways for both. The fourth is
    // not stored: its modes fall through to kNone.
    modesAlways_ = field(value, 0, ',') + field(value, 1, ',');
    modesWhenSet_ = field(value, 2, ',');
}

bool ServerFeatures::isChannel(const char* name) const {
    return name != nullptr && name[0] != '\0' && std::memchr(chanTypes_.data(), name[0], chanTypes_.size()) != nullptr;
}

void ServerFeatures::buildTables() {
    for (int byte = 0; byte < 256; ++byte) {
        char c = static_cast<char>(byte);
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (caseMapping_ != CaseMapping::kAscii) {
            // No replacement is itself a character tested here, so one byte is never changed
            // twice. The strict mapping leaves '^' distinct from '~'.
            if (c == '[') c = '{';
            if (c == ']') c = '}';
            if (c == '\\') c = '|';
            if (c == '^' && caseMapping_ == CaseMapping::kRfc1459) c = '~';
        }
        fold_[static_cast<std::size_t>(byte)] = c;
    }
    statusRank_.fill(-1);
    // Runs from the lowest rank up, so a character listed twice keeps its highest rank.
    for (std::size_t rank = statusChars_.size(); rank-- > 0;) {
        if (statusChars_[rank] != '\0') statusRank_[static_cast<unsigned char>(statusChars_[rank])] = static_cast<signed char>(rank);
    }
}

// Null matches nothing, not even another null. Only '\0' folds to '\0', so a shorter name differs
// at its end and neither pointer runs past its text.
bool ServerFeatures::sameName(const char* a, const char* b) const {
    if (a == nullptr || b == nullptr) return false;
    for (;; ++a, ++b) {
        const char x = fold(*a);
        if (x != fold(*b)) return false;
        if (x == '\0') return true;
    }
}

char ServerFeatures::statusOfMode(char mode) const {
    const std::size_t at = mode == '\0' ? std::string::npos : statusModes_.find(mode);
    return at == std::string::npos ? '\0' : statusChars_[at];
}

ServerFeatures::ModeParameter ServerFeatures::parameterOf(char mode) const {
    if (mode == '\0') return ModeParameter::kNone;
    // Status modes come first, as PREFIX lists them separately from CHANMODES; they take a nick
    // both when set and when removed.
    if (statusOfMode(mode) != '\0' || modesAlways_.find(mode) != std::string::npos) return ModeParameter::kAlways;
    if (modesWhenSet_.find(mode) != std::string::npos) return ModeParameter::kWhenSet;
    return ModeParameter::kNone;
}
