// Socket on POSIX. Sends pass MSG_NOSIGNAL: a peer that went away must give
// an error, never a SIGPIPE that would end the host process.
#include "Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace net {

namespace {
int fd(SocketHandle socket) { return static_cast<int>(socket); }
}

SocketHandle openTcp() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);  // not inherited by the host's children
    return s < 0 ? kNoSocket : s;
}

bool resolveIPv4(const char* host, std::uint32_t* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

bool connectTo(SocketHandle socket, std::uint32_t address, std::uint16_t port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = address;
    int rc;
    do {
        rc = ::connect(fd(socket), reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

long sendAll(SocketHandle socket, const char* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(fd(socket), data + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        sent += static_cast<std::size_t>(n);
    }
    return static_cast<long>(sent);
}

void endSending(SocketHandle socket) { ::shutdown(fd(socket), SHUT_WR); }

void closeSocket(SocketHandle socket) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseGraceMs);
    char unread[4096];
    for (;;) {
        const long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{fd(socket), POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) break;
        if (::recv(fd(socket), unread, sizeof unread, MSG_DONTWAIT) <= 0) break;  // the peer's end, or an error
    }
    ::close(fd(socket));
}

ReadWaker::ReadWaker() : pipe_{-1, -1} {
    if (::pipe(pipe_) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    for (int end : pipe_) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, O_NONBLOCK);
    }
}

ReadWaker::~ReadWaker() {
    for (int end : pipe_) {
        if (end >= 0) ::close(end);
    }
}

long ReadWaker::receive(SocketHandle socket, char* buffer, std::size_t capacity) {
    pollfd waits[2] = {{fd(socket), POLLIN, 0}, {pipe_[0], POLLIN, 0}};
    const nfds_t count = pipe_[0] >= 0 ? 2 : 1;
    while (::poll(waits, count, -1) < 0) {
        if (errno != EINTR) return -1;
    }
    if (count == 2 && waits[1].revents != 0) return -1;  // woken
    return static_cast<long>(::recv(fd(socket), buffer, capacity, 0));
}

void ReadWaker::wake(SocketHandle socket) {
    const char byte = 1;
    if (pipe_[1] < 0 || ::write(pipe_[1], &byte, 1) != 1) ::shutdown(fd(socket), SHUT_RD);  // no pipe: the old way
}

void ReadWaker::rearm() {
    char drained[64];
    while (pipe_[0] >= 0 && ::read(pipe_[0], drained, sizeof drained) > 0) {
    }
}

}  // namespace net
