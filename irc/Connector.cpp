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

// The helper threads of abandoned lookups, joined once they end, so that
// none still runs the plugin's code when the host unloads it. A helper
// touches only its own Lookup, never this list; one still running when the
// library goes is let go (its resolver never answered).
struct Abandoned {
    std::mutex lock;  // guards helpers
    std::vector<std::pair<std::thread, std::shared_ptr<Lookup>>> helpers;
    ~Abandoned() {
        for (auto& helper : helpers) helper.first.detach();
    }
};
Abandoned& abandoned() {
    static Abandoned a;
    return a;
}

// "[::1]" as "::1"; any other text as it is.
std::string withoutBrackets(const std::string& host) {
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    return bracketed ? host.substr(1, host.size() - 2) : host;
}

// Joins the abandoned helpers whose resolver has answered since: until it
// is joined, an ended thread keeps its stack.
void joinEnded() {
    Abandoned& a = abandoned();
    std::lock_guard<std::mutex> hold(a.lock);
    for (auto helper = a.helpers.begin(); helper != a.helpers.end();) {
        bool done;
        {
            std::lock_guard<std::mutex> answered(helper->second->lock);
            done = helper->second->done;
        }
        if (!done) {
            ++helper;
            continue;
        }
        helper->first.join();
        helper = a.helpers.erase(helper);
    }
}

// How long a lookup with an abort waits on the abort's wake alone before
// it looks again whether the resolver has answered.
constexpr long long kAnswerCheckMs = 10;

// Waits until the resolver has answered, deadline has passed or abort (when
// given) is woken; whether it has answered. The wake stays unread, for the
// abort's owner to see. The lookup's lock is not held during the wait on
// abort.
bool answered(Lookup& lookup, Clock::time_point deadline, const net::Waker* abort) {
    std::unique_lock<std::mutex> hold(lookup.lock);
    if (abort == nullptr) return lookup.finished.wait_until(hold, deadline, [&] { return lookup.done; });
    while (!lookup.done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        hold.unlock();
        const int slice = static_cast<int>(std::min<long long>(left, kAnswerCheckMs));
        const bool woken = net::waitFor(net::kNoSocket, false, false, *abort, slice).woken;
        hold.lock();
        if (woken) return lookup.done;
    }
    return true;
}

}  // namespace

std::vector<net::Address> lookupBy(const std::string& host, net::Family family, Clock::time_point deadline,
                                   const Resolver& resolver, const net::Waker* abort) {
    joinEnded();
    const std::string name = withoutBrackets(host);
    std::vector<net::Address> numeric = net::numericAddresses(name.c_str(), family);
    if (!numeric.empty()) return numeric;  // no resolver to wait for
    auto shared = std::make_shared<Lookup>();
    std::thread helper;
    try {
        helper = std::thread([shared, name, family, resolver] {
            std::vector<net::Address> found;
            try {
                found = resolver(name.c_str(), family);
            } catch (...) {
            }
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->addresses = std::move(found);
            shared->done = true;
            shared->finished.notify_all();
        });
    } catch (...) {  // no thread to be had
        return {};
    }
    if (!answered(*shared, deadline, abort)) {
        Abandoned& a = abandoned();
        std::lock_guard<std::mutex> keep(a.lock);
        a.helpers.emplace_back(std::move(helper), shared);
        return {};
    }
    helper.join();
    return std::move(shared->addresses);
}

std::vector<net::Address> connectOrder(std::vector<net::Address> addresses, bool preferIPv4) {
    const net::Family first = preferIPv4 ? net::Family::kIPv4 : net::Family::kIPv6;
    std::stable_partition(addresses.begin(), addresses.end(),
                          [first](const net::Address& a) { return a.family == first; });
    return addresses;
}

net::SocketHandle connectBy(const std::vector<net::Address>& addresses, int port, Clock::time_point deadline,
                            const net::Waker* abort, net::Address* used) {
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        const auto share = left / static_cast<long>(addresses.size() - i);
        const net::SocketHandle s = net::connectWithin(addresses[i], static_cast<std::uint16_t>(port & 0xFFFF),
                                                       static_cast<int>(std::max<long long>(share.count(), 1)), abort);
        if (s == net::kNoSocket) continue;  // after a wake of abort, each further address fails at once
        if (used != nullptr) *used = addresses[i];
        return s;
    }
    return net::kNoSocket;
}

int lookupsRunning() {
    Abandoned& a = abandoned();
    std::lock_guard<std::mutex> hold(a.lock);
    return static_cast<int>(a.helpers.size());
}

bool waitForLookups(Clock::time_point deadline) {
    Abandoned& a = abandoned();
    std::lock_guard<std::mutex> hold(a.lock);
    for (auto& helper : a.helpers) {
        Lookup& lookup = *helper.second;
        std::unique_lock<std::mutex> wait(lookup.lock);
        if (lookup.finished.wait_until(wait, deadline, [&] { return lookup.done; })) {
            wait.unlock();
            helper.first.join();
        }
    }
    const auto joined = [](const std::pair<std::thread, std::shared_ptr<Lookup>>& h) { return !h.first.joinable(); };
    a.helpers.erase(std::remove_if(a.helpers.begin(), a.helpers.end(), joined), a.helpers.end());
    return a.helpers.empty();
}

}  // namespace connector
