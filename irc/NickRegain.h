// NickRegain: takes the wanted nick back once the bot is registered under
// another one. Every 60 s it asks whether the nick is in use: with
// MONITOR where the server's 005 offers it (the server then also says by itself
// when the nick goes offline), else with ISON. An answer that says the
// nick is free gives "NICK wanted" to send. The first question waits the
// 60 s too, so the server's 005 has said whether it offers MONITOR, and a
// session of the bot's own that has not yet timed out has time to go.
// Nicks compare by the connection's ServerFeatures, which it reads as
// they are at each call. The clock is the caller's; the lines it gives end
// with CR LF.
// Threads: the connection's own thread, under the lock that guards the
// features; no lock of its own.
#pragma once

#include "ServerFeatures.h"

#include <chrono>
#include <string>
#include <utility>

class NickRegain {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{60};

    NickRegain(std::string wanted, const ServerFeatures& features);

    // The script asked for this nick (ircNick): it is the wanted one now.
    void want(std::string nick) { wanted_ = std::move(nick); }
    // A new connection of the slot: nothing asked or learnt on the last one
    // counts, and the first question waits for its welcome.
    void newConnection();
    // The server knows the bot by this nick now: the welcome's target, or
    // a NICK line that renamed the bot.
    void nickIs(const std::string& nick, Clock::time_point now);
    bool active() const { return active_; }
    // When due next gives a question; Clock::time_point::max() while not active.
    Clock::time_point nextDeadline() const;
    // The question due at now ("MONITOR + wanted" or "ISON wanted"), else "".
    std::string due(Clock::time_point now);
    // A numeric reply with its trailing parameter: 730/731 (MONITOR online,
    // offline: targets separated by ',', each nick or nick!user@host), 303
    // (ISON: the nicks in use, separated by spaces) and 734 (the monitor
    // list is full: ISON from then on). "NICK wanted" when the reply says
    // the nick is free, else "".
    std::string onReply(int numeric, const std::string& trailing);

private:
    bool monitorUsable() const { return features_.offersMonitor() && !monitorFull_; }
    bool listsWanted(const std::string& list, char separator) const;
    std::string nickLine() const;

    std::string wanted_;
    const ServerFeatures& features_;
    bool active_ = false;
    bool monitorFull_ = false;
    bool isonAsked_ = false;  // a 303 is the answer to our ISON, not to a script's
    Clock::time_point nextQuestion_;
};
