// FakeIrcServer: a scripted IRC server on 127.0.0.1 (or ::1) for tests. It accepts
// any number of clients on an ephemeral port, records every byte each one
// sends, and sends what the test tells it, when it tells it.
// Threads: one server thread accepts and reads; the test thread sends and
// waits. lock_ guards the client records; waits use a condition variable
// with a deadline, never a bare sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class FakeIrcServer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWait{5000};

    // receiveBuffer: the accepted connections' receive buffer in bytes
    // (0: the system's), small for a server that soon stops taking data.
    explicit FakeIrcServer(int receiveBuffer = 0);
    // On one numeric address of either family ("::1", "127.0.0.1") and a
    // port (0: any free one).
    FakeIrcServer(const char* address, int port, int receiveBuffer = 0);
    ~FakeIrcServer();
    FakeIrcServer(const FakeIrcServer&) = delete;
    FakeIrcServer& operator=(const FakeIrcServer&) = delete;

    int port() const { return port_; }

    bool waitForClient(std::size_t client = 0, std::chrono::milliseconds timeout = kWait);
    std::size_t clientCount() const;
    void send(const std::string& bytes, std::size_t client = 0);
    // The welcome numeric that releases the lines a client holds.
    void welcome(const std::string& nick, std::size_t client = 0);
    // Closes the server's end of a client's connection.
    void closeClient(std::size_t client = 0);
    // Shuts the server's end of a client's connection down both ways, which
    // ends a send() blocked on it (a peer that closed with a full window can
    // leave one waiting for a minute); the socket stays open.
    void shutdownClient(std::size_t client = 0);

    std::string received(std::size_t client = 0) const;
    // Every CR LF line received, without its CR LF.
    std::vector<std::string> lines(std::size_t client = 0) const;
    bool waitForLine(const std::string& line, std::size_t client = 0, std::chrono::milliseconds timeout = kWait);
    bool waitForLines(std::size_t count, std::size_t client = 0, std::chrono::milliseconds timeout = kWait);
    // When a line arrived, as a number that orders the reads of all clients
    // of this server: the number of the read that completed the line,
    // counted from 1; 0 while the line has not arrived.
    std::size_t arrival(const std::string& line, std::size_t client = 0) const;
    // Waits until the client closed its end (the server read end of file).
    bool waitForClose(std::size_t client = 0, std::chrono::milliseconds timeout = kWait);
    // By default the server ends its side of a connection when the client
    // ended its own, as servers do; false keeps it open, like a server that
    // has not answered yet.
    void endWhenClientEnds(bool end) { endWhenClientEnds_ = end; }
    // false: the server reads nothing from any client (a stalled server)
    // until set true again; what the clients send waits in their buffers.
    void setReading(bool reading) { reading_ = reading; }
    // Stops accepting and closes every connection, like a server shut down.
    void shutdown();
    // Everything received, for failure messages.
    std::string dump() const;

private:
    struct Client {
        long long socket;
        std::string received;
        bool closedByClient = false;
        bool closedByServer = false;
        std::vector<std::pair<std::size_t, std::size_t>> reads;  // received.size() after each read, its number
    };

    void run();
    bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& ready) const;

    long long listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> endWhenClientEnds_{true};
    std::atomic<bool> reading_{true};
    mutable std::mutex lock_;  // guards clients_ and readCount_
    mutable std::condition_variable changed_;
    std::vector<Client> clients_;
    std::size_t readCount_ = 0;  // the reads of all clients so far
    std::thread thread_;
};
