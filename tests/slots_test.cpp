// The five connection slots: which slot a connect takes, what a failed
// connect leaves, the callback script, disconnecting one slot and all of
// them at unload, and the listener each open slot has.
#include "support/HostSockets.h"
#include "support/ListenerThread.h"
#include "support/PluginFixture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using host::array;
using host::num;
using host::str;
using std::chrono::milliseconds;

// Each test drives the plugin's script functions against fake IRC servers on loopback and compares
// three results: the returned cell, the host log and the callbacks recorded so far. The record
// grows through a test, so a wait for callbacks names a running total, and the log is cleared just
// before a call whose exact lines matter. A server numbers its clients from 0 in the order they
// connect, which is separate from the slot number: a reused slot comes with a new client index.
// The last two tests leave the script layer out and work on a connection object directly, to watch
// its descriptors.
const cell kUntouched = 0x7F7F7F7F;                  // host::array's fill

#if defined(_WIN32)
using NativeSocket = SOCKET;
using socklen_t = int;
void closeNative(SOCKET s) { closesocket(s); }
#else
using NativeSocket = int;
void closeNative(int s) { ::close(s); }
#endif

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
public:
    // The zeroed address asks for port 0, so the system picks a free port and getsockname reads
    // back which one. The socket stays bound for the object's lifetime, which keeps another
    // program from taking the port and answering on it.
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // A constructor cannot hold a fatal assertion, because those return from the function, so
        // a failed bind is recorded and construction goes on.
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0) ADD_FAILURE() << "bind failed";
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { closeNative(socket_); }
    // The destructor closes the handle, so a copy would close the same number twice.
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    NativeSocket socket_;
    int port_ = 0;
};

// The threads of this process, as the system lists them.
std::size_t threadCount() {
    std::size_t count = 0;
#if defined(_WIN32)
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // check in the loop.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
#else
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            // Each thread is one numeric directory entry; the test on the first character leaves
            // out "." and "..". If the directory cannot be opened, the count stays 0.
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(tasks);
    }
#endif
    return count;
}

// A joined thread leaves the kernel's list a moment after the join; a
// listener left running never does.
bool threadsBackTo(std::size_t count, milliseconds window = FakeIrcServer::kWait) {
    const auto deadline = Clock::now() + window;
    // The comparison is for equality, so a count below the target keeps waiting too. The threads
    // are counted before the clock is read, so even a window of zero gets one real comparison.
    while (threadCount() != count) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

std::string connecting(int port, int slot, const std::string& server = "127.0.0.1") {
    return "*** Connecting to " + server + ":" + std::to_string(port) + "... (connection #" + std::to_string(slot) + ")";
}

class Slots : public PluginFixture {
protected:
    // Returns what the native returned and does nothing on the server side, so it also suits
    // attempts that are meant to fail.
    cell connectTo(const std::string& server, int port, const std::string& nick = "velkbot") {
        return call("ircConnect", {str(server), num(port), str(nick)});
    }
    // Connects from the given script instead of the fixture's own. The welcome is sent only for a
    // positive slot, since a refused call leaves no client to welcome. The client argument is the
    // server's index, so slot 2 on a server with one earlier connection is client 1.
    cell connectAs(host::Script& s, FakeIrcServer& server, std::size_t client) {
        const cell slot = s.callValue("ircConnect", {str("127.0.0.1"), num(server.port()), str("velkbot")});
        if (slot > 0) server.welcome("velkbot", client);
        return slot;
    }
    // A second script, whose callbacks are recorded with its name in front.
    host::Script& otherScript(const std::string& name, std::vector<std::string>& record) {
        host::Script& s = hostRef().loadScript();
        // The record is captured by reference and must outlive every callback of this script. The
        // name is captured by value because the parameter reference may be gone by the time a
        // callback runs.
        s.definePublic("ircOnConnect", [&record, name](host::Script&, const std::vector<cell>& args) -> cell {
            record.push_back(name + " connect " + std::to_string(args.at(0)));
            return 0;
        });
        s.definePublic("ircOnUserSay", [&record, name](host::Script& self, const std::vector<cell>& args) -> cell {
            // Argument 0 is the slot and argument 3 the message, which arrives as a cell that the
            // script has to turn into text. A message "m1" on slot 1 is recorded by script B as "B
            // say 1 m1".
            record.push_back(name + " say " + std::to_string(args.at(0)) + " " + self.text(args.at(3)));
            return 0;
        });
        return s;
    }
    // Polls until record holds count entries.
    bool pollFor(const std::vector<std::string>& record, std::size_t count) {
        // Works like the fixture's own wait, but on a record filled by another script. Each round
        // polls first, so that events already queued are delivered, then sleeps a millisecond to
        // let the listener read more.
        const auto deadline = Clock::now() + FakeIrcServer::kWait;
        while (record.size() < count) {
            if (Clock::now() > deadline) return false;
            poll();
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }
    // The server's own JOIN echo, a NAMES reply, then a message that shows
    // both were parsed once it is delivered.
    void joinWithNames(FakeIrcServer& server, const std::string& channel, const std::string& names,
                       std::size_t client = 0) {
        // Three lines go out but two callbacks are awaited, the join and the message, because the
        // NAMES reply shows up in no recorded callback. Lines are parsed in order, so the final
        // message proves the names are stored. The assertion leaves only this helper; the calling
        // test goes on.
        const std::size_t before = callbacks.size();
        server.send(":velkbot!u@h JOIN :" + channel + "\r\n:fake.server 353 velkbot = " + channel + " :" + names +
                        "\r\n:guest!g@h PRIVMSG " + channel + " :synced\r\n",
                    client);
        ASSERT_TRUE(pollUntil(before + 2)) << recorded();
    }
};

TEST_F(Slots, ConnectTakesTheLowestFreeSlot) {
    FakeIrcServer server;
    hostRef().clearLog();
    ASSERT_EQ(connect(server), 1);
    EXPECT_EQ(hostRef().log(), (std::vector<std::string>{connecting(server.port(), 1), "*** IRC Socket 1 established.",
                                                         "*** Connection 1 uses 127.0.0.1:" +
                                                             std::to_string(server.port())}));
    ASSERT_EQ(connect(server, "velkbot", 1), 2);
    ASSERT_EQ(call("ircDisconnect", {num(1)}), 1);
    // Slot 2 is still open and slot 1 has just been freed, so the answer must be 1 and not 3. For
    // the server this is its third connection, hence client 2.
    ASSERT_EQ(connect(server, "velkbot", 2), 1);
    EXPECT_EQ(callbacks, (std::vector<std::string>{"connect 1", "connect 2", "connect 1"}));
    EXPECT_TRUE(server.waitForLine("NICK velkbot", 2)) << server.dump();
}

TEST_F(Slots, AFailedConnectLogsTheSlotItTriedAndLeavesItFree) {
    struct Attempt { const char* why; std::string server; bool refusedPort; std::string nick; };
    RefusingPort refusing;
    FakeIrcServer server;
    const Attempt kAttempts[] = {
        {"refused", "127.0.0.1", true, "velkbot"},
        {"no server name", "", false, "velkbot"},
        {"no nick", "127.0.0.1", false, ""},
    };
    // The first round tries everything with no slot open and expects slot 1 in the log; the second
    // has slot 1 open and expects slot 2. The successful connect that ends each round shows that
    // three failures used up no slot.
    for (int open = 0; open < 2; ++open) {
        const int slot = open + 1;
        for (const Attempt& a : kAttempts) {
            SCOPED_TRACE(std::string(a.why) + ", slot " + std::to_string(slot));
            const int port = a.refusedPort ? refusing.port() : server.port();
            hostRef().clearLog();
            EXPECT_EQ(connectTo(a.server, port, a.nick), 0);
            EXPECT_EQ(hostRef().log(),
                      (std::vector<std::string>{connecting(port, slot, a.server),
                                                "*** Failed to connect to IRC server " + std::to_string(slot) +
                                                    "! (code 1)"}));
        }
        // The client index equals the number of earlier successes. The attempts without a name or
        // a nick were given this server's port, so had one reached it, the index would be off.
        ASSERT_EQ(connect(server, "velkbot", static_cast<std::size_t>(open)), slot);
    }
    EXPECT_EQ(callbacks, (std::vector<std::string>{"connect 1", "connect 2"}));
}

#if !defined(_WIN32)
// A system with no thread left for the listener: the connect is a failure
// (the slot stays free, no ircOnConnect), not an open slot that nothing
// reads or sends. Threads are taken away in a child process, by a limit
// that binds root only once it has become another user.
TEST_F(Slots, AConnectWithoutAThreadForItsListenerFailsAndLeavesTheSlotFree) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";  // GTEST_FLAG_SET needs GoogleTest 1.12
    FakeIrcServer server;
    // This runs in the child, where a failed expectation would not be reported by the parent. The
    // outcome therefore travels as the exit code: 0 when all holds, 2 when the limit could not be
    // set, 3 when a check failed, with details on stderr.
    const auto connectWithoutThreads = [&] {
        const rlimit noThreads{0, 0};
        if ((::geteuid() == 0 && ::setuid(65534) != 0) || ::setrlimit(RLIMIT_NPROC, &noThreads) != 0) {
            std::fprintf(stderr, "cannot take threads away\n");
            ::_exit(2);
        }
        hostRef().clearLog();
        const cell result = connectTo("127.0.0.1", server.port());
        const std::vector<std::string> expected{
            connecting(server.port(), 1),
            "*** Failed to connect to IRC server 1! (no thread for the connection: the system has none left)"};
        // The log is compared before the disconnect below, so that call cannot add to what is
        // checked. A disconnect that returns 0 is then the proof that slot 1 was left free.
        const bool failed = result == 0 && hostRef().log() == expected && callbacks.empty();
        const bool slotFree = call("ircDisconnect", {num(1)}) == 0;
        if (!failed || !slotFree) {
            std::fprintf(stderr, "result %d, slot free %d, log:\n%s\n", static_cast<int>(result), slotFree,
                         hostRef().logText().c_str());
        }
        ::_exit(failed && slotFree ? 0 : 3);
    };
    EXPECT_EXIT(connectWithoutThreads(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(Slots, OnConnectRunsBeforeConnectReturnsAndCanJoinOnTheNewConnection) {
    FakeIrcServer first;
    FakeIrcServer second;
    ASSERT_EQ(connect(first), 1);
    std::vector<cell> joinResults;
    // This takes the place of the fixture's recording callback, so it has to push the "connect"
    // entry itself for the later comparison to hold.
    script().definePublic("ircOnConnect", [&](host::Script& self, const std::vector<cell>& args) -> cell {
        callbacks.push_back("connect " + std::to_string(args.at(0)));
        joinResults.push_back(self.callValue("ircJoinChan", {num(args.at(0)), str("#hello")}));
        return 0;
    });
    hostRef().clearLog();
    // The native is called directly, with no welcome or poll in between, so whatever is in the
    // record afterwards ran inside this call.
    ASSERT_EQ(call("ircConnect", {str("127.0.0.1"), num(second.port()), str("velkbot")}), 2);
    EXPECT_EQ(callbacks, (std::vector<std::string>{"connect 1", "connect 2"}));  // before ircConnect returned
    EXPECT_EQ(joinResults, std::vector<cell>{0});
    EXPECT_EQ(hostRef().log(), (std::vector<std::string>{connecting(second.port(), 2),
                                                         "*** IRC Socket 2 established.",
                                                         "*** Connection 2 uses 127.0.0.1:" +
                                                             std::to_string(second.port()),
                                                         "Joining #hello..."}));
    second.welcome("velkbot");
    ASSERT_TRUE(second.waitForLine("JOIN #hello")) << second.dump();
    // The join was requested before the server's welcome, yet it arrives last: it is held back
    // until the registration lines and the MODE have gone out.
    EXPECT_EQ(second.lines(), (std::vector<std::string>{"NICK velkbot", "USER velkbot * 0 :Corvane",
                                                        "MODE velkbot :+B", "JOIN #hello"}));
    // This line serves as a marker on the first connection. Once it has arrived, a JOIN sent there
    // by mistake would have arrived as well, so its absence means something.
    EXPECT_EQ(call("ircSendRawData", {num(1), str("PING :first")}), 1);  // everything before it went out
    ASSERT_TRUE(first.waitForLine("PING :first")) << first.dump();
    for (const std::string& line : first.lines()) EXPECT_NE(line, "JOIN #hello");
}

// Inside ircOnConnect the new slot already counts as open: a connect made
// there takes the next slot, and a disconnect there closes this one.
TEST_F(Slots, ASlotCountsAsOpenWhileItsOnConnectRuns) {
    FakeIrcServer first;
    FakeIrcServer second;
    cell nestedSlot = -1;
    cell closed = -1;
    script().definePublic("ircOnConnect", [&](host::Script& self, const std::vector<cell>& args) -> cell {
        // The nested connect runs this same callback for slot 2. Without the early return it would
        // connect again and again until the slots ran out.
        if (args.at(0) != 1) return 0;
        nestedSlot = self.callValue("ircConnect", {str("127.0.0.1"), num(second.port()), str("velkbot")});
        closed = self.callValue("ircDisconnect", {num(1)});
        return 0;
    });
    // The return value is still 1 although the callback closed that slot before the call returned,
    // so a positive result does not promise that the slot is open. The disconnect of slot 1
    // further down returns 0 for that reason.
    EXPECT_EQ(call("ircConnect", {str("127.0.0.1"), num(first.port()), str("velkbot")}), 1);
    EXPECT_EQ(nestedSlot, 2);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(call("ircDisconnect", {num(1)}), 0);
    EXPECT_EQ(call("ircDisconnect", {num(2)}), 1);
}

TEST_F(Slots, CallbacksRunInTheLastScriptThatCalledConnect) {
    FakeIrcServer server;
    RefusingPort refusing;
    std::vector<std::string> record;
    host::Script& b = otherScript("B", record);
    host::Script& c = otherScript("C", record);
    ASSERT_EQ(connect(server), 1);

    struct Step { const char* what; std::function<void()> act; std::vector<std::string> expected; };
    int message = 0;
    // The steps build on each other. A connect that is tried and refused already moves the
    // callbacks to B, while a call with the wrong number of arguments leaves them there. When C
    // connects slot 2, messages on slot 1 go to C as well, so the receiving script is shared by
    // all slots.
    const Step kSteps[] = {
        {"B fails to connect", [&] {
             EXPECT_EQ(b.callValue("ircConnect", {str("127.0.0.1"), num(refusing.port()), str("velkbot")}), 0);
         }, {"B say 1 m1"}},
        {"C calls with two arguments", [&] {
             EXPECT_EQ(c.callValue("ircConnect", {str("127.0.0.1"), num(server.port())}), 0);
         }, {"B say 1 m2"}},
        {"C connects slot 2", [&] { EXPECT_EQ(connectAs(c, server, 1), 2); }, {"C connect 2", "C say 1 m3"}},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The message goes to client 0, which is slot 1, in every step. Its number differs each
        // time, so a message delivered late cannot pass for the next one.
        server.send(":guest!g@h PRIVMSG #c :m" + std::to_string(++message) + "\r\n");
        ASSERT_TRUE(pollFor(record, step.expected.size())) << recorded();
        EXPECT_EQ(record, step.expected);
        record.clear();
    }
    EXPECT_EQ(callbacks, std::vector<std::string>{"connect 1"});  // the first script got nothing more
}

TEST_F(Slots, DisconnectClosesOnlyAnOpenSlot) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    // Waiting for the last line that the welcome triggers keeps it from being mixed up with the
    // close, so QUIT can be expected as the very last line.
    ASSERT_TRUE(server.waitForLine("MODE velkbot :+B")) << server.dump();
    struct Row { const char* what; Args args; cell result; };
    // The order matters: the row with one argument too many really closes slot 1, and the row
    // after it relies on that to get 0.
    const Row kRows[] = {
        {"no slot given", {}, 0},
        {"slot 0", {num(0)}, 0},
        {"slot 6", {num(6)}, 0},
        {"slot -1", {num(-1)}, 0},
        {"free slot", {num(2)}, 0},
        {"open slot, with an argument too many", {num(1), num(99)}, 1},
        {"the same slot again", {num(1)}, 0},
    };
    hostRef().clearLog();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(call("ircDisconnect", row.args), row.result);
    }
    EXPECT_TRUE(hostRef().log().empty()) << hostRef().logText();
    ASSERT_TRUE(server.waitForClose()) << server.dump();
    EXPECT_EQ(server.lines().back(), "QUIT");
}

TEST_F(Slots, DisconnectEmptiesTheRegistryForTheNextConnect) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    joinWithNames(server, "#chan", "@op guest");
    host::NativeResult list = callFull("ircGetUserList", {num(1), str("#chan"), array(16), num(16)});
    EXPECT_EQ(list.text(0), "@op guest");

    ASSERT_EQ(call("ircDisconnect", {num(1)}), 1);
    for (int connected = 0; connected < 2; ++connected) {
        SCOPED_TRACE(connected ? "connected again" : "disconnected");
        list = callFull("ircGetUserList", {num(1), str("#chan"), array(16), num(16)});
        // The function returns 1 even when there is no list to give, so only the untouched fill in
        // the array shows that nothing was written.
        EXPECT_EQ(list.value, 1);
        EXPECT_EQ(list.arrays.at(0), std::vector<cell>(16, kUntouched));
        host::NativeResult level = callFull("ircGetUserLevel", {num(1), str("#chan"), str("op"), array(4)});
        EXPECT_EQ(level.value, -1);
        EXPECT_EQ(level.arrays.at(0), std::vector<cell>(4, kUntouched));
        if (!connected) {
            // Reconnecting at the end of the first pass lets the second pass repeat the same
            // checks on a fresh connection in slot 1, where the old channel must not reappear.
            ASSERT_EQ(connect(server, "velkbot", 1), 1);
        }
    }
}

TEST_F(Slots, WithAllFiveOpenConnectFailsAndChangesNothing) {
    FakeIrcServer server;
    for (int slot = 1; slot <= 5; ++slot) ASSERT_EQ(connect(server, "velkbot", static_cast<std::size_t>(slot - 1)), slot);
    std::vector<std::string> record;
    host::Script& other = otherScript("B", record);
    hostRef().clearLog();
    // With no slot to try, the call also leaves the callbacks where they were, unlike a connect
    // that is tried and refused. The message below must reach the fixture's script and leave B's
    // record empty.
    EXPECT_EQ(other.callValue("ircConnect", {str("127.0.0.1"), num(server.port()), str("velkbot")}), 0);
    EXPECT_EQ(hostRef().log(), std::vector<std::string>{"*** ircConnect: no free connection slot"});

    server.send(":guest!g@h PRIVMSG #c :still here\r\n", 2);
    // Five connect callbacks and one message make six. Client 2 is the third connection, so the
    // message has to be reported for slot 3.
    ASSERT_TRUE(pollUntil(6)) << recorded();
    EXPECT_EQ(callbacks.back(), "say 3 #c guest still here");
    EXPECT_TRUE(record.empty()) << ::testing::PrintToString(record);
    ASSERT_EQ(call("ircDisconnect", {num(3)}), 1);
    EXPECT_EQ(connect(server, "velkbot", 5), 3);
}

TEST_F(Slots, AListenerWhoseServerWentAwayEndsPromptlyAtDisconnect) {
    FakeIrcServer server;
    // Counted after the server exists, so that any threads of its own are part of the baseline and
    // the difference is the listener alone.
    const std::size_t before = threadCount();
    ASSERT_EQ(connect(server), 1);
    EXPECT_EQ(threadCount(), before + 1);
    server.closeClient();
    EXPECT_EQ(call("ircSay", {num(1), str("#c"), str("anyone?")}), 1);  // the slot stays open

    EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
    for (const std::string& line : hostRef().log()) {
        EXPECT_EQ(line.find("did not end normally"), std::string::npos) << "the listener was ended by force";
    }
    EXPECT_TRUE(threadsBackTo(before)) << threadCount() << " threads, " << before << " before the connect";
    FakeIrcServer next;
    EXPECT_EQ(connect(next), 1);
}

TEST_F(Slots, UnloadQuitsSlotTwoBeforeFourAndReturnsOnceBothListenersEnded) {
    FakeIrcServer server;
    const std::size_t before = threadCount();
    for (int slot = 1; slot <= 4; ++slot) ASSERT_EQ(connect(server, "velkbot", static_cast<std::size_t>(slot - 1)), slot);
    ASSERT_EQ(call("ircDisconnect", {num(1)}), 1);
    ASSERT_EQ(call("ircDisconnect", {num(3)}), 1);
    // Four listeners less the two just disconnected leaves two above the baseline. Waiting here
    // keeps those two from blurring the count after the unload.
    ASSERT_TRUE(threadsBackTo(before + 2, FakeIrcServer::kWait));

    hostRef().unload();
    EXPECT_TRUE(threadsBackTo(before)) << threadCount() << " threads, " << before << " before the connects";
    ASSERT_TRUE(server.waitForLine("QUIT", 1) && server.waitForLine("QUIT", 3)) << server.dump();
    // Clients 1 and 3 are slots 2 and 4, because the slots were opened in order on one server. The
    // arrival times are comparable since the same server took both.
    EXPECT_LT(server.arrival("QUIT", 1), server.arrival("QUIT", 3)) << "slot 4 quit first";
}

// A socket handle is a number the process hands out again once it is
// closed (on POSIX always the lowest free descriptor). disconnect shuts the
// socket down but keeps its number until the listener has ended, so
// nothing the host opens meanwhile can get it and be read by the old
// listener.
TEST(SlotDescriptor, ADescriptorTheHostOpensAfterDisconnectIsNeverReadByTheOldListener) {
    RecordingSink sink;
    IRC connection(sink);
    FakeIrcServer server;
    ASSERT_EQ(connection.start("127.0.0.1", server.port(), "velkbot"), 2);
    server.welcome("velkbot");
    // Remembered now because reset replaces the member with the no-socket value, while the checks
    // below still need the old number.
    const long long listened = connection.sock;
    ListenerThread listener(connection, 60000);
    ASSERT_TRUE(listener.Run());

    // The server stays open: a connection it closed would be a loss, whose
    // reconnect gives its descriptor back before the script's disconnect.
    connection.disconnect();
    const std::string hostData = ":guest!g@h PRIVMSG #c :host data\r\n";
    std::vector<FilledSocket> hostSockets;  // each holding hostData
    // Sockets are opened until one gets a number above the old one. If the old number is 7 and
    // were free, the lowest-first rule would hand it out before 8, so reaching 8 without having
    // seen 7 proves it is still held. Starting at -1 guarantees at least one socket.
    for (long long highest = -1; highest <= listened;) {
        hostSockets.emplace_back(hostData);
        for (long long used : hostSockets.back().handlesUsed()) {
            EXPECT_NE(used, listened) << "the host got the number the listener still reads";
            highest = std::max(highest, used);
        }
    }
    listener.Stop();
    EXPECT_EQ(listener.ExitCode(), 0u);
    // Reset comes after the listener has stopped, since it gives up the number that the listener
    // reads from.
    connection.reset();
    EXPECT_EQ(connection.sock, net::kNoSocket);
    EXPECT_FALSE(socketIsOpen(listened)) << "reset released the descriptor";

    // Data still complete in each socket means nobody else read from it, and the empty sink below
    // means none of it was parsed as a message.
    for (FilledSocket& socket : hostSockets) {
        EXPECT_EQ(socket.readAvailable(), hostData) << "descriptor " << socket.handle();
    }
    EXPECT_TRUE(sink.events().empty());
}

// A child process the host starts (a restart script, a compiler) must not
// keep the bot's connection or its wake pipe open.
TEST(SlotDescriptor, NoHandleAConnectionOpensIsInheritedByTheHostsChildren) {
    FakeIrcServer server;
    RecordingSink sink;
    const std::vector<long long> before = openDescriptors();
    IRC connection(sink);
    std::vector<long long> opened;  // the wake pipe's ends, on POSIX
    // The difference is taken before start. Afterwards the fake server's accepted socket, which
    // lives in this same process, could appear in it too, so the connection's own socket is added
    // by hand.
    for (long long fd : openDescriptors()) {
        if (std::find(before.begin(), before.end(), fd) == before.end()) opened.push_back(fd);
    }
#if !defined(_WIN32)
    EXPECT_EQ(opened.size(), 2u);
#endif
    ASSERT_EQ(connection.start("127.0.0.1", server.port(), "velkbot"), 2);
    opened.push_back(connection.sock);
    for (long long handle : opened) EXPECT_FALSE(inheritedByChildren(handle)) << "handle " << handle;
    connection.disconnect();
}

}  // namespace
