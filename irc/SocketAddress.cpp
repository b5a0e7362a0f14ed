// The system's forms of addresses, and name lookups, for both socket
// layers: the calls are the same in POSIX and Windows Sockets (getnameinfo
// since Windows XP; inet_ntop only since Vista).
#include "SocketAddress.h"

#include <algorithm>
#include <cstring>

namespace net {

namespace {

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

int systemFamily(Family family) {
    return family == Family::kIPv4 ? AF_INET : family == Family::kIPv6 ? AF_INET6 : AF_UNSPEC;
}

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

namespace {

// Every address getaddrinfo gives for host in family with these flags,
// without repeats.
std::vector<Address> addressesOf(const char* host, Family family, int flags) {
    addrinfo hints{};
    hints.ai_family = systemFamily(family);  // and no AI_ADDRCONFIG: see the header
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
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

}  // namespace

std::vector<Address> resolve(const char* host, Family family) { return addressesOf(host, family, 0); }

std::vector<Address> numericAddresses(const char* host, Family family) {
    return addressesOf(host, family, AI_NUMERICHOST);
}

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

}  // namespace net
