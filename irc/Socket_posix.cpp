// Socket on POSIX. Sends pass MSG_NOSIGNAL: a peer that went away must give
// an error, never a SIGPIPE that would end the host process.
#include "Socket.h"

#include "../threads/ThreadGuard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace net {

namespace {

int fd(SocketHandle socket) { return static_cast<int>(socket); }

int systemFamily(Family family) {
    return family == Family::kIPv4 ? AF_INET : family == Family::kIPv6 ? AF_INET6 : AF_UNSPEC;
}

// The system's form of an address and port; its length.
socklen_t socketAddress(const Address& address, std::uint16_t port, sockaddr_storage& out) {
    out = sockaddr_storage{};
    if (address.family == Family::kIPv6) {
        sockaddr_in6& six = reinterpret_cast<sockaddr_in6&>(out);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(port);
        six.sin6_scope_id = address.scope;
        std::memcpy(&six.sin6_addr, address.bytes.data(), 16);
        return sizeof six;
    }
    sockaddr_in& four = reinterpret_cast<sockaddr_in&>(out);
    four.sin_family = AF_INET;
    four.sin_port = htons(port);
    std::memcpy(&four.sin_addr.s_addr, address.bytes.data(), 4);
    return sizeof four;
}

// An address of a lookup's answer; false for a family other than the two.
bool fromSocketAddress(const sockaddr* from, Address& out) {
    if (from->sa_family == AF_INET6) {
        const sockaddr_in6* six = reinterpret_cast<const sockaddr_in6*>(from);
        out.family = Family::kIPv6;
        out.scope = six->sin6_scope_id;
        std::memcpy(out.bytes.data(), &six->sin6_addr, 16);
        return true;
    }
    if (from->sa_family != AF_INET) return false;
    out.family = Family::kIPv4;
    std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in*>(from)->sin_addr.s_addr, 4);
    return true;
}

// poll, going on after an interruption with what is left of the time.
VELKIRC_FORCED_STOP_FRAME int pollFor(pollfd* fds, nfds_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int rc = ::poll(fds, count, timeoutMs);
        if (rc >= 0 || errno != EINTR) return rc;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeoutMs = static_cast<int>(std::max<long long>(left, 0));
        }
    }
}

}  // namespace

std::vector<Address> resolve(const char* host, Family family) {
    addrinfo hints{};
    hints.ai_family = systemFamily(family);  // and no AI_ADDRCONFIG: see the header
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<Address> addresses;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0) return addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        Address address;
        if (entry->ai_addr == nullptr || !fromSocketAddress(entry->ai_addr, address)) continue;
        const bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const Address& a) {
            return a.family == address.family && a.bytes == address.bytes && a.scope == address.scope;
        });
        if (!seen) addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

std::string numericText(const Address& address) {
    sockaddr_storage remote;
    const socklen_t length = socketAddress(address, 0, remote);
    char text[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&remote), length, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
        return "?";
    }
    return text;
}

SocketHandle connectWithin(const Address& address, std::uint16_t port, int timeoutMs, const Waker* abort) {
    // not inherited by the host's children; never blocks
    const int s = ::socket(systemFamily(address.family), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (s < 0) return kNoSocket;
    sockaddr_storage remote;
    const socklen_t length = socketAddress(address, port, remote);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), length) == 0) return s;
    if (errno == EINPROGRESS || errno == EINTR) {
        pollfd done[2] = {{s, POLLOUT, 0}, {abort != nullptr ? static_cast<int>(abort->in_) : -1, POLLIN, 0}};
        int error = 0;
        socklen_t size = sizeof error;
        if (pollFor(done, 2, std::max(timeoutMs, 0)) > 0 && done[1].revents == 0 && done[0].revents != 0 &&
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
            return s;
        }
    }
    ::close(s);
    return kNoSocket;
}

long sendSome(SocketHandle socket, const char* data, std::size_t length) {
    for (;;) {
        const ssize_t n = ::send(fd(socket), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

long receiveSome(SocketHandle socket, char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::recv(fd(socket), buffer, capacity, MSG_DONTWAIT);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
    }
}

void endSending(SocketHandle socket) { ::shutdown(fd(socket), SHUT_WR); }

void closeSocket(SocketHandle socket) { ::close(fd(socket)); }

Waker::Waker() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    for (int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
    in_ = ends[0];
    out_ = ends[1];
}

Waker::~Waker() {
    if (in_ >= 0) ::close(static_cast<int>(in_));
    if (out_ >= 0) ::close(static_cast<int>(out_));
}

bool Waker::ready() const { return in_ >= 0; }

void Waker::wake() {
    const char byte = 1;
    if (out_ >= 0) {
        // a full pipe already wakes the wait
        [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(out_), &byte, 1);
    }
}

void Waker::drain() {
    char drained[64];
    while (in_ >= 0 && ::read(static_cast<int>(in_), drained, sizeof drained) > 0) {
    }
}

VELKIRC_FORCED_STOP_FRAME Readiness waitFor(SocketHandle socket, bool read, bool write, const Waker& waker, int timeoutMs) {
    const short events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
    // a socket watched for nothing is left out: poll would still report its hang-up
    pollfd waits[2] = {{events != 0 ? fd(socket) : -1, events, 0}, {static_cast<int>(waker.in_), POLLIN, 0}};
    Readiness ready;
    if (pollFor(waits, waker.in_ >= 0 ? 2 : 1, timeoutMs) <= 0) return ready;
    const short got = waits[0].revents;
    ready.readable = read && (got & (POLLIN | POLLHUP | POLLERR)) != 0;
    ready.writable = write && (got & (POLLOUT | POLLHUP | POLLERR)) != 0;
    ready.woken = waits[1].revents != 0;
    return ready;
}

}  // namespace net
