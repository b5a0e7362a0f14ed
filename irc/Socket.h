// Socket: the thin platform layer under IRC: blocking IPv4 TCP sockets.
// Stateless functions and the ReadWaker; callers serialise their use of one
// socket (IRC does it with its connection lock), but for the listener's
// read, which ReadWaker lets another thread end. On Windows the host process has
// initialised Windows Sockets; nothing here does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace net {

using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

SocketHandle openTcp();
// The first IPv4 address of host, in network byte order.
bool resolveIPv4(const char* host, std::uint32_t* address);
bool connectTo(SocketHandle socket, std::uint32_t address, std::uint16_t port);
// Sends all bytes, going on after a short send or an interruption; never
// raises a signal. The bytes sent, or -1 on an error.
long sendAll(SocketHandle socket, const char* data, std::size_t length);
// Ends the sending direction: the peer reads end of file after what was
// sent. The receiving direction stays open, so what the peer still sends
// is taken in, not answered with a reset.
void endSending(SocketHandle socket);
// Closes: first waits a little (kCloseGraceMs at most) for the peer to
// close its end, dropping what arrives, so that the close is an orderly
// end and not a reset. Only once no other thread reads.
void closeSocket(SocketHandle socket);
constexpr int kCloseGraceMs = 250;

// ReadWaker: the one blocking read of a listener, and the way another
// thread ends it. Threads: receive runs on the listener thread; wake on
// the script thread, while receive may wait; rearm only while no thread
// reads. POSIX polls a pipe beside the socket; Windows cancels the read.
class ReadWaker {
public:
    ReadWaker();
    ~ReadWaker();
    ReadWaker(const ReadWaker&) = delete;
    ReadWaker& operator=(const ReadWaker&) = delete;

    // Waits for data, an orderly close, an error or wake(): the byte count,
    // 0 on an orderly close, -1 on an error or when woken.
    long receive(SocketHandle socket, char* buffer, std::size_t capacity);
    // Ends a waiting receive at once, and every later one, until rearm.
    void wake(SocketHandle socket);
    // Makes receive wait again, for a new connection.
    void rearm();

private:
    int pipe_[2];  // POSIX: the wake pipe's read and write ends, -1 without one
};

}  // namespace net
