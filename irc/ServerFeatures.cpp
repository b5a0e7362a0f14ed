#include "ServerFeatures.h"

#include "tokenize.h"

namespace {

// A nick fits in a line of at most 512 bytes; larger values are not believed.
constexpr std::size_t kLargestNickLength = 500;

// The number a value is made of, or 0 when it is not all digits or too large.
std::size_t lengthValue(const std::string& value) {
    if (value.empty() || value.size() > 3) return 0;
    std::size_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n <= kLargestNickLength ? n : 0;
}

}  // namespace

void ServerFeatures::read005(const std::string& params) {
    bool nickSkipped = false;
    for (const std::string& token : tokenize(params, " ")) {
        if (token.empty()) continue;
        if (!nickSkipped) {
            nickSkipped = true;
            continue;
        }
        if (token[0] == ':') return;
        readToken(token);
    }
}

void ServerFeatures::readToken(const std::string& token) {
    const bool withdrawn = token[0] == '-';
    const std::string body = withdrawn ? token.substr(1) : token;
    const std::size_t equals = body.find('=');
    const std::string name = body.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : body.substr(equals + 1);
    if (name == "NICKLEN") {
        const std::size_t length = withdrawn ? kUnknownLength : lengthValue(value);
        if (withdrawn || length != kUnknownLength) nickLength_ = length;
    } else if (name == "MONITOR") {
        monitor_ = !withdrawn;
    }
}
