// ServerFeatures: what a server's 005 (ISUPPORT) lines say that this
// client uses: the nick length and whether MONITOR is offered. Kept by the
// owner across reconnects, so that the nick length of the last connection
// to the server is known before the next welcome.
// Threads: the connection's own thread only; no lock of its own.
#pragma once

#include <cstddef>
#include <string>

class ServerFeatures {
public:
    static constexpr std::size_t kUnknownLength = 0;

    // The parameters of one 005 line: the bot's nick, the tokens, then the
    // trailing text, which is not read. A token "-NAME" withdraws NAME; a
    // nick length that is not a believable number leaves it as it was.
    void read005(const std::string& params);

    std::size_t nickLength() const { return nickLength_; }
    bool offersMonitor() const { return monitor_; }

private:
    void readToken(const std::string& token);

    std::size_t nickLength_ = kUnknownLength;
    bool monitor_ = false;
};
