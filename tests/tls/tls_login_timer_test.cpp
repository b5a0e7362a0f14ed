// The login's timer and the TLS handshake: the wait for the answer to
// CAP LS starts when the registration lines leave the queue, once the
// handshake is over, so a slow handshake costs no login. The connection
// talks to the fake server, whose bytes the test relays by hand to the
// silent `openssl s_server` of tests/tls/servers.sh (which prints what it
// reads and answers nothing): holding the server's part of the handshake
// makes it as slow as the test likes, on the fake clock of the
// connection's timers.
#include "support/ClockedConnection.h"
#include "tls/TlsFixture.h"

#include "irc/CapNegotiation.h"
#include "irc/Socket.h"

#include <chrono>
#include <string>

namespace {

using std::chrono::seconds;

// The bytes between the fake server's first client and a TLS server,
// moved only when the test says: the client's all at once, the server's
// held until released.
class HandRelay {
public:
    HandRelay(FakeIrcServer& front, int port) : front_(front) {
        const std::vector<net::Address> loopback = net::resolve("127.0.0.1", net::Family::kIPv4);
        if (!loopback.empty()) back_ = net::connectWithin(loopback.front(), static_cast<std::uint16_t>(port), 5000);
    }
    ~HandRelay() {
        if (back_ != net::kNoSocket) net::closeSocket(back_);
    }
    HandRelay(const HandRelay&) = delete;
    HandRelay& operator=(const HandRelay&) = delete;

    bool connected() const { return back_ != net::kNoSocket; }
    // The client's new bytes to the server; what the server sent within
    // waitMs, held.
    void move(int waitMs) {
        const std::string all = front_.received(0);
        while (forwarded_ < all.size()) {
            const long sent = net::sendSome(back_, all.data() + forwarded_, all.size() - forwarded_);
            if (sent <= 0) break;  // the rest on the next move
            forwarded_ += static_cast<std::size_t>(sent);
        }
        if (!net::waitFor(back_, true, false, waker_, waitMs).readable) return;
        char buffer[16384];
        const long got = net::receiveSome(back_, buffer, sizeof buffer);
        if (got > 0) held_.append(buffer, static_cast<std::size_t>(got));
    }
    bool holding() const { return !held_.empty(); }
    void release() {
        front_.send(held_);
        held_.clear();
    }

private:
    FakeIrcServer& front_;
    net::SocketHandle back_ = net::kNoSocket;
    net::Waker waker_;
    std::size_t forwarded_ = 0;
    std::string held_;
};

class LoginTimerOverTls : public ClockedConnection {
protected:
    void SetUp() override {
        ClockedConnection::SetUp();
        trustTheTestCa(options);
        options.sasl = ConnectionOptions::Sasl::kPlain;
        options.saslAccount = "velkbot";
        options.saslPassword = "secret";
        options.saslRequired = true;  // the CAP timer's end is then the connection's
    }
    // The login's timer after the fake clock moved by, as the listener
    // would run it; whether the connection is still open.
    bool openAfter(std::chrono::seconds by) {
        clock.advance(by);
        Hold hold(irc.connLock);
        irc.pollNegotiation();
        return !irc.endFound();
    }
};

TEST_F(LoginTimerOverTls, TheCapWaitStartsWhenTheHandshakeIsOver) {
    const std::string log = value("LOG_silent");
    const std::size_t before = occurrences(fileText(log), "CAP LS 302");
    HandRelay relay(server, port("silent"));
    ASSERT_TRUE(relay.connected());
    ASSERT_EQ(open(), 2);
    ASSERT_TRUE(waitFor([&] {
        relay.move(10);
        return relay.holding();
    })) << "no answer to the ClientHello";
    // The handshake has run longer than the CAP wait: no login lost yet.
    EXPECT_TRUE(openAfter(CapNegotiation::kCapAnswerTimeout + seconds(1)))
        << irc.endFound()->reason;
    ASSERT_TRUE(waitFor([&] {
        relay.release();
        relay.move(10);
        return occurrences(fileText(log), "CAP LS 302") > before;
    })) << fileText(log);
    // The wait counts from here: the CAP LS the server leaves unanswered
    // ends the login at 5 s, not before.
    EXPECT_TRUE(openAfter(CapNegotiation::kCapAnswerTimeout - seconds(1)));
    ASSERT_FALSE(openAfter(seconds(1)));
    EXPECT_EQ(irc.endFound()->reason, "login failed: no answer to CAP LS within 5 s, so SASL was not possible");
}

}  // namespace
