// ClockedConnection: an IrcConnection whose timers (loss detection, nick
// regain, reconnect delay) run on a fake clock the test moves by hand, with
// the sink's ircOnDisconnect records and the wait for the next attempt at
// hand. Threads: as IrcConnection;
// the test thread moves the clock.
#pragma once

#include "support/FakeClock.h"
#include "support/IrcConnection.h"

#include <chrono>
#include <string>
#include <vector>

class ClockedConnection : public IrcConnection {
protected:
    // Beyond the first reconnect delay with its largest jitter.
    static constexpr std::chrono::seconds kPastFirstDelay{13};

    void SetUp() override { clock.drive(irc); }

    void advance(std::chrono::seconds by) {
        clock.advance(by);
        irc.timeMoved();
    }
    // bConnected, read under the connection lock as the listener writes it.
    bool connected() {
        Hold hold(irc.connLock);
        return irc.bConnected;
    }
    std::vector<std::string> disconnects() const { return sink.startingWith("disconnect "); }
    bool waitForDisconnects(std::size_t count) {
        return waitFor([&] { return disconnects().size() >= count; });
    }
    // After a loss: whether the connection comes back as the server's
    // client once the delay passed (longer after a loss before a welcome).
    bool comesBack(std::size_t client, std::chrono::seconds delay = kPastFirstDelay) {
        if (!waitFor([&] { return irc.waitingToRetry(); })) return false;
        advance(delay);
        return server.waitForClient(client);
    }

    FakeClock clock;
};
