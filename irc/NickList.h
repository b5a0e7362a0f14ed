// NickList: the members of one channel with their status characters, kept
// as the server reports them: filled from NAMES replies, changed one member
// at a time by joins, parts, kicks, quits, nick and mode changes. Names are
// compared by the server's case rules, and statuses ranked by its PREFIX
// (ServerFeatures), which every call is given.
// Threads: a plain value inside the channel registry, guarded by the
// connection lock like the rest of it.
#pragma once

#include "ServerFeatures.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class NickList {
public:
    struct Member {
        Member(const char* name, std::uint32_t held) : nick(name), statuses(held) {}
        std::string nick;
        std::uint32_t statuses;  // bit r: the status character of rank r in PREFIX
    };
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    void clear() { members_.clear(); }
    // One piece of a NAMES reply: status characters, then the nick. A piece
    // without a nick adds nothing. No duplicate test: a reply lists each
    // member once.
    void addListed(const char* piece, const ServerFeatures& features);
    // A join: the nick without status, unless it is listed already.
    void add(const char* nick, const ServerFeatures& features);
    bool remove(const char* nick, const ServerFeatures& features);
    bool rename(const char* from, const char* to, const ServerFeatures& features);
    // Gives or takes one status character; false when the nick is not listed.
    bool setStatus(const char* nick, char status, bool on, const ServerFeatures& features);

    std::size_t find(const char* nick, const ServerFeatures& features) const;
    // The highest status character of the nick, '\0' for none or not listed.
    char highestStatus(const char* nick, const ServerFeatures& features) const;
    // A member as ircGetUserList shows it: the highest status, then the nick.
    static void appendShown(std::string& out, const Member& member, const ServerFeatures& features) {
        if (const char status = highest(member.statuses, features)) out += status;
        out += member.nick;
    }
    std::vector<std::string> shown(const ServerFeatures& features) const;

    const std::vector<Member>& members() const { return members_; }
    bool empty() const { return members_.empty(); }

private:
    static char highest(std::uint32_t statuses, const ServerFeatures& features) {
        for (std::size_t rank = 0; statuses != 0 && rank < features.statusChars().size(); ++rank, statuses >>= 1) {
            if (statuses & 1u) return features.statusChars()[rank];
        }
        return '\0';
    }

    std::vector<Member> members_;
};
