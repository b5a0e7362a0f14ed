#include "NickList.h"

void NickList::addListed(const char* piece, const ServerFeatures& features) {
    std::uint32_t statuses = 0;
    for (int rank; (rank = features.rankOf(*piece)) >= 0; ++piece) statuses |= std::uint32_t{1} << rank;
    if (*piece != '\0') members_.emplace_back(piece, statuses);
}

void NickList::add(const char* nick, const ServerFeatures& features) {
    if (nick[0] == '\0' || find(nick, features) != kNotFound) return;
    members_.emplace_back(nick, 0);
}

bool NickList::remove(const char* nick, const ServerFeatures& features) {
    const std::size_t at = find(nick, features);
    if (at == kNotFound) return false;
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool NickList::rename(const char* from, const char* to, const ServerFeatures& features) {
    std::size_t at = find(from, features);
    if (at == kNotFound || to[0] == '\0') return false;
    const std::size_t clash = find(to, features);
    if (clash != kNotFound && clash != at) {  // a stale entry of the new nick gives way
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(clash));
        if (clash < at) --at;
    }
    members_[at].nick = to;
    return true;
}

bool NickList::setStatus(const char* nick, char status, bool on, const ServerFeatures& features) {
    const std::size_t at = find(nick, features);
    const int rank = features.rankOf(status);
    if (at == kNotFound || rank < 0) return false;
    const std::uint32_t bit = std::uint32_t{1} << rank;
    members_[at].statuses = on ? members_[at].statuses | bit : members_[at].statuses & ~bit;
    return true;
}

std::size_t NickList::find(const char* nick, const ServerFeatures& features) const {
    if (nick == nullptr) return kNotFound;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (features.sameName(members_[i].nick.c_str(), nick)) return i;
    }
    return kNotFound;
}

char NickList::highestStatus(const char* nick, const ServerFeatures& features) const {
    const std::size_t at = find(nick, features);
    return at == kNotFound ? '\0' : highest(members_[at].statuses, features);
}

std::vector<std::string> NickList::shown(const ServerFeatures& features) const {
    std::vector<std::string> out;
    out.reserve(members_.size());
    for (const Member& member : members_) {
        out.emplace_back();
        appendShown(out.back(), member, features);
    }
    return out;
}
