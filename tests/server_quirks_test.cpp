// What real servers send, replayed by the fake server: lines captured from
// ngIRCd 26 and InspIRCd 3 (Debian's packages), and the faults the
// end-to-end suite (tests/e2e) found against them.
#include "irc/IRC.h"
#include "support/PluginFixture.h"

#include <stdexcept>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using host::array;
using host::num;
using host::str;

class ServerQuirks : public PluginFixture {
protected:
    std::string userLevel(const std::string& nick) {
        const host::NativeResult level = callFull("ircGetUserLevel", {num(1), str("#chan"), str(nick), array(4, 0)});
        return std::to_string(level.value) + ":" + level.text(0);
    }
    std::string userList() {
        return callFull("ircGetUserList", {num(1), str("#chan"), array(64, 0), num(64)}).text(0);
    }
};

std::string joined(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

// The USER line carried the nick as the user name; nicks may hold
// []\`^{|}, user names may not, and ngIRCd answered "ERROR :Invalid user
// name" and closed the connection: a bot named "[GS]Bot" never got in.
TEST_F(ServerQuirks, NickWithBracketsWasRefusedAsUserName) {
    struct Row { const char* nick; const char* user; };
    const Row kRows[] = {{"[Velk]Bot", "_Velk_Bot"}, {"Bot|GS^2", "Bot_GS_2"}, {"a`b\\c{d}", "a_b_c_d_"},
                         {"plain-Nick_1.x", "plain-Nick_1.x"}, {"\xc3\xbcml", "__ml"}};
    FakeIrcServer server;
    std::size_t client = 0;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.nick);
        ASSERT_EQ(call("ircConnect", {str("127.0.0.1"), num(server.port()), str(row.nick)}), cell(client + 1));
        ASSERT_TRUE(server.waitForLines(2, client)) << server.dump();
        const std::vector<std::string> lines = server.lines(client);
        EXPECT_EQ(lines.at(0), std::string("NICK ") + row.nick);  // the nick itself is sent as given
        EXPECT_EQ(lines.at(1), std::string("USER ") + row.user + " * 0 :Corvane");
        ++client;
    }
}

// One session per server, as each sent it to a bot "velkbot" in #chan with
// a peer "pe". The forms differ: ngIRCd ends the welcome with its MOTD,
// lists the newest member first, relays "MODE #chan +v pe" and quotes a
// quit reason; InspIRCd ends it with 422 (no MOTD), lists the newest last,
// relays "MODE #chan +v :pe" and prefixes "Quit: ". The script sees the same.
TEST_F(ServerQuirks, EachServersSessionGivesTheSameEvents) {
    struct Session {
        const char* server;
        std::vector<std::string> upToVoice;  // ends with the server's PING
        std::string pong;
        std::string listAfterVoice;
        std::vector<std::string> partRejoinQuit;
    };
    const Session kSessions[] = {
        {"ngircd",
         {":ngircd.velkirc.test 001 velkbot :Welcome to the Internet Relay Network velkbot!~velkbot@127.0.0.1",
          ":ngircd.velkirc.test 376 velkbot :End of MOTD command",
          ":velkbot!~velkbot@127.0.0.1 MODE velkbot :+B",
          ":velkbot!~velkbot@127.0.0.1 JOIN :#chan",
          ":ngircd.velkirc.test 353 velkbot = #chan :@velkbot",
          ":ngircd.velkirc.test 366 velkbot #chan :End of NAMES list",
          ":pe!~pe@127.0.0.1 JOIN :#chan",
          ":ngircd.velkirc.test 353 velkbot = #chan :pe @velkbot",
          ":ngircd.velkirc.test 366 velkbot #chan :End of NAMES list",
          ":pe!~pe@127.0.0.1 PRIVMSG #chan :100% sure",
          ":velkbot!~velkbot@127.0.0.1 MODE #chan +v pe",
          ":ngircd.velkirc.test 353 velkbot = #chan :+pe @velkbot",
          ":ngircd.velkirc.test 366 velkbot #chan :End of NAMES list",
          "PING :ngircd.velkirc.test"},
         "PONG ngircd.velkirc.test",
         "+pe @velkbot",
         {":pe!~pe@127.0.0.1 PART #chan :off for a bit", ":pe!~pe@127.0.0.1 JOIN :#chan",
          ":pe!~pe@127.0.0.1 QUIT :\"done here\""}},
        {"inspircd",
         {":inspircd.velkirc.test 001 velkbot :Welcome to the velkirctest IRC Network velkbot!velkbot@127.0.0.1",
          ":inspircd.velkirc.test 422 velkbot :Message of the day file is missing.",
          ":velkbot!velkbot@127.0.0.1 MODE velkbot :+B",
          ":velkbot!velkbot@127.0.0.1 JOIN :#chan",
          ":inspircd.velkirc.test 353 velkbot = #chan :@velkbot",
          ":inspircd.velkirc.test 366 velkbot #chan :End of /NAMES list.",
          ":pe!pe@127.0.0.1 JOIN :#chan",
          ":inspircd.velkirc.test 353 velkbot = #chan :@velkbot pe",
          ":inspircd.velkirc.test 366 velkbot #chan :End of /NAMES list.",
          ":pe!pe@127.0.0.1 PRIVMSG #chan :100% sure",
          ":velkbot!velkbot@127.0.0.1 MODE #chan +v :pe",
          ":inspircd.velkirc.test 353 velkbot = #chan :@velkbot +pe",
          ":inspircd.velkirc.test 366 velkbot #chan :End of /NAMES list.",
          "PING :inspircd.velkirc.test"},
         "PONG inspircd.velkirc.test",
         "@velkbot +pe",
         {":pe!pe@127.0.0.1 PART #chan :off for a bit", ":pe!pe@127.0.0.1 JOIN :#chan",
          ":pe!pe@127.0.0.1 QUIT :Quit: done here"}},
    };
    for (const Session& s : kSessions) {
        SCOPED_TRACE(s.server);
        FakeIrcServer server;
        callbacks.clear();
        ASSERT_EQ(call("ircConnect", {str("127.0.0.1"), num(server.port()), str("velkbot")}), 1);
        server.send(joined(s.upToVoice));
        // The PONG is sent while the last line is parsed: every line before it is in.
        ASSERT_TRUE(server.waitForLine(s.pong)) << server.dump();
        ASSERT_TRUE(pollUntil(4)) << recorded();
        EXPECT_EQ(callbacks, (std::vector<std::string>{"connect 1", "join 1 #chan velkbot", "join 1 #chan pe",
                                                       "say 1 #chan pe 100# sure"}));
        // released by the 001; the PONG, never paced, may go ahead of it
        ASSERT_TRUE(server.waitForLine("MODE velkbot :+B")) << server.dump();
        const std::vector<std::string> sent = server.lines();
        EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 2),
                  (std::vector<std::string>{"NICK velkbot", "USER velkbot * 0 :Corvane"}));
        EXPECT_EQ(userList(), s.listAfterVoice);
        EXPECT_EQ(userLevel("pe"), "1:+");
        EXPECT_EQ(userLevel("velkbot"), "1:@");

        server.send(joined(s.partRejoinQuit));
        ASSERT_TRUE(pollUntil(7)) << recorded();
        EXPECT_EQ(std::vector<std::string>(callbacks.begin() + 4, callbacks.end()),
                  (std::vector<std::string>{"part 1 #chan pe", "join 1 #chan pe", "part 1 #chan pe"}));
        EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
    }
}

#if defined(_WIN32)
using NativeSocket = SOCKET;
using socklen_t = int;
const NativeSocket kNoNative = INVALID_SOCKET;
const int kNoSignal = 0;  // Windows raises no signal on a broken connection
void closeNative(NativeSocket s) { closesocket(s); }
int pollNative(pollfd* p, int milliseconds) { return WSAPoll(p, 1, milliseconds); }
const short kResetEvents = POLLERR;  // Windows reports an orderly end as POLLHUP too
void boundReads(NativeSocket s) {
    DWORD wait = 5000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
}
#else
using NativeSocket = int;
const NativeSocket kNoNative = -1;
const int kNoSignal = MSG_NOSIGNAL;
void closeNative(NativeSocket s) { ::close(s); }
int pollNative(pollfd* p, int milliseconds) { return ::poll(p, 1, milliseconds); }
const short kResetEvents = POLLHUP | POLLERR;
void boundReads(NativeSocket s) {
    timeval wait{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}
#endif

// A server end that reads only when the test says so, unlike the fake
// server, so that the order of the client's end (FIN) and a reset after it
// stays visible.
class RawServerEnd {
public:
    RawServerEnd() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
    }
    ~RawServerEnd() {
        if (client_ != kNoNative) closeNative(client_);
        closeNative(listener_);
    }
    int port() const { return port_; }
    void accept() {
        client_ = ::accept(listener_, nullptr, nullptr);
        boundReads(client_);  // 5 s for every read below
    }
    void send(const std::string& bytes) { ::send(client_, bytes.data(), static_cast<int>(bytes.size()), kNoSignal); }
    // Reads until the received bytes contain text; false at end of file or after 5 s.
    bool readUntil(const std::string& text) {
        char buffer[4096];
        while (received.find(text) == std::string::npos) {
            const long n = ::recv(client_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Reads to the client's orderly end; false on a reset or after 5 s.
    bool readToEnd() {
        char buffer[4096];
        for (;;) {
            const long n = ::recv(client_, buffer, sizeof buffer, 0);
            if (n == 0) return true;
            if (n < 0) return false;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // A reset arrived after the end: the connection is hung up, not half closed.
    bool resetWithin(int milliseconds) {
        pollfd p{client_, POLLIN, 0};
        return pollNative(&p, milliseconds) > 0 && (p.revents & kResetEvents) != 0;
    }

    std::string received;

private:
    NativeSocket listener_ = kNoNative;
    NativeSocket client_ = kNoNative;
    int port_ = 0;
};

// ircDisconnect closed the socket with bytes unread, so the close sent a
// reset right behind the QUIT; InspIRCd, seeing the reset first, dropped
// the bot without reading its QUIT ("Connection closed"). Here the bytes
// unread are more than a few reads take, with a PING at their end, sent
// while the listener pauses after the read it answered; the PING is never
// answered, which shows it was still unread at the disconnect.
TEST_F(ServerQuirks, CloseWithUnreadBytesResetTheConnectionBehindTheQuit) {
    RawServerEnd server;
    ASSERT_EQ(call("ircConnect", {str("127.0.0.1"), num(server.port()), str("velkbot")}), 1);
    server.accept();
    server.send(":srv 001 velkbot :Welcome\r\nPING :one\r\n");
    ASSERT_TRUE(server.readUntil("PONG one\r\n")) << server.received;
    std::string unread;
    while (unread.size() < 8 * IRC::kReadSize) unread += ":srv NOTICE velkbot :" + std::string(400, 'n') + "\r\n";
    server.send(unread + "PING :two\r\n");
    EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);  // the socket is closed when it returns
    EXPECT_TRUE(server.readToEnd()) << server.received;
    EXPECT_NE(server.received.find("\r\nQUIT\r\n"), std::string::npos) << server.received;
    ASSERT_EQ(server.received.find("PONG two"), std::string::npos) << "the PING was read before the disconnect";
    // on loopback a reset that the close sent has arrived before the close returned
    EXPECT_FALSE(server.resetWithin(0));
}

}  // namespace
