// IrcConnection: a gtest fixture around one IRC object and a FakeIrcServer,
// for tests of the connection object itself (no plugin, no host). The
// fixture plays the slot's part: after a successful start it runs the
// connection's own loop (IRC::run, what a slot's listener runs) on a
// thread, and at the end it disconnects, joins that thread and resets the
// object. Pacing is off unless a test sets options before open.
// Threads: the test thread drives the object; the listener thread only
// runs the loop. Waits poll with a deadline.
#pragma once

#include "irc/IRC.h"
#include "support/FakeIrcServer.h"
#include "support/RecordingSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

// Polls ready every millisecond until it holds or the time is up.
template <class Ready>
bool waitFor(Ready ready, std::chrono::milliseconds timeout = FakeIrcServer::kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class IrcConnection : public ::testing::Test {
protected:
    using Hold = ConnHold;
    static constexpr const char* kNick = "velkbot";

    void TearDown() override {
        stopListener();
        irc.reset();
    }

    // start on the fake server; on success the listener runs. The result of start.
    int open(const std::string& nick = kNick, int port = 0) {
        const int result = irc.start("127.0.0.1", port != 0 ? port : server.port(), nick.c_str(), options);
        if (result == 2) startListener();
        return result;
    }
    // open, then the server's welcome, waited for until the object saw it
    // and the held MODE line arrived.
    void openWelcomed(const std::string& nick = kNick, std::size_t client = 0) {
        ASSERT_EQ(open(nick), 2);
        welcome(nick, client);
    }
    void welcome(const std::string& nick = kNick, std::size_t client = 0) {
        server.welcome(nick, client);
        ASSERT_TRUE(waitFor([&] { return irc.welcomed(); })) << server.dump();
        ASSERT_TRUE(server.waitForLine("MODE " + nick + " :+B", client)) << server.dump();
    }

    void startListener() {
        listener_ = std::thread([this] { irc.run(); });
    }
    // disconnect (QUIT when still connected) and wait for the listener.
    void stopListener() {
        irc.disconnect();
        if (listener_.joinable()) listener_.join();
    }

    // What the server received from a client after the first mark bytes,
    // once at least count bytes have arrived (or the wait ran out).
    std::string receivedAfter(std::size_t mark, std::size_t count, std::size_t client = 0) {
        waitFor([&] { return server.received(client).size() >= mark + count; });
        const std::string all = server.received(client);
        return all.size() > mark ? all.substr(mark) : std::string();
    }

    static ConnectionOptions unpaced() {
        ConnectionOptions o;
        o.sendBurst = 0;
        return o;
    }

    FakeIrcServer server;
    RecordingSink sink;
    IRC irc{sink};
    ConnectionOptions options = unpaced();

private:
    std::thread listener_;
};
