// LoadServer: the load generator of the end-to-end benchmark, a small IRC
// server on 127.0.0.1. It listens on a number of ports, accepts any number
// of clients on each, welcomes every client at once (the 001 numeric for
// the nick velkbot), and on the command "go" sends every client accepted so
// far a flood of channel messages as fast as its socket takes them:
//   :guestNNN!user@load.example PRIVMSG #velk :seq SSSSSSS xxx...x CR LF
// 80 bytes each, SSSSSSS counting from 0 per client. Whatever the clients
// send is read and discarded, so that a client never blocks in a send.
// It runs in a process of its own (e2e_load --generator), so that its CPU
// time and memory are not counted as the plugin's; it is driven through a
// line protocol on two descriptors:
//   in:  "go"                       start the floods
//   out: "ports P1 P2 ..."          once, when listening
//        "welcomed N"               client N (in accept order, from 0) sent
//                                   the line its welcome releases (MODE)
//        "sent"                     every flood has gone out
// It ends when its command input reaches end of file.
// Threads: one; run() is a poll loop over every descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class LoadServer {
public:
    static constexpr std::size_t kLineBytes = 80;

    LoadServer(int ports, std::uint64_t messagesPerClient);
    ~LoadServer();
    LoadServer(const LoadServer&) = delete;
    LoadServer& operator=(const LoadServer&) = delete;

    // The loop; returns the process exit code.
    int run(int commandsIn, int reportsOut);

    // The n-th flood line, CR LF included.
    static std::string floodLine(std::uint64_t n);

private:
    struct Client {
        int socket;
        int number;               // accept order
        std::string out;          // bytes waiting for the socket
        std::size_t outAt = 0;    // how much of out went out
        std::uint64_t nextSeq = 0;
        bool flooding = false;
        bool welcomed = false;
        std::string in;           // the unfinished line received, until welcomed
    };

    void accept(int listener);
    bool readFrom(Client& client);   // false when the client closed
    bool writeTo(Client& client);    // false on an error
    void refill(Client& client);
    bool floodsDone() const;
    void report(const std::string& line);

    std::uint64_t messages_;
    std::vector<int> listeners_;
    std::vector<int> ports_;
    std::vector<Client> clients_;
    int reportsOut_ = -1;
    int accepted_ = 0;
    bool going_ = false;
    bool sentReported_ = false;
};
