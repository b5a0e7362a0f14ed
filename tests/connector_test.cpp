// Opening a connection within its time bound: a connect that is never
// answered ends at its deadline, the next address gets its turn, and a name
// lookup that overruns is abandoned without harm.
#include "irc/Connector.h"
#include "support/FakeIrcServer.h"
#include "support/PluginFixture.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using connector::Clock;
using std::chrono::milliseconds;

#if defined(_WIN32)
using Native = SOCKET;
void closeNative(Native s) { closesocket(s); }
#else
using Native = int;
void closeNative(Native s) { ::close(s); }
#endif

net::Address ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    net::Address address;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

// A server that answers no connect: it listens with a backlog that one
// connection, never accepted, fills, so the kernel drops every later SYN,
// as a host behind a firewall that drops packets.
class Unanswered {
public:
    explicit Unanswered(const char* ip, int port = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, ip, &address.sin_addr);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 0) != 0) {
            throw std::runtime_error(std::string("cannot listen on ") + ip);
        }
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot fill the backlog");
        }
    }
    ~Unanswered() {
        closeNative(filler_);
        closeNative(listener_);
    }
    int port() const { return port_; }

private:
    Native listener_;
    Native filler_;
    int port_ = 0;
};

TEST(Connector, AConnectThatIsNeverAnsweredEndsAtItsDeadline) {
    Unanswered server("127.0.0.1");
    const auto deadline = Clock::now() + milliseconds(300);
    EXPECT_EQ(connector::connectBy({ipv4(127, 0, 0, 1)}, server.port(), deadline), net::kNoSocket);
    EXPECT_LT(Clock::now(), deadline + milliseconds(1000)) << "the connect outlived its deadline";
}

TEST(Connector, EachAddressIsTriedInTurnAfterOneThatRefusesOrNeverAnswers) {
    FakeIrcServer server;  // on 127.0.0.1
    Unanswered silent("127.0.0.2", server.port());
    struct Case {
        const char* what;
        std::vector<net::Address> addresses;
    };
    const Case kCases[] = {
        {"refused first", {ipv4(127, 0, 0, 3), ipv4(127, 0, 0, 1)}},
        {"never answered first", {ipv4(127, 0, 0, 2), ipv4(127, 0, 0, 1)}},
    };
    std::size_t clients = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const net::SocketHandle s = connector::connectBy(c.addresses, server.port(), Clock::now() + milliseconds(2000));
        ASSERT_NE(s, net::kNoSocket);
        EXPECT_TRUE(server.waitForClient(clients++));
        net::closeSocket(s);
    }
}

TEST(Connector, ALookupThatOverrunsIsAbandonedAndItsAnswerDropped) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    const connector::Resolver slow = [released](const char*, net::Family) {
        released.wait();
        return std::vector<net::Address>{ipv4(127, 0, 0, 1)};
    };
    const int before = connector::lookupsRunning();
    EXPECT_TRUE(connector::lookupBy("slow.example", net::Family::kIPv4, Clock::now() + milliseconds(50), slow).empty());
    EXPECT_EQ(connector::lookupsRunning(), before + 1);
    release->set_value();
    EXPECT_TRUE(connector::waitForLookups(Clock::now() + FakeIrcServer::kWait));
    const std::vector<net::Address> found =
        connector::lookupBy("fast.example", net::Family::kIPv4, Clock::now() + FakeIrcServer::kWait, slow);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].bytes, ipv4(127, 0, 0, 1).bytes);
}

// A thread that has ended but was never joined keeps its stack: with a
// resolver that always overruns, every ircConnect left one behind until
// Unload, enough on a 32-bit host to run out of address space.
TEST(Connector, AbandonedLookupsThatHaveEndedAreJoinedByTheNextLookup) {
    ASSERT_TRUE(connector::waitForLookups(Clock::now() + FakeIrcServer::kWait));
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    const connector::Resolver slow = [released](const char*, net::Family) {
        released.wait();
        return std::vector<net::Address>{};
    };
    for (int i = 0; i < 3; ++i) {
        connector::lookupBy("slow.example", net::Family::kIPv4, Clock::now() + milliseconds(20), slow);
    }
    ASSERT_EQ(connector::lookupsRunning(), 3);
    release->set_value();
    const connector::Resolver fast = [](const char*, net::Family) { return std::vector<net::Address>{}; };
    const auto deadline = Clock::now() + FakeIrcServer::kWait;
    while (connector::lookupsRunning() != 0 && Clock::now() < deadline) {
        connector::lookupBy("fast.example", net::Family::kIPv4, deadline, fast);
    }
    EXPECT_EQ(connector::lookupsRunning(), 0);
}

class ConnectBound : public PluginFixture {};

TEST_F(ConnectBound, IrcConnectToAServerThatNeverAnswersFailsWithinItsBound) {
    Unanswered server("127.0.0.1");
    hostRef().clearLog();
    EXPECT_EQ(call("ircConnect", {host::str("127.0.0.1"), host::num(server.port()), host::str("velkbot")}), 0);
    EXPECT_EQ(hostRef().log(), (std::vector<std::string>{
                                   "*** Connecting to 127.0.0.1:" + std::to_string(server.port()) + "... (connection #1)",
                                   "*** Failed to connect to IRC server 1! (code 1)"}));
    EXPECT_TRUE(callbacks.empty());
}

}  // namespace
