// Socket on Windows Sockets. Windows raises no signal on a broken
// connection, so sends need no flag. Sockets are not inherited by the
// host's child processes. The Waker is a UDP socket connected to itself,
// so that one select waits for the connection and the wake-up alike.
#include "Socket.h"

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

int systemFamily(Family family) {
    return family == Family::kIPv4 ? AF_INET : family == Family::kIPv6 ? AF_INET6 : AF_UNSPEC;
}

// The system's form of an address and port; its length.
int socketAddress(const Address& address, std::uint16_t port, sockaddr_storage& out) {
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

// getnameinfo is in Windows Sockets since Windows XP (inet_ntop only since Vista).
std::string numericText(const Address& address) {
    sockaddr_storage remote;
    const int length = socketAddress(address, 0, remote);
    char text[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&remote), length, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
        return "?";
    }
    return text;
}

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
