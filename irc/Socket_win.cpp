// Socket on Windows Sockets. Windows raises no signal on a broken
// connection, so sends need no flag.
#include "Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace net {

namespace {
SOCKET handle(SocketHandle socket) { return static_cast<SOCKET>(socket); }
}

SocketHandle openTcp() {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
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
    return ::connect(handle(socket), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
}

long sendAll(SocketHandle socket, const char* data, std::size_t length) {
    std::size_t sent = 0;
    while (sent < length) {
        const int n = ::send(handle(socket), data + sent, static_cast<int>(length - sent), 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
        if (n <= 0) return -1;
        sent += static_cast<std::size_t>(n);
    }
    return static_cast<long>(sent);
}

long receive(SocketHandle socket, char* buffer, std::size_t capacity) {
    return ::recv(handle(socket), buffer, static_cast<int>(capacity), 0);
}

namespace {
void stopWaiting(SocketHandle socket) {
    u_long nonBlocking = 1;
    ::ioctlsocket(handle(socket), FIONBIO, &nonBlocking);
}
}  // namespace

// The receiving side is not shut down with SD_RECEIVE: Windows resets a
// connection that has bytes unread then or gets bytes later (the server's
// answer to the QUIT), and a later recv could not read them away before the
// close. Instead every later recv returns at once (non-blocking), and a
// recv already waiting in another thread, which a shutdown does not end on
// Windows (POSIX does), is cancelled: both return -1 or what had arrived.
void shutdownBoth(SocketHandle socket) {
    ::shutdown(handle(socket), SD_SEND);
    stopWaiting(socket);
    ::CancelIoEx(reinterpret_cast<HANDLE>(handle(socket)), nullptr);
}

// Bytes the server sent that were never read make closesocket answer with
// a reset instead of an orderly end, so what has arrived is read and
// dropped first, without waiting.
void closeSocket(SocketHandle socket) {
    stopWaiting(socket);
    char unread[4096];
    for (int i = 0; i < 256 && ::recv(handle(socket), unread, sizeof unread, 0) > 0; ++i) {
    }
    ::closesocket(handle(socket));
}

}  // namespace net
