// Socket on Windows Sockets. Windows raises no signal on a broken
// connection, so sends need no flag.
#include "Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace net {

namespace {
SOCKET handle(SocketHandle socket) { return static_cast<SOCKET>(socket); }
}

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

// Not inherited by the host's child processes, which would otherwise keep
// the connection open. The flag makes that so from the start; systems
// before Windows 7 SP1 refuse it, and there the handle is changed after.
SocketHandle openTcp() {
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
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

namespace {
void stopWaiting(SocketHandle socket) {
    u_long nonBlocking = 1;
    ::ioctlsocket(handle(socket), FIONBIO, &nonBlocking);
}
}  // namespace

void endSending(SocketHandle socket) { ::shutdown(handle(socket), SD_SEND); }

// The receiving side is never shut down with SD_RECEIVE: Windows resets a
// connection that has bytes unread then or gets bytes later.
void closeSocket(SocketHandle socket) {
    const DWORD deadline = GetTickCount() + kCloseGraceMs;
    char unread[4096];
    for (;;) {
        const long left = static_cast<long>(deadline - GetTickCount());
        if (left <= 0) break;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(handle(socket), &readable);
        timeval wait{0, left * 1000};
        if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) break;
        if (::recv(handle(socket), unread, sizeof unread, 0) <= 0) break;  // the peer's end, or an error
    }
    ::closesocket(handle(socket));
}

ReadWaker::ReadWaker() : pipe_{-1, -1} {}

ReadWaker::~ReadWaker() = default;

long ReadWaker::receive(SocketHandle socket, char* buffer, std::size_t capacity) {
    return ::recv(handle(socket), buffer, static_cast<int>(capacity), 0);
}

// A shutdown does not end another thread's blocking recv on Windows, so the
// waiting read is cancelled, and later reads return at once (non-blocking).
void ReadWaker::wake(SocketHandle socket) {
    stopWaiting(socket);
    ::CancelIoEx(reinterpret_cast<HANDLE>(handle(socket)), nullptr);
}

// A new socket blocks again by itself.
void ReadWaker::rearm() {}

}  // namespace net
