#include "NickChooser.h"

#include <algorithm>
#include <utility>

namespace {

// Places of the candidate sequence: the wanted nick itself (new only once
// it is cut to a length learnt late), the alternate nick, the wanted nick
// with '_', then with the numbers 1 to kLastNumber.
constexpr int kWantedPlace = 0;
constexpr int kAlternatePlace = 1;
constexpr int kUnderscorePlace = 2;
constexpr int kLastNumber = 99;
constexpr int kPlaces = kUnderscorePlace + 1 + kLastNumber;

}  // namespace

NickChooser::NickChooser(std::string wanted, std::string alternate, const ServerFeatures& features)
    : wanted_(std::move(wanted)), alternate_(std::move(alternate)), features_(features),
      nickLength_(features.nickLength()) {
    current_ = fitted(wanted_, "");
    tried_.push_back(current_);
}

const std::string& NickChooser::current() const { return current_; }

std::optional<std::string> NickChooser::refused(int numeric, const std::string& refusedNick) {
    lastNumeric_ = numeric;
    if (sent_ >= kMaxTries) return std::nullopt;
    learnLength(numeric, refusedNick);
    if (!refusedNick.empty() && !tried(refusedNick)) tried_.push_back(refusedNick);
    for (int place = kWantedPlace; place < kPlaces; ++place) {
        std::string nick = candidate(place);
        if (nick.empty() || tried(nick)) continue;
        tried_.push_back(nick);
        current_ = nick;
        ++sent_;
        return nick;
    }
    return std::nullopt;
}

ConnectionEnd NickChooser::lost() const {
    return ConnectionEnd::nickRejected(sent_, lastNumeric_);
}

void NickChooser::learnLength(int numeric, const std::string& refusedNick) {
    if (nickLength_ != 0) return;
    const std::string& sent = current_;
    const bool cut = !refusedNick.empty() && refusedNick.size() < sent.size() &&
                     features_.sameName(refusedNick.c_str(), sent.substr(0, refusedNick.size()).c_str());
    if (cut) {
        nickLength_ = refusedNick.size();
    } else if (numeric == 432 && sent.size() > kProtocolNickLength) {
        nickLength_ = kProtocolNickLength;
    }
}

std::string NickChooser::candidate(int place) const {
    if (place == kWantedPlace) return fitted(wanted_, "");
    if (place == kAlternatePlace) return alternate_.empty() ? "" : fitted(alternate_, "");
    if (place == kUnderscorePlace) return fitted(wanted_, "_");
    return fitted(wanted_, std::to_string(place - kUnderscorePlace));
}

std::string NickChooser::fitted(const std::string& base, const std::string& suffix) const {
    if (nickLength_ == 0) return base + suffix;
    if (suffix.size() >= nickLength_) return "";
    return base.substr(0, std::min(base.size(), nickLength_ - suffix.size())) + suffix;
}

bool NickChooser::tried(const std::string& nick) const {
    return std::any_of(tried_.begin(), tried_.end(), [&](const std::string& t) { return features_.sameName(t.c_str(), nick.c_str()); });
}
