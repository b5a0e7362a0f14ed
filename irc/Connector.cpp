#include "Connector.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace connector {

namespace {

// What a lookup and its caller share; the last of the two frees it.
struct Lookup {
    std::mutex lock;  // guards done and addresses
    std::condition_variable finished;
    bool done = false;
    std::vector<net::Address> addresses;
};

// The helper threads still running, for an unload that must wait for them.
struct Running {
    std::mutex lock;  // guards count
    std::condition_variable changed;
    int count = 0;
};
Running& running() {
    static Running r;
    return r;
}

void countLookup(int change) {
    Running& r = running();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        r.count += change;
    }
    r.changed.notify_all();
}

}  // namespace

std::vector<net::Address> lookupBy(const std::string& host, net::Family family, Clock::time_point deadline,
                                   const Resolver& resolver) {
    auto shared = std::make_shared<Lookup>();
    countLookup(+1);
    try {
        std::thread([shared, host, family, resolver] {
            std::vector<net::Address> found;
            try {
                found = resolver(host.c_str(), family);
            } catch (...) {
            }
            {
                std::lock_guard<std::mutex> hold(shared->lock);
                shared->addresses = std::move(found);
                shared->done = true;
            }
            shared->finished.notify_all();
            countLookup(-1);
        }).detach();
    } catch (...) {  // no thread to be had
        countLookup(-1);
        return {};
    }
    std::unique_lock<std::mutex> hold(shared->lock);
    if (!shared->finished.wait_until(hold, deadline, [&] { return shared->done; })) return {};
    return std::move(shared->addresses);
}

net::SocketHandle connectBy(const std::vector<net::Address>& addresses, int port, Clock::time_point deadline) {
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        const auto share = left / static_cast<long>(addresses.size() - i);
        const net::SocketHandle s = net::connectWithin(addresses[i], static_cast<std::uint16_t>(port & 0xFFFF),
                                                       static_cast<int>(std::max<long long>(share.count(), 1)));
        if (s != net::kNoSocket) return s;
    }
    return net::kNoSocket;
}

int lookupsRunning() {
    Running& r = running();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.count;
}

bool waitForLookups(Clock::time_point deadline) {
    Running& r = running();
    std::unique_lock<std::mutex> hold(r.lock);
    return r.changed.wait_until(hold, deadline, [&] { return r.count == 0; });
}

}  // namespace connector
