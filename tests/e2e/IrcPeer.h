// IrcPeer: a plain IRC client of the end-to-end tests, playing the other
// user next to the bot. It connects to 127.0.0.1, registers, records every
// line the server sends and answers the server's PINGs at once, so that it
// stays connected however long a test keeps it idle.
// Threads: a reader thread receives, records and answers PING; the test
// thread sends and waits. lock_ guards the record; sends are serialised by
// sendLock_. Waits use a condition variable with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// One received line, split as the protocol defines it.
struct IrcMessage {
    std::string raw;
    std::string nick;     // the prefix up to '!' (the whole prefix when there is none)
    std::string command;  // upper case as received
    std::vector<std::string> params;  // the trailing parameter last, without its ':'

    static IrcMessage parse(const std::string& line);
    std::string param(std::size_t i) const { return i < params.size() ? params[i] : std::string(); }
    std::string last() const { return params.empty() ? std::string() : params.back(); }
};

class IrcPeer {
public:
    using Match = std::function<bool(const IrcMessage&)>;
    static constexpr std::chrono::milliseconds kWait{10000};

    // Connects and sends NICK and USER; throws std::runtime_error when the
    // connection cannot be made. registered() waits for the welcome.
    IrcPeer(int port, std::string nick);
    ~IrcPeer();
    IrcPeer(const IrcPeer&) = delete;
    IrcPeer& operator=(const IrcPeer&) = delete;

    const std::string& nick() const { return nick_; }
    // Waits for 001 and the end of the welcome (376, or 422 without a MOTD).
    bool registered(std::chrono::milliseconds timeout = kWait);
    // Sends one line; CR LF is added.
    void send(const std::string& line);

    // The number of lines received so far: a mark for waitFor.
    std::size_t mark() const;
    // Waits until a line received at or after the mark matches; the first
    // such line is stored in found.
    bool waitFor(const Match& match, std::size_t from = 0, std::chrono::milliseconds timeout = kWait,
                 IrcMessage* found = nullptr);
    // Every line received at or after the mark that matches.
    std::vector<IrcMessage> matching(const Match& match, std::size_t from = 0) const;
    // The server closed the connection.
    bool closed() const;
    // Everything received, for failure messages.
    std::string dump() const;

private:
    void readLoop();

    std::string nick_;
    int socket_ = -1;
    std::mutex sendLock_;  // one line at a time on the socket
    mutable std::mutex lock_;  // guards lines_ and closed_
    mutable std::condition_variable changed_;
    std::vector<IrcMessage> lines_;
    bool closed_ = false;
    std::thread reader_;
};

// Matchers for the lines tests wait for.
IrcPeer::Match command(const std::string& name);
IrcPeer::Match from(const std::string& nick, const std::string& name);

}  // namespace e2e
