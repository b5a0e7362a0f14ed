// Socket: the thin platform layer under IRC: non-blocking TCP sockets, the
// wait of a connection's thread, and the Waker by which another thread
// ends that wait. Stateless functions but the Waker; callers serialise
// their use of one socket: only the connection's own thread reads and
// writes it, and the script thread opens it before that thread starts and
// closes it after it has ended. On Windows the host process has initialised
// Windows Sockets; nothing here does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace net {

using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

// Address families a connection may use; kAny only as what a lookup asks for.
enum class Family : std::uint8_t { kIPv4, kIPv6, kAny };

struct Address {
    Family family = Family::kIPv4;
    std::array<std::uint8_t, 16> bytes{};  // network byte order; IPv4 uses the first 4
    std::uint32_t scope = 0;               // an IPv6 link-local address's interface
};

// Every address of host in family (kAny: both), in the resolver's order,
// without repeats; empty when there is none. A numeric address is taken
// as it is. Asks whatever interfaces the machine has: a loopback-only
// host still gets its ::1. Blocks as long as the resolver does.
std::vector<Address> resolve(const char* host, Family family);
// The address host writes as numbers ("127.0.0.1", "::1") in family, or
// none when host is a name: never asks a resolver, never waits.
std::vector<Address> numericAddresses(const char* host, Family family);
// The address as numbers, "127.0.0.1" or "::1"; "?" when the system
// cannot write it.
std::string numericText(const Address& address);
class Waker;
// A connected non-blocking socket, not inherited by child processes, or
// kNoSocket when the connection is refused, not made within timeoutMs, or
// abort (when given) was woken meanwhile.
SocketHandle connectWithin(const Address& address, std::uint16_t port, int timeoutMs, const Waker* abort = nullptr);

// A non-blocking send: the bytes taken (0 when the buffer is full), or -1
// on an error. Never raises a signal.
long sendSome(SocketHandle socket, const char* data, std::size_t length);
// A non-blocking read: the bytes read, 0 on an orderly close,
// kWouldBlock when nothing waits, -1 on an error.
constexpr long kWouldBlock = -2;
long receiveSome(SocketHandle socket, char* buffer, std::size_t capacity);
// Ends the sending direction: the peer reads end of file after what was
// sent. The receiving direction stays open.
void endSending(SocketHandle socket);
void closeSocket(SocketHandle socket);

struct Readiness {
    bool readable = false;  // data, an orderly close or an error
    bool writable = false;
    bool woken = false;
};

// Waker: a wake-up that another thread sends to a connection's waiting
// thread. Threads: wake on any thread; drain and waitFor on the waiting
// thread. A wake sent before the wait begins ends it at once.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void wake();
    void drain();
    bool ready() const;  // false when the system gave no wake channel

private:
    friend Readiness waitFor(SocketHandle socket, bool read, bool write, const Waker& waker, int timeoutMs);
    friend SocketHandle connectWithin(const Address& address, std::uint16_t port, int timeoutMs, const Waker* abort);
    std::intptr_t in_ = -1;   // what the wait watches
    std::intptr_t out_ = -1;  // what wake writes (POSIX: the pipe's other end)
};

// Waits until the socket is readable (when read), writable (when write),
// the waker was woken, or timeoutMs passed (-1: no time-out).
Readiness waitFor(SocketHandle socket, bool read, bool write, const Waker& waker, int timeoutMs);

}  // namespace net
