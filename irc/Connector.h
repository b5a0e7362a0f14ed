// Connector: opens the TCP connection of an IRC connection within a time
// bound: the name lookup runs on a helper thread that is abandoned when it
// overruns, then each address is tried in turn with a non-blocking connect,
// one family before the other.
// Threads: any thread may call these, and wait in them; they take no lock
// of the caller. A lookup's helper thread is joined when it answers in
// time; an abandoned one shares only what it owns (a shared_ptr) and is
// joined later, by the next lookup once it has answered or by
// waitForLookups, so nothing it touches is freed under it.
#pragma once

#include "Socket.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace connector {

using Clock = std::chrono::steady_clock;
using Resolver = std::function<std::vector<net::Address>(const char* host, net::Family family)>;

// The addresses of host, or none when the resolver has not answered by
// deadline, or when abort (if given) is woken first: the resolver then goes
// on alone and its answer is dropped. The wake is left for abort's owner to
// see (a connect after it still ends at once). An IPv6 literal may come in
// brackets ("[::1]"); the resolver gets it without. An address written as
// numbers is taken as it is, at once, without the resolver.
std::vector<net::Address> lookupBy(const std::string& host, net::Family family, Clock::time_point deadline,
                                   const Resolver& resolver = net::resolve, const net::Waker* abort = nullptr);

// The order a connect tries addresses in: every IPv6 address first, or
// every IPv4 one when preferIPv4; within a family the resolver's order.
std::vector<net::Address> connectOrder(std::vector<net::Address> addresses, bool preferIPv4);

// A connection to the first address that accepts one by deadline, or
// kNoSocket. Each address gets an even share of the time that is left,
// so one that never answers leaves time for the next. A wake of abort,
// when given, ends the attempt at once. used, when given, gets the
// address connected to.
net::SocketHandle connectBy(const std::vector<net::Address>& addresses, int port, Clock::time_point deadline,
                            const net::Waker* abort = nullptr, net::Address* used = nullptr);

// The lookups abandoned and not joined yet (they end with their resolver).
int lookupsRunning();
// Joins every abandoned lookup that ends by deadline; whether none is left.
// Unload calls it, so that no helper runs the plugin's code after it.
bool waitForLookups(Clock::time_point deadline);

}  // namespace connector
