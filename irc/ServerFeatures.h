// ServerFeatures: what the server announced in its ISUPPORT (005) lines
// that the parser and the nick lists use: the channel status modes and
// their characters (PREFIX), which channel modes take a parameter
// (CHANMODES, needed to pair a MODE line's parameters with its modes), the
// signs a channel name starts with (CHANTYPES), the nick case rules
// (CASEMAPPING), the longest nick (NICKLEN) and whether it offers MONITOR.
// Until a server announces a token its default holds, which is what the
// plugin assumed before it read any 005: status characters ~ & @ % + for
// the modes q a o h v, channels starting with '#', ASCII case rules, no
// nick length limit, no MONITOR. A token "-NAME" withdraws NAME (its
// default again); a NICKLEN that is not a believable number is ignored.
// Threads: a plain value owned by one connection and guarded by that
// connection's lock; the listener writes it, both threads read it.
#pragma once

#include <array>
#include <cstddef>
#include <string>

class ServerFeatures {
public:
    enum class CaseMapping { kAscii, kRfc1459, kStrictRfc1459 };
    // How a channel mode uses the parameters of a MODE line.
    enum class ModeParameter { kNone, kAlways, kWhenSet };
    // A PREFIX of more status modes than this is ignored (servers have five or six).
    static constexpr std::size_t kMaxStatuses = 32;

    ServerFeatures() { buildTables(); }

    // Back to the defaults: a new connection, a new server.
    void reset() { *this = ServerFeatures(); }
    // The parameter text of one 005 line: own nick, tokens, ":are supported".
    void readIsupport(const char* params);

    bool isChannel(const char* name) const;
    // The byte as the server's case rules compare it.
    char fold(char c) const { return fold_[static_cast<unsigned char>(c)]; }
    bool sameName(const char* a, const char* b) const;

    // The status characters, highest first, and the modes that give them.
    const std::string& statusChars() const { return statusChars_; }
    // The rank of a status character, 0 the highest; -1 for any other byte.
    int rankOf(char c) const { return statusRank_[static_cast<unsigned char>(c)]; }
    bool isStatusChar(char c) const { return rankOf(c) >= 0; }
    // The status character a status mode gives, '\0' for another mode.
    char statusOfMode(char mode) const;
    ModeParameter parameterOf(char mode) const;

    CaseMapping caseMapping() const { return caseMapping_; }
    std::size_t nickLength() const { return nickLength_; }  // 0: no limit announced
    bool offersMonitor() const { return monitor_; }

private:
    void readToken(const std::string& name, const std::string& value, bool negated);
    void readNickLength(const std::string& value, bool negated);
    void readPrefix(const std::string& value);
    void readChanModes(const std::string& value);
    void buildTables();

    std::string statusModes_ = "qaohv";
    std::string statusChars_ = "~&@%+";
    // CHANMODES groups: lists and always-parameter modes, parameter when set.
    std::string modesAlways_ = "beIk";
    std::string modesWhenSet_ = "l";
    std::string chanTypes_ = "#";
    CaseMapping caseMapping_ = CaseMapping::kAscii;
    std::size_t nickLength_ = 0;
    bool monitor_ = false;
    // Built from the above: a lookup per byte on the hot paths.
    std::array<char, 256> fold_{};
    std::array<signed char, 256> statusRank_{};
};
