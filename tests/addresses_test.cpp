// Addresses of both families: the order a connect tries them in, IPv6
// literals with and without brackets, a server that listens on ::1 only,
// and a name that resolves to ::1 and 127.0.0.1 (given by the hosts file
// of tests/support/dual-stack.hosts, through tests/with_hosts.sh; without
// it those tests skip, and ctest runs them through it).
#include "irc/Connector.h"
#include "support/FakeIrcServer.h"
#include "support/PluginFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using connector::Clock;
using host::num;
using host::str;
using net::Family;

net::Address address(Family family, std::uint8_t last) {
    net::Address a;
    a.family = family;
    a.bytes[family == Family::kIPv6 ? 15 : 3] = last;
    return a;
}

std::string describe(const std::vector<net::Address>& addresses) {
    std::string out;
    for (const net::Address& a : addresses) {
        out += (out.empty() ? "" : " ") + std::string(a.family == Family::kIPv6 ? "6:" : "4:") +
               std::to_string(a.bytes[a.family == Family::kIPv6 ? 15 : 3]);
    }
    return out;
}

TEST(Addresses, OneFamilyFirstEachInTheResolversOrder) {
    const std::vector<net::Address> mixed = {address(Family::kIPv4, 1), address(Family::kIPv6, 2),
                                             address(Family::kIPv4, 3), address(Family::kIPv6, 4)};
    struct Case {
        bool preferIPv4;
        const char* order;
    };
    for (const Case& c : {Case{false, "6:2 6:4 4:1 4:3"}, Case{true, "4:1 4:3 6:2 6:4"}}) {
        EXPECT_EQ(describe(connector::connectOrder(mixed, c.preferIPv4)), c.order) << c.preferIPv4;
    }
    EXPECT_EQ(describe(connector::connectOrder({address(Family::kIPv4, 7)}, false)), "4:7");
}

TEST(Addresses, NumericAddressesResolveAsTheyAreAndReadBack) {
    struct Case {
        const char* host;  // as the script gives it
        Family family;
        const char* text;
    };
    const Case kCases[] = {
        {"127.0.0.1", Family::kIPv4, "127.0.0.1"},
        {"::1", Family::kIPv6, "::1"},
        {"[::1]", Family::kIPv6, "::1"},
        {"[2001:db8::7]", Family::kIPv6, "2001:db8::7"},
        {"::ffff:127.0.0.1", Family::kIPv6, "::ffff:127.0.0.1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.host);
        const std::vector<net::Address> found =
            connector::lookupBy(c.host, Family::kAny, Clock::now() + FakeIrcServer::kWait);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].family, c.family);
        EXPECT_EQ(net::numericText(found[0]), c.text);
    }
    EXPECT_TRUE(connector::lookupBy("[", Family::kAny, Clock::now() + FakeIrcServer::kWait).empty());
    EXPECT_TRUE(connector::lookupBy("[127.0.0.1", Family::kAny, Clock::now() + FakeIrcServer::kWait).empty());
}

class AddressConnect : public PluginFixture {
protected:
    // ircConnectEx to host:port with IRC_OPT_PREFER_IPV4 as given; the slot.
    cell connectTo(const std::string& host, int port, bool preferIPv4) {
        const cell options = call("ircCreateOptions", {});
        call("ircSetOption", {num(options), num(20), num(preferIPv4 ? 1 : 0)});
        hostRef().clearLog();
        const cell slot = call("ircConnectEx", {str(host), num(port), str("velkbot"), num(options)});
        call("ircDeleteOptions", {num(options)});
        return slot;
    }
    std::string logText() { return hostRef().logText(); }
};

TEST_F(AddressConnect, IPv6LiteralsReachAServerOnlyOnLoopbackSix) {
    FakeIrcServer six("::1", 0);
    std::size_t client = 0;
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        ASSERT_EQ(connectTo(host, six.port(), false), 1) << logText();
        EXPECT_TRUE(six.waitForLine("NICK velkbot", client++)) << six.dump();
        EXPECT_NE(logText().find("*** Connection 1 uses [::1]:" + std::to_string(six.port())), std::string::npos)
            << logText();
        EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
    }
}

// A name with an address of each family, as a hosts file gives it.
class DualStackName : public AddressConnect {
protected:
    void SetUp() override {
        AddressConnect::SetUp();  // first: TearDown needs it either way
        const char* given = std::getenv("VELKIRC_DUAL_STACK_NAME");
        if (given == nullptr) GTEST_SKIP() << "no dual-stack name given (tests/with_hosts.sh)";
        name = given;
    }
    std::string name;
};

TEST_F(DualStackName, ResolvesToBothFamilies) {
    const std::vector<net::Address> found = net::resolve(name.c_str(), Family::kAny);
    EXPECT_EQ(describe(connector::connectOrder(found, false)), "6:1 4:1");
}

TEST_F(DualStackName, IPv6FirstUnlessIPv4IsPreferred) {
    FakeIrcServer six("::1", 0);
    FakeIrcServer four("127.0.0.1", six.port());
    struct Case {
        bool preferIPv4;
        FakeIrcServer& server;
        std::string used;
    };
    const std::string port = std::to_string(six.port());
    for (const Case& c : {Case{false, six, "[::1]:" + port}, Case{true, four, "127.0.0.1:" + port}}) {
        SCOPED_TRACE(c.used);
        ASSERT_EQ(connectTo(name, six.port(), c.preferIPv4), 1) << logText();
        EXPECT_TRUE(c.server.waitForLine("NICK velkbot")) << c.server.dump();
        EXPECT_NE(logText().find("*** Connection 1 uses " + c.used), std::string::npos) << logText();
        EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
    }
    EXPECT_EQ(six.clientCount(), 1u);
    EXPECT_EQ(four.clientCount(), 1u);
}

TEST_F(DualStackName, AnIPv6AddressThatRefusesLeavesTheIPv4One) {
    FakeIrcServer four("127.0.0.1", 0);  // nothing listens on ::1 at its port
    ASSERT_EQ(connectTo(name, four.port(), false), 1) << logText();
    EXPECT_TRUE(four.waitForLine("NICK velkbot")) << four.dump();
    EXPECT_NE(logText().find("*** Connection 1 uses 127.0.0.1:"), std::string::npos) << logText();
}

}  // namespace
