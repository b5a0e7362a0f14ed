// NickChooser: the nicks a connection tries while the server refuses them
// before its welcome (433 in use, 432 erroneous, 436 collision, 437
// unavailable): the wanted nick, the alternate nick when there is one, the
// wanted nick with '_', then with 1, 2, ... Each fits the server's nick
// length when it is known (the wanted part is cut, the suffix kept); no
// nick is tried twice (by the server's case rules as last known); after
// kMaxTries refusals the connection is lost.
// Threads: the connection's own thread only; no lock of its own.
#pragma once

#include "ConnectionEnd.h"
#include "ServerFeatures.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class NickChooser {
public:
    static constexpr int kMaxTries = 10;
    // The nick length of the original protocol, which every server accepts.
    static constexpr std::size_t kProtocolNickLength = 9;

    // features: what the last connection to the server learnt (its NICKLEN
    // and case rules), or the defaults; its 005 comes only after the welcome.
    NickChooser(std::string wanted, std::string alternate, const ServerFeatures& features = ServerFeatures());

    // The nick to send now: the first one, then the one refused() gave.
    const std::string& current() const;
    // The server refused current() with this numeric, naming it refusedNick
    // (its second parameter): the next nick to send, or none when it was
    // the last try. A server that names a shorter nick than the one sent
    // cut it, so its length is the server's, and the cut nick counts as
    // tried; a 432 for a nick longer than the protocol's length most likely
    // means the server takes no more.
    std::optional<std::string> refused(int numeric, const std::string& refusedNick);
    // Why the connection is lost once refused() gave none.
    ConnectionEnd lost() const;

private:
    void learnLength(int numeric, const std::string& refusedNick);
    // The candidate at this place of the sequence, fitted; empty for a
    // place that does not exist or does not fit.
    std::string candidate(int place) const;
    std::string fitted(const std::string& base, const std::string& suffix) const;
    bool tried(const std::string& nick) const;

    std::string wanted_;
    std::string alternate_;
    ServerFeatures features_;
    std::size_t nickLength_;  // 0: not known
    std::string current_;
    int sent_ = 1;                    // nicks sent, current_ included
    std::vector<std::string> tried_;  // nicks sent, and nicks the server named refusing them
    int lastNumeric_ = 0;
};
