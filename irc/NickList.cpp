#include "NickList.h"

namespace {

// Adds a status character at its place by rank; true when it was new.
bool insertByRank(std::string& statuses, char status, const ServerFeatures& features) {
    if (statuses.find(status) != std::string::npos) return false;
    std::size_t at = 0;
    while (at < statuses.size() && features.rankOf(statuses[at]) < features.rankOf(status)) ++at;
    statuses.insert(at, 1, status);
    return true;
}

}  // namespace

void NickList::addListed(const char* piece, const ServerFeatures& features) {
    Member member;
    for (; features.isStatusChar(*piece); ++piece) insertByRank(member.statuses, *piece, features);
    if (*piece == '\0') return;
    member.nick = piece;
    members_.push_back(std::move(member));
}

void NickList::add(const char* nick, const ServerFeatures& features) {
    if (nick[0] == '\0' || find(nick, features) != kNotFound) return;
    members_.push_back(Member{nick, std::string()});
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
    if (at == kNotFound) return false;
    std::string& statuses = members_[at].statuses;
    if (on) {
        insertByRank(statuses, status, features);
    } else if (statuses.find(status) != std::string::npos) {
        statuses.erase(statuses.find(status), 1);
    }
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
    if (at == kNotFound || members_[at].statuses.empty()) return '\0';
    return members_[at].statuses[0];
}

void NickList::appendShown(std::string& out, const Member& member) {
    if (!member.statuses.empty()) out += member.statuses[0];
    out += member.nick;
}

std::vector<std::string> NickList::shown() const {
    std::vector<std::string> out;
    out.reserve(members_.size());
    for (const Member& member : members_) {
        out.emplace_back();
        appendShown(out.back(), member);
    }
    return out;
}
