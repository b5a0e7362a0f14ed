// SocketAddress: the system's form of an Address, for the two socket
// layers. Stateless; any thread.
#pragma once

#include "Socket.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>

namespace net {

// The system's address family of a Family (AF_UNSPEC for kAny).
int systemFamily(Family family);
// The system's form of an address and port; its length.
int socketAddress(const Address& address, std::uint16_t port, sockaddr_storage& out);

}  // namespace net
