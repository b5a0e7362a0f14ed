#include "NickRegain.h"

#include "OutboundLine.h"
#include "tokenize.h"

#include <utility>

namespace {

// Numeric replies of MONITOR and ISON (MONITOR's 730, online, needs
// nothing: the next question asks again).
constexpr int kIsOn = 303;
constexpr int kMonitorOffline = 731;
constexpr int kMonitorListFull = 734;

constexpr std::size_t kLineSize = 513;  // a line is at most 512 bytes with CR LF, plus the NUL

}  // namespace

NickRegain::NickRegain(std::string wanted, const ServerFeatures& features)
    : wanted_(std::move(wanted)), features_(features) {}

void NickRegain::nickIs(const std::string& nick, Clock::time_point now) {
    const bool wasActive = active_;
    active_ = !features_.sameName(nick.c_str(), wanted_.c_str());
    if (active_ && !wasActive) nextQuestion_ = now + kInterval;
    if (!active_) isonAsked_ = false;
}

void NickRegain::newConnection() { active_ = monitorFull_ = isonAsked_ = false; }

NickRegain::Clock::time_point NickRegain::nextDeadline() const {
    return active_ ? nextQuestion_ : Clock::time_point::max();
}

std::string NickRegain::due(Clock::time_point now) {
    if (!active_ || now < nextQuestion_) return "";
    nextQuestion_ = now + kInterval;
    if (monitorUsable()) return OutboundLine(kLineSize).text("MONITOR + ").arg(wanted_.c_str()).finish();
    isonAsked_ = true;
    return OutboundLine(kLineSize).text("ISON ").arg(wanted_.c_str()).finish();
}

std::string NickRegain::onReply(int numeric, const std::string& trailing) {
    if (!active_) return "";
    switch (numeric) {
        case kMonitorOffline:
            return listsWanted(trailing, ',') ? nickLine() : "";
        case kIsOn:
            if (!isonAsked_) return "";
            isonAsked_ = false;
            return listsWanted(trailing, ' ') ? "" : nickLine();
        case kMonitorListFull:
            monitorFull_ = true;
            return "";
        default:
            return "";
    }
}

bool NickRegain::listsWanted(const std::string& list, char separator) const {
    for (const std::string& entry : tokenize(list, std::string(1, separator))) {
        if (features_.sameName(entry.substr(0, entry.find('!')).c_str(), wanted_.c_str())) return true;
    }
    return false;
}

std::string NickRegain::nickLine() const { return OutboundLine(kLineSize).text("NICK ").arg(wanted_.c_str()).finish(); }
