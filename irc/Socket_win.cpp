// Socket on Windows Sockets. Windows raises no signal on a broken
// connection, so sends need no flag. Sockets are not inherited by the
// host's child processes. The Waker is a UDP socket connected to itself,
// so that one select waits for the connection and the wake-up alike.
#include "Socket.h"
#include "SocketAddress.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

namespace net {

namespace {

SOCKET handle(SocketHandle socket) { return static_cast<SOCKET>(socket); }

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

// Not inherited by the host's child processes, which would otherwise keep
// the connection open. The flag makes that so from the start; systems
// before Windows 7 SP1 refuse it, and there the handle is changed after.
SOCKET openSocket(int family, int type, int protocol) {
    SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    return s;
}

bool makeNonBlocking(SOCKET s) {
    u_long nonBlocking = 1;
    return ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

timeval* timeoutFor(int timeoutMs, timeval& value) {
    if (timeoutMs < 0) return nullptr;
    value.tv_sec = timeoutMs / 1000;
    value.tv_usec = (timeoutMs % 1000) * 1000;
    return &value;
}

bool wouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }

}  // namespace

SocketHandle connectWithin(const Address& address, std::uint16_t port, int timeoutMs, const Waker* abort) {
    const SOCKET s = openSocket(systemFamily(address.family), SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNoSocket;
    sockaddr_storage remote;
    const int length = socketAddress(address, port, remote);
    if (makeNonBlocking(s)) {
        if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), length) == 0) return static_cast<SocketHandle>(s);
        if (wouldBlock()) {
            // a refused connect shows in the exception set on Windows
            fd_set aborted, writable, failed;
            FD_ZERO(&aborted);
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            if (abort != nullptr && abort->in_ != -1) FD_SET(static_cast<SOCKET>(abort->in_), &aborted);
            timeval wait{};
            int error = 0;
            int size = sizeof error;
            if (::select(0, &aborted, &writable, &failed, timeoutFor(std::max(timeoutMs, 0), wait)) > 0 &&
                aborted.fd_count == 0 && FD_ISSET(s, &writable) &&
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0) {
                return static_cast<SocketHandle>(s);
            }
        }
    }
    ::closesocket(s);
    return kNoSocket;
}

long sendSome(SocketHandle socket, const char* data, std::size_t length) {
    const int n = ::send(handle(socket), data, static_cast<int>(std::min<std::size_t>(length, 1 << 30)), 0);
    if (n != SOCKET_ERROR) return n;
    return wouldBlock() ? 0 : -1;
}

long receiveSome(SocketHandle socket, char* buffer, std::size_t capacity) {
    const int n = ::recv(handle(socket), buffer, static_cast<int>(capacity), 0);
    if (n != SOCKET_ERROR) return n;
    return wouldBlock() ? kWouldBlock : -1;
}

void endSending(SocketHandle socket) { ::shutdown(handle(socket), SD_SEND); }

// The receiving side is never shut down with SD_RECEIVE: Windows resets a
// connection that has bytes unread then or gets bytes later.
void closeSocket(SocketHandle socket) { ::closesocket(handle(socket)); }

Waker::Waker() {
    const SOCKET s = openSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof self;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 || !makeNonBlocking(s)) {
        ::closesocket(s);
        return;
    }
    in_ = out_ = static_cast<std::intptr_t>(s);
}

Waker::~Waker() {
    if (in_ != -1) ::closesocket(static_cast<SOCKET>(in_));
}

bool Waker::ready() const { return in_ != -1; }

void Waker::wake() {
    const char byte = 1;
    if (out_ != -1) ::send(static_cast<SOCKET>(out_), &byte, 1, 0);  // a full buffer already wakes the wait
}

void Waker::drain() {
    char drained[64];
    while (in_ != -1 && ::recv(static_cast<SOCKET>(in_), drained, sizeof drained, 0) > 0) {
    }
}

Readiness waitFor(SocketHandle socket, bool read, bool write, const Waker& waker, int timeoutMs) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (read) FD_SET(handle(socket), &readable);
    if (write) {
        FD_SET(handle(socket), &writable);
        FD_SET(handle(socket), &failed);
    }
    if (waker.in_ != -1) FD_SET(static_cast<SOCKET>(waker.in_), &readable);
    Readiness ready;
    timeval wait{};
    if (readable.fd_count + writable.fd_count == 0) {
        ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));  // select needs a socket to watch
        return ready;
    }
    if (::select(0, &readable, &writable, &failed, timeoutFor(timeoutMs, wait)) <= 0) return ready;
    ready.readable = read && FD_ISSET(handle(socket), &readable);
    ready.writable = write && (FD_ISSET(handle(socket), &writable) || FD_ISSET(handle(socket), &failed));
    ready.woken = waker.in_ != -1 && FD_ISSET(static_cast<SOCKET>(waker.in_), &readable);
    return ready;
}

}  // namespace net
