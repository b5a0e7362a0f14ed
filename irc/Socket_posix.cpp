// Socket on POSIX. Sends pass MSG_NOSIGNAL: a peer that went away must give
// an error, never a SIGPIPE that would end the host process.
#include "Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {

namespace {
int fd(SocketHandle socket) { return static_cast<int>(socket); }
}

SocketHandle openTcp() {
    const int s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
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

long receive(SocketHandle socket, char* buffer, std::size_t capacity) {
    return static_cast<long>(::recv(fd(socket), buffer, capacity, 0));
}

void shutdownBoth(SocketHandle socket) { ::shutdown(fd(socket), SHUT_RDWR); }

// Bytes the server sent that were never read make close() answer with a
// reset instead of an orderly end, and a server that sees the reset first
// (InspIRCd does) drops the connection without reading the QUIT sent just
// before. So what has arrived is read and dropped first, without waiting.
void closeSocket(SocketHandle socket) {
    char unread[4096];
    for (int i = 0; i < 256 && ::recv(fd(socket), unread, sizeof unread, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd(socket));
}

}  // namespace net
