// Socket: the thin platform layer under IRC: blocking IPv4 TCP sockets.
// Stateless functions; callers serialise their use of one socket (IRC does
// it with its connection lock). On Windows the host process has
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
// One blocking read: the byte count, 0 on an orderly close, -1 on an error.
long receive(SocketHandle socket, char* buffer, std::size_t capacity);
// Shuts both directions down: sending ends (the peer reads its end), a
// receive blocked in another thread returns, later ones return at once.
void shutdownBoth(SocketHandle socket);
// Closes; what arrived unread is dropped first, so that the close is an
// orderly end and not a reset. Only once no other thread reads.
void closeSocket(SocketHandle socket);

}  // namespace net
