// The connection object on the wire: registration and the welcome hold,
// every outbound command, start's failures, disconnect and reset, the raw
// trace's masking, and sends to a peer that went away.
#include "support/HostSockets.h"
#include "support/IrcConnection.h"
#include "support/StdoutCapture.h"

#include <climits>
#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#endif

namespace {

const std::string kRegistration = "NICK velkbot\r\nUSER velkbot * 0 :Corvane\r\n";
const std::string kMode = "MODE velkbot :+B\r\n";
const std::string kEnd = "PING :end\r\n";  // what raw("PING :end") sends

// The text given to raw and the line its trace shows.
struct RawCase { const char* text; const char* traced; };

class Commands : public IrcConnection {
protected:
    // raw sends the text unchanged, returns the line's length and traces
    // the line as the row says.
    void expectRaw(const RawCase& c) {
        SCOPED_TRACE(c.text);
        const std::string line = std::string(c.text) + "\r\n";
        const std::size_t mark = server.received().size();
        std::string trace;
        {
            StdoutCapture out;
            EXPECT_EQ(irc.raw(c.text), static_cast<int>(line.size()));
            trace = out.text();
        }
        EXPECT_EQ(trace, std::string("Sending raw data '") + c.traced + "'");
        EXPECT_EQ(upToEnd(mark, line.size()), line + kEnd);
    }

    // raw("PING :end") and what the server received after mark up to it.
    std::string upToEnd(std::size_t mark, std::size_t expectedBefore, std::size_t client = 0) {
        irc.raw("PING :end");
        return receivedAfter(mark, expectedBefore + kEnd.size(), client);
    }
};

TEST_F(Commands, RegistrationSendsNickAndUserAtOnceAndModeOnlyAfterTheWelcome) {
    ASSERT_EQ(open(), 2);
    ASSERT_TRUE(server.waitForLines(2)) << server.dump();
    EXPECT_EQ(server.received(), kRegistration);
    // PONG is never held: it overtakes the held MODE line.
    server.send("PING :x\r\n");
    ASSERT_TRUE(server.waitForLine("PONG x")) << server.dump();
    EXPECT_EQ(server.received(), kRegistration + "PONG x\r\n");
    EXPECT_FALSE(irc.welcomed());
    welcome();
    EXPECT_EQ(server.received(), kRegistration + "PONG x\r\n" + kMode);
}

TEST_F(Commands, TheNickLosesCrAndLfInEveryRegistrationLine) {
    ASSERT_EQ(open("velk\r\nbot"), 2);
    server.welcome("velkbot");
    ASSERT_TRUE(server.waitForLines(3)) << server.dump();
    EXPECT_EQ(server.received(), kRegistration + kMode);
}

TEST_F(Commands, CommandsBeforeTheWelcomeFollowTheModeLineInOrder) {
    ASSERT_EQ(open(), 2);
    EXPECT_EQ(irc.join("#a"), 0);
    EXPECT_EQ(irc.privmsg("#a", "early"), 0);
    EXPECT_EQ(irc.raw("TOPIC #a"), 10);
    EXPECT_EQ(irc.part("#a"), 0);
    EXPECT_EQ(irc.mode("+i"), 0);
    welcome();
    const std::string expected = kRegistration + kMode + "JOIN #a\r\nPRIVMSG #a :early\r\nTOPIC #a\r\nPART #a\r\nMODE velkbot +i\r\n";
    EXPECT_EQ(receivedAfter(0, expected.size()), expected) << server.dump();
}

TEST_F(Commands, HeldLinesAreBoundedAndTheRestAreDroppedWithATrace) {
    ASSERT_EQ(open(), 2);
    const std::string text(500, 'h');
    const std::string line = text + "\r\n";
    const std::size_t fits = (IRC::kMaxHeldBytes - kMode.size()) / line.size();
    const std::size_t calls = fits + 5;
    std::string trace;
    {
        StdoutCapture out;
        for (std::size_t i = 0; i < calls; ++i) EXPECT_EQ(irc.raw(text.c_str()), static_cast<int>(line.size()));
        trace = out.text();
    }
    const std::string dropped = "*** held line dropped: no welcome from the server yet\n";
    std::size_t drops = 0;
    for (std::size_t at = 0; (at = trace.find(dropped, at)) != std::string::npos; at += dropped.size()) ++drops;
    EXPECT_EQ(drops, calls - fits);
    welcome();
    std::string expected = kRegistration + kMode;
    for (std::size_t i = 0; i < fits; ++i) expected += line;
    EXPECT_EQ(upToEnd(0, expected.size()), expected + kEnd);
}

TEST_F(Commands, HeldLinesAreDroppedAtDisconnectAndNotSentAfterTheNextStart) {
    ASSERT_EQ(open(), 2);
    EXPECT_EQ(irc.join("#a"), 0);
    EXPECT_EQ(irc.privmsg("#a", "early"), 0);
    stopListener();
    ASSERT_TRUE(server.waitForClose()) << server.dump();
    EXPECT_EQ(server.received(), kRegistration + "QUIT\r\n");
    irc.reset();
    ASSERT_EQ(open(), 2);
    welcome(kNick, 1);
    EXPECT_EQ(upToEnd(0, kRegistration.size() + kMode.size(), 1), kRegistration + kMode + kEnd);
}

// Every command method, its line and its result on an open object and on
// an idle one. kLength: the result is the length of the line sent.
constexpr int kLength = INT_MIN;
struct CommandCase {
    const char* name;
    std::function<int(IRC&)> call;
    std::string line;  // empty: nothing is sent
    int open;
    int idle;
};

const std::string kLong(600, 'y');

const std::vector<CommandCase>& commandCases() {
    static const std::vector<CommandCase> kCases = {
        {"privmsg", [](IRC& c) { return c.privmsg("#c", "hi there"); }, "PRIVMSG #c :hi there\r\n", 0, 1},
        {"privmsg CR LF", [](IRC& c) { return c.privmsg("#c\r\n", "one\r\nQUIT\r\n"); }, "PRIVMSG #c :oneQUIT\r\n", 0, 1},
        {"privmsg too long", [](IRC& c) { return c.privmsg("#c", kLong.c_str()); },
         "PRIVMSG #c :" + std::string(513, 'y') + "\r\n", 0, 1},
        {"privmsg no text", [](IRC& c) { return c.privmsg("#c", nullptr); }, "", 0, 1},
        {"privmsg no target", [](IRC& c) { return c.privmsg(nullptr, "hi"); }, "", 0, 1},
        {"join", [](IRC& c) { return c.join("#a"); }, "JOIN #a\r\n", 0, 1},
        {"join with keys", [](IRC& c) { return c.join("#a,#b key1,key2"); }, "JOIN #a,#b key1,key2\r\n", 0, 1},
        {"join no channel", [](IRC& c) { return c.join(nullptr); }, "", 0, 1},
        {"part", [](IRC& c) { return c.part("#a"); }, "PART #a\r\n", 0, 1},
        {"part no channel", [](IRC& c) { return c.part(nullptr); }, "", 0, 1},
        {"kick", [](IRC& c) { return c.kick("#a", "bob"); }, "KICK #a bob\r\n", 0, 1},
        {"kick no nick", [](IRC& c) { return c.kick("#a", nullptr); }, "", 0, 1},
        {"kick with reason", [](IRC& c) { return c.kick("#a", "bob", "go\r\naway"); }, "KICK #a bob :goaway\r\n", 0, 1},
        {"kick no reason", [](IRC& c) { return c.kick("#a", "bob", nullptr); }, "", 0, 1},
        {"mode", [](IRC& c) { return c.mode("#a", "+o", "bob"); }, "MODE #a +o bob\r\n", 0, 1},
        {"mode no argument", [](IRC& c) { return c.mode("#a", "+m", nullptr); }, "MODE #a +m\r\n", 0, 1},
        {"mode no modes", [](IRC& c) { return c.mode("#a", nullptr, "bob"); }, "", 0, 1},
        {"own mode", [](IRC& c) { return c.mode("+i"); }, "MODE velkbot +i\r\n", 0, 1},
        {"nick", [](IRC& c) { return c.nick("other\r\n"); }, "NICK other\r\n", 0, 1},
        {"nick none", [](IRC& c) { return c.nick(nullptr); }, "", 0, 1},
        {"raw", [](IRC& c) { return c.raw("PRIVMSG #a :x\r\nJOIN #b"); }, "PRIVMSG #a :x\r\nJOIN #b\r\n", kLength, -1},
        {"raw too long", [](IRC& c) { return c.raw(kLong.c_str()); }, std::string(525, 'y') + "\r\n", kLength, -1},
        {"raw none", [](IRC& c) { return c.raw(nullptr); }, "", 0, -1},
    };
    return kCases;
}

TEST_F(Commands, EveryCommandSendsItsLineOnAnOpenConnection) {
    openWelcomed();
    for (const CommandCase& c : commandCases()) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = server.received().size();
        const int result = c.call(irc);
        EXPECT_EQ(result, c.open == kLength ? static_cast<int>(c.line.size()) : c.open);
        EXPECT_EQ(upToEnd(mark, c.line.size()), c.line + kEnd);
    }
}

TEST_F(Commands, EveryCommandOnAnIdleObjectSendsNothingAndSaysSo) {
    RecordingSink none;
    IRC neverStarted(none);
    openWelcomed();
    stopListener();
    ASSERT_TRUE(server.waitForClose()) << server.dump();
    StdoutCapture out;
    for (const CommandCase& c : commandCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(neverStarted), c.idle);
        EXPECT_EQ(c.call(irc), c.idle);
    }
    // Only join traces on an idle object.
    std::string joins;
    for (const char* channel : {"#a", "#a", "#a,#b", "#a,#b", "", ""}) joins += std::string("IRC::join ") + channel;
    EXPECT_EQ(out.text(), joins);
    EXPECT_EQ(server.received(), kRegistration + kMode + "QUIT\r\n");
}

TEST_F(Commands, JoinTracesTheChannelsWithoutTheirKeys) {
    openWelcomed();
    const std::size_t mark = server.received().size();
    std::string trace;
    {
        StdoutCapture out;
        EXPECT_EQ(irc.join("#a,#b secret"), 0);
        trace = out.text();
    }
    EXPECT_EQ(trace, "IRC::join #a,#bSending JOIN to socket " + std::to_string(irc.sock) + "\n");
    const std::string line = "JOIN #a,#b secret\r\n";
    EXPECT_EQ(upToEnd(mark, line.size()), line + kEnd);
}

TEST_F(Commands, RawTracesTheLineWithItsSecretsMasked) {
    const RawCase kCases[] = {
        {"PASS hunter2", "PASS ***\r\n"},
        {"pass hunter2", "PASS ***\r\n"},
        {"AUTHENTICATE aHVudGVyMg==", "AUTHENTICATE ***\r\n"},
        {"OPER admin hunter2", "OPER admin ***\r\n"},
        {"oper admin hunter2", "oper admin ***\r\n"},
        {"PRIVMSG NickServ :IDENTIFY hunter2", "PRIVMSG NickServ :IDENTIFY ***\r\n"},
        {"privmsg nickserv :identify account hunter2", "privmsg nickserv :IDENTIFY ***\r\n"},
        {"PRIVMSG NickServ IDENTIFY hunter2", "PRIVMSG NickServ IDENTIFY ***\r\n"},
        {"NOTICE Q :login account hunter2", "NOTICE Q :LOGIN ***\r\n"},
        {"PRIVMSG Q@CServe.quakenet.org :AUTH account hunter2", "PRIVMSG Q@CServe.quakenet.org :AUTH ***\r\n"},
        {"NICKSERV IDENTIFY hunter2", "NICKSERV IDENTIFY ***\r\n"},
        {"ns identify account hunter2", "ns IDENTIFY ***\r\n"},
        {"CS :IDENTIFY #chan hunter2", "CS :IDENTIFY ***\r\n"},
        {"identify hunter2", "IDENTIFY ***\r\n"},
        {"PRIVMSG NickServ :REGISTER hunter2 me@example.org", "PRIVMSG NickServ :REGISTER ***\r\n"},
        {"PRIVMSG #c :identifying the passenger", "PRIVMSG #c :identifying the passenger\r\n"},
        {"PASSWORD is not a command", "PASSWORD is not a command\r\n"},
        {"JOIN #a key", "JOIN #a key\r\n"},
    };
    openWelcomed();
    for (const RawCase& c : kCases) expectRaw(c);
}

// A raw text may hold several lines; the trace masked only the first, so
// "NICK a\r\nPASS x" showed the password.
TEST_F(Commands, RawTraceMasksASecretOnALaterLineOfTheText) {
    const RawCase kCases[] = {
        {"NICK velkbot\r\nPASS hunter2", "NICK velkbot\r\nPASS ***\r\n"},
        {"PASS hunter2\r\nNICK velkbot", "PASS ***\r\nNICK velkbot\r\n"},
        {"JOIN #a\nprivmsg NickServ :identify hunter2\r\n\r\nOPER admin hunter2",
         "JOIN #a\nprivmsg NickServ :IDENTIFY ***\r\n\r\nOPER admin ***\r\n"},
        {"\r\nAUTHENTICATE aHVudGVyMg==", "\r\nAUTHENTICATE ***\r\n"},
    };
    openWelcomed();
    for (const RawCase& c : kCases) expectRaw(c);
}

TEST_F(Commands, OwnModeUsesTheNickGivenToStartAfterANickCommand) {
    openWelcomed();
    const std::size_t mark = server.received().size();
    EXPECT_EQ(irc.nick("renamed"), 0);
    EXPECT_EQ(irc.mode("-x"), 0);
    const std::string expected = "NICK renamed\r\nMODE velkbot -x\r\n";
    EXPECT_EQ(upToEnd(mark, expected.size()), expected + kEnd);
}

// Servers refuse a nick over their NICKLEN (ngIRCd: "Nickname too long",
// InspIRCd: "Erroneous Nickname"): once one is announced, a nick command
// asks for the nick cut to it; without one the nick goes whole.
TEST_F(Commands, NickIsCutToTheAnnouncedLength) {
    openWelcomed();
    std::size_t mark = server.received().size();
    EXPECT_EQ(irc.nick("abcdefghijkl"), 0);
    EXPECT_EQ(upToEnd(mark, 19), "NICK abcdefghijkl\r\n" + kEnd);
    server.send(":srv 005 velkbot NICKLEN=9 :are supported\r\n");
    ASSERT_TRUE(waitFor([&] {
        Hold hold(irc.connLock);
        return irc.features().nickLength() == 9;
    })) << server.dump();
    mark = server.received().size();
    EXPECT_EQ(irc.nick("abcdefghijkl"), 0);
    EXPECT_EQ(upToEnd(mark, 16), "NICK abcdefghi\r\n" + kEnd);
}

// part lowers the count, joined or not, and leaves the channel list alone.
TEST_F(Commands, PartLowersTheChannelCountOnlyOnAnOpenConnection) {
    openWelcomed();
    auto count = [this] {
        Hold hold(irc.connLock);
        return irc.server.channelcount;
    };
    auto index = [this](std::string channel) {
        Hold hold(irc.connLock);
        return irc.GetChanIndex(&channel[0]);
    };
    {
        Hold hold(irc.connLock);
        std::string joined = "#joined";
        irc.SaveChannel(&joined[0]);
    }
    EXPECT_EQ(count(), 0);
    irc.part("#never-joined");
    EXPECT_EQ(count(), -1);
    irc.part("#joined");
    EXPECT_EQ(count(), -2);
    EXPECT_EQ(index("#joined"), 1);
    {
        Hold hold(irc.connLock);
        std::string later = "#later";
        irc.SaveChannel(&later[0]);
    }
    EXPECT_EQ(index("#later"), 2);
    stopListener();
    EXPECT_EQ(irc.part("#joined"), 1);
    EXPECT_EQ(count(), -2);
}

TEST_F(Commands, StartOnAConnectedObjectChangesNothing) {
    openWelcomed();
    const net::SocketHandle socket = irc.sock;
    const std::size_t mark = server.received().size();
    std::string trace;
    {
        StdoutCapture out;
        EXPECT_EQ(irc.start("127.0.0.1", server.port(), "other"), 1);
        trace = out.text();
    }
    EXPECT_EQ(trace, "declaring resolv struct");
    EXPECT_TRUE(irc.bConnected);
    EXPECT_EQ(irc.sock, socket);
    EXPECT_STREQ(irc.szNick.get(), kNick);
    EXPECT_EQ(upToEnd(mark, 0), kEnd);
}

TEST_F(Commands, AFailedStartLeavesTheObjectIdleWithNoSocket) {
    int refusedPort;
    {
        FakeIrcServer gone;
        refusedPort = gone.port();
    }
    // Spaces make the name fail in the local resolver, before any query
    // could leave the machine; the reserved .invalid domain does the rest.
    struct FailCase { const char* name; const char* host; int port; const char* nick; const char* trace; };
    const FailCase kCases[] = {
        {"no host", nullptr, server.port(), kNick, "declaring resolv struct"},
        {"no nick", "127.0.0.1", server.port(), nullptr, "declaring resolv struct"},
        {"unresolvable", "no such host.invalid", server.port(), kNick,
         "declaring resolv structcalling gethostbyname"},
        {"refused", "127.0.0.1", refusedPort, kNick,
         "declaring resolv structcalling gethostbynamegetting rem.sin_addrcalling connect"},
    };
    for (const FailCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string trace;
        {
            StdoutCapture out;
            const long long opened = nextSocketHandle();  // the handle start's socket gets
            EXPECT_EQ(irc.start(c.host, c.port, c.nick), 1);
            EXPECT_FALSE(socketIsOpen(opened)) << "start left its socket open";
            trace = out.text();
        }
        EXPECT_EQ(trace, c.trace);
        EXPECT_FALSE(irc.bConnected);
        EXPECT_EQ(irc.sock, net::kNoSocket);
        EXPECT_EQ(irc.szNick.get(), nullptr);
    }
    EXPECT_EQ(server.clientCount(), 0u);
}

TEST_F(Commands, OnlyThePortsLowSixteenBitsCount) {
    const int offsets[] = {65536, -65536, 3 * 65536};
    for (std::size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i) {
        SCOPED_TRACE(offsets[i]);
        ASSERT_EQ(open(kNick, server.port() + offsets[i]), 2);
        ASSERT_TRUE(server.waitForLines(2, i)) << server.dump();
        EXPECT_EQ(server.received(i), kRegistration);
        stopListener();
        irc.reset();
    }
}

TEST_F(Commands, DisconnectSendsQuitAndShutsDownButKeepsTheDescriptorUntilReset) {
    openWelcomed();
    const net::SocketHandle socket = irc.sock;
    irc.disconnect();
    ASSERT_TRUE(server.waitForClose()) << server.dump();
    EXPECT_EQ(server.received(), kRegistration + kMode + "QUIT\r\n");
    EXPECT_FALSE(irc.bConnected);
    stopListener();  // the listener leaves its loop once the object is idle
    EXPECT_EQ(irc.sock, socket);
    EXPECT_TRUE(socketIsOpen(socket)) << "closed by disconnect";
    irc.disconnect();  // idle: nothing more
    irc.reset();
    EXPECT_EQ(irc.sock, net::kNoSocket);
    EXPECT_FALSE(socketIsOpen(socket)) << "left open by reset";
    irc.reset();
    EXPECT_EQ(irc.sock, net::kNoSocket);
    EXPECT_EQ(irc.szNick.get(), nullptr);
    EXPECT_EQ(server.received(), kRegistration + kMode + "QUIT\r\n");
}

TEST_F(Commands, ReleaseSocketLeavesAnOpenConnectionAlone) {
    openWelcomed();
    const net::SocketHandle socket = irc.sock;
    irc.releaseSocket();
    EXPECT_EQ(irc.sock, socket);
    EXPECT_EQ(upToEnd(server.received().size(), 0), kEnd);
}

TEST_F(Commands, DisconnectAndResetOnANeverStartedObjectAreHarmless) {
    RecordingSink none;
    IRC idle(none);
    idle.disconnect();
    idle.reset();
    idle.reset();
    idle.releaseSocket();
    EXPECT_FALSE(idle.bConnected);
    EXPECT_EQ(idle.sock, net::kNoSocket);
    EXPECT_EQ(idle.szNick.get(), nullptr);
}

TEST_F(Commands, StartAfterResetConnectsAgainWithAnEmptyRegistry) {
    openWelcomed();
    {
        Hold hold(irc.connLock);
        std::string channel = "#old";
        irc.SaveChannel(&channel[0]);
        irc.AppendPlayerlist(1, "@bob");
        irc.server.channelcount = 3;
    }
    stopListener();
    irc.reset();
    ASSERT_EQ(open("second"), 2);
    ASSERT_TRUE(server.waitForClient(1));
    welcome("second", 1);
    {
        Hold hold(irc.connLock);
        EXPECT_EQ(irc.server.channels, std::vector<std::string>{});
        EXPECT_EQ(irc.nickList(1), std::vector<std::string>{});
        EXPECT_EQ(irc.server.channelcount, 0);
        EXPECT_STREQ(irc.szNick.get(), "second");
    }
    EXPECT_EQ(irc.mode("+i"), 0);
    const std::string expected = "NICK second\r\nUSER second * 0 :Corvane\r\nMODE second :+B\r\nMODE second +i\r\n";
    EXPECT_EQ(receivedAfter(0, expected.size(), 1), expected) << server.dump();
}

// With SIGPIPE at its default, a send without MSG_NOSIGNAL to a peer that
// closed would end this whole process here.
TEST_F(Commands, SendsAfterThePeerClosedDoNotRaiseSigpipe) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no SIGPIPE: a send to a closed peer only returns an error";
#else
    openWelcomed();
    struct sigaction deflt {}, previous {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &deflt, &previous), 0);
    EXPECT_EQ(irc.privmsg("#c", "before"), 0);
    ASSERT_TRUE(server.waitForLine("PRIVMSG #c :before")) << server.dump();
    server.closeClient();
    EXPECT_TRUE(waitFor([&] {
        irc.raw("PING :gone");
        return irc.sendingFailed();
    })) << "the sends never failed";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(irc.privmsg("#c", "still here"), 0);  // queued; the listener writes no more
    EXPECT_EQ(server.lines().back(), "PRIVMSG #c :before") << server.dump();
    EXPECT_TRUE(irc.bConnected);
    ::sigaction(SIGPIPE, &previous, nullptr);
#endif
}

}  // namespace
