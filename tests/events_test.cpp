// Events from the wire to the script: the queue, its drain by
// ircPollEvents and the callbacks, run in the stand-in host with fake
// servers behind the slots.
#include "support/PluginFixture.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::num;
using host::str;

class Events : public PluginFixture {
protected:
    // The server sends lines and a PING behind them; once its PONG is back,
    // the listener has parsed the lines and queued their events.
    void queue(FakeIrcServer& server, const std::string& lines) {
        const std::string token = "q" + std::to_string(++pings_);
        server.send(lines + "PING :" + token + "\r\n");
        ASSERT_TRUE(server.waitForLine("PONG " + token)) << server.dump();
    }
    void clearRecords() {
        callbacks.clear();
        callbackHeaps.clear();
        hostRef().clearLog();
    }
    std::size_t logCount(const std::string& line) const {
        const std::vector<std::string> log = host_->log();
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
    }

private:
    int pings_ = 0;
};

TEST_F(Events, OnePollRunsTheCallbacksInQueueOrderAcrossSlots) {
    FakeIrcServer one;
    FakeIrcServer two;
    ASSERT_EQ(connect(one), 1);
    ASSERT_EQ(connect(two), 2);
    EXPECT_EQ(callbacks, (std::vector<std::string>{"connect 1", "connect 2"}));
    clearRecords();
    EXPECT_EQ(poll(), 0);  // nothing queued yet
    EXPECT_TRUE(callbacks.empty()) << recorded();
    queue(one, ":guest!u@h JOIN #c\r\n");
    queue(two, ":guest!u@h PRIVMSG #c :hi\r\n");
    queue(one, ":guest!u@h PART #c\r\n");
    EXPECT_EQ(poll(), 0);
    EXPECT_EQ(callbacks, (std::vector<std::string>{"join 1 #c guest", "say 2 #c guest hi", "part 1 #c guest"}));
    poll();
    EXPECT_EQ(callbacks.size(), 3u) << recorded();
}

TEST_F(Events, TheHeapIsBackAfterEveryCallback) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    clearRecords();
    queue(server, ":guest!u@h PRIVMSG #c :same\r\n:guest!u@h PRIVMSG #c :same\r\n:guest!u@h JOIN #c\r\n"
                  ":guest!u@h PART #c\r\n:guest!u@h PRIVMSG #c :same\r\n:op!u@h KICK #c guest :r\r\n"
                  ":guest!u@h NOTICE #c :same\r\n");
    const cell before = script().heapTop();
    poll();
    ASSERT_EQ(callbacks.size(), 7u) << recorded();
    // each callback sees its own strings on the heap, and none left behind by the one before
    EXPECT_GT(callbackHeaps[0], before);
    EXPECT_EQ(callbackHeaps[1], callbackHeaps[0]);
    EXPECT_EQ(callbackHeaps[3], callbackHeaps[2]);
    EXPECT_EQ(callbackHeaps[4], callbackHeaps[0]);
    EXPECT_EQ(callbackHeaps[6], callbackHeaps[0]);  // after a kick's four strings, as after a message's three
    EXPECT_EQ(script().heapTop(), before);
}

TEST_F(Events, PercentBecomesHashInTheTextOnly) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    clearRecords();
    queue(server, ":pct%!u@h PRIVMSG #50% :50% off, 100%%\r\n:pct%!u@h JOIN #50%\r\n");
    poll();
    EXPECT_EQ(callbacks, (std::vector<std::string>{"say 1 #50% pct% 50# off, 100##", "join 1 #50% pct%"}));
}

TEST_F(Events, EachDeliveredMessageIsLoggedOnce) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    clearRecords();
    queue(server, ":a!u@h PRIVMSG #c :one\r\n:a!u@h JOIN #c\r\n:a!u@h PRIVMSG #c :two\r\n:a!u@h PART #c\r\n");
    poll();
    EXPECT_EQ(callbacks.size(), 4u) << recorded();
    EXPECT_EQ(host_->log(), (std::vector<std::string>{"Found ircOnUserSay!\n", "Found ircOnUserSay!\n"}));
}

TEST_F(Events, AMissingPublicConsumesItsRecordsSilently) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    clearRecords();
    for (const char* name : {"ircOnUserSay", "ircOnUserJoin", "ircOnUserPart", "ircOnUserKick", "ircOnUserNick", "ircOnNotice",
                             "ircOnAction"}) {
        script().removePublic(name);
    }
    queue(server, ":a!u@h PRIVMSG #c :lost\r\n:a!u@h JOIN #c\r\n:a!u@h PART #c\r\n:a!u@h KICK #c b :x\r\n"
                  ":a!u@h NICK b\r\n:a!u@h NOTICE #c :n\r\n:a!u@h PRIVMSG #c :\x01" "ACTION x\x01\r\n");
    poll();
    EXPECT_TRUE(host_->log().empty()) << recorded();
    recordCallbacks(script());
    poll();  // the records were consumed, not kept
    EXPECT_TRUE(callbacks.empty()) << recorded();
    queue(server, ":a!u@h PRIVMSG #c :found\r\n");
    poll();
    EXPECT_EQ(callbacks, std::vector<std::string>{"say 1 #c a found"});
}

// A callback whose strings do not fit the script's heap is skipped whole:
// it never runs with an argument missing, nothing is released that was not
// pushed (a release of address 0 would move the heap top into the script's
// variables), the host log says so once per run of skips, and the next
// callbacks that fit run as before.
TEST_F(Events, CallbackStringsThatDoNotFitTheHeapSkipTheCallbackInsteadOfCorruptingTheScript) {
    constexpr std::size_t kRoomBytes = 800;  // between heap and stack
    host::Script& small = hostRef().loadScript({}, (host::Script::kDataBytes + kRoomBytes) / sizeof(cell));
    recordCallbacks(small);
    FakeIrcServer server;
    ASSERT_EQ(small.callValue("ircConnect", {str("127.0.0.1"), num(server.port()), str("velkbot")}), 1);
    server.welcome("velkbot");
    clearRecords();
    const cell heapTop = small.heapTop();
    const std::string big(250, 'x');  // 251 cells on the heap: more than 800 bytes
    const char* const skipped = "*** ircOnUserSay not called: the script's heap is full (the next callbacks that "
                                "do not fit are skipped without a line)";
    queue(server, ":guest!u@h PRIVMSG #c :" + big + "\r\n:guest!u@h PRIVMSG #c :" + big +
                      "\r\n:guest!u@h PRIVMSG #c :fits\r\n:guest!u@h JOIN #c\r\n:guest!u@h PRIVMSG #c :" + big +
                      "\r\n:guest!u@h PART #c\r\n");
    poll();
    EXPECT_EQ(callbacks, (std::vector<std::string>{"say 1 #c guest fits", "join 1 #c guest", "part 1 #c guest"}));
    EXPECT_EQ(logCount(skipped), 2u) << recorded();  // one for the run of two skips, one for the single skip
    EXPECT_EQ(small.heapTop(), heapTop);
    EXPECT_TRUE(small.faults().empty()) << ::testing::PrintToString(small.faults());
}

// A record carries the connection it came from: what the slot's last
// connection queued is not delivered once a new connection took the slot,
// whether the drain had already taken it or not.
TEST_F(Events, RecordsOfAClosedConnectionAreNotDeliveredAsTheNextConnectionsEvents) {
    FakeIrcServer first;
    FakeIrcServer second;
    ASSERT_EQ(connect(first), 1);
    queue(first, ":old!u@h PRIVMSG #c :queued before the disconnect\r\n");
    ASSERT_EQ(call("ircDisconnect", {num(1)}), 1);
    ASSERT_EQ(connect(second), 1);
    clearRecords();
    queue(second, ":new!u@h PRIVMSG #c :reconnect\r\n:new!u@h PRIVMSG #c :after\r\n");
    FakeIrcServer third;
    script().definePublic("ircOnUserSay", [&](host::Script& self, const std::vector<cell>& args) -> cell {
        const std::string text = self.text(args.at(3));
        callbacks.push_back(self.text(args.at(2)) + " " + text);
        if (text != "reconnect") return 0;
        // the rest of this drain's batch came from the connection closed here
        self.callValue("ircDisconnect", {num(1)});
        EXPECT_EQ(self.callValue("ircConnect", {str("127.0.0.1"), num(third.port()), str("velkbot")}), 1);
        return 0;
    });
    poll();
    EXPECT_EQ(callbacks, (std::vector<std::string>{"new reconnect", "connect 1"})) << recorded();
    third.welcome("velkbot");
    queue(third, ":third!u@h PRIVMSG #c :current\r\n");
    poll();
    EXPECT_EQ(callbacks.back(), "third current") << recorded();
}

// A quit is a part of each channel the bot is still in, not of the first
// channels it ever joined.
TEST_F(Events, AnotherUsersQuitIsAPartOfEachChannelTheBotIsStillIn) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    queue(server, ":velkbot!u@h JOIN :#a\r\n:velkbot!u@h JOIN :#b\r\n");
    ASSERT_EQ(call("ircPartChan", {num(1), str("#a")}), 1);
    ASSERT_TRUE(server.waitForLine("PART #a")) << server.dump();
    poll();
    clearRecords();
    queue(server, ":velkbot!u@h PART #a\r\n:guest!u@h QUIT :bye\r\n");
    poll();
    EXPECT_EQ(callbacks, (std::vector<std::string>{"part 1 #a velkbot", "part 1 #b guest"})) << recorded();
}

// A callback polls again: the inner drain takes only what was queued after
// the outer one took its batch, then the outer batch goes on.
TEST_F(Events, ACallbackMayPollAgain) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    clearRecords();
    std::vector<std::string> said;
    script().definePublic("ircOnUserSay", [&](host::Script& self, const std::vector<cell>& args) -> cell {
        const std::string text = self.text(args.at(3));
        said.push_back(text);
        if (text == "first") {
            queue(server, ":a!u@h PRIVMSG #c :later\r\n");
            self.callValue("ircPollEvents", {});
        }
        return 0;
    });
    queue(server, ":a!u@h PRIVMSG #c :first\r\n:a!u@h PRIVMSG #c :second\r\n");
    poll();
    EXPECT_EQ(said, (std::vector<std::string>{"first", "later", "second"}));
    poll();
    EXPECT_EQ(said.size(), 3u);
}

// Every field of a record arrives at its own place; a field ends at its
// first 0x01 byte, so CTCP texts arrive empty in ircOnUserSay (an action's
// text arrives in ircOnAction besides).
TEST_F(Events, RecordFieldsKeepTheirPlaces) {
    struct Row {
        const char* line;
        std::vector<std::string> callbacks;
    };
    const Row kRows[] = {
        {":guest!u@h PRIVMSG #c :hello", {"say 1 #c guest hello"}},
        {":guest!u@h PRIVMSG #c :\x01" "ACTION waves\x01", {"say 1 #c guest ", "action 1 #c guest waves"}},
        {":guest!u@h PRIVMSG #c :a\x01" "b", {"say 1 #c guest a"}},
        {":guest!u@h PRIVMSG #c :hello", {"say 1 #c guest hello"}},
        {":guest!u@h PRIVMSG #c :", {"say 1 #c guest "}},  // empty after a text in the same drain
        {": PRIVMSG #c :hi", {"say 1 #c  hi"}},             // empty sender
        {":\x01" "bad!u@h PRIVMSG #c :hi", {"say 1 #c  hi"}},
        {":guest!u@h PRIVMSG #c\x01" "x :hi", {"say 1 #c guest hi"}},
        {":guest!u@h JOIN :\x01" "x", {"join 1  guest"}},  // empty channel
        {":\x01" "x!u@h PART #c", {"part 1 #c "}},
        // the newer callbacks get their texts exactly, '%' included
        {":op!u@h KICK #c guest :no 50% off", {"kick 1 #c guest op no 50% off"}},
        {":op!u@h KICK #c guest", {"kick 1 #c guest op "}},  // empty reason
        {": KICK #c guest :r", {"kick 1 #c guest  r"}},      // empty kicker
        {":old%!u@h NICK :new%", {"nick 1 old% new%"}},
        {":guest!u@h NOTICE #c :50% \x01" "x", {"notice 1 #c guest 50% "}},
        {":guest!u@h PRIVMSG #c :\x01" "ACTION 100%\x01", {"say 1 #c guest ", "action 1 #c guest 100%"}},
    };
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    clearRecords();
    std::string lines;
    std::vector<std::string> expected;
    for (const Row& row : kRows) {
        lines += std::string(row.line) + "\r\n";
        expected.insert(expected.end(), row.callbacks.begin(), row.callbacks.end());
    }
    queue(server, lines);
    poll();
    EXPECT_EQ(callbacks, expected);
}

TEST_F(Events, RecordsWithoutACallbackScriptAreDiscarded) {
    FakeIrcServer one;
    FakeIrcServer two;
    host::Script& other = hostRef().loadScript();
    std::vector<std::string> otherSaid;
    other.definePublic("ircOnUserSay", [&](host::Script& self, const std::vector<cell>& args) -> cell {
        otherSaid.push_back(self.text(args.at(3)));
        return 0;
    });
    ASSERT_EQ(other.callValue("ircConnect", {str("127.0.0.1"), num(one.port()), str("velkbot")}), 1);
    one.welcome("velkbot");
    queue(one, ":a!u@h PRIVMSG #c :to other\r\n");
    poll();  // any script may poll; the callbacks run in the callback script
    EXPECT_EQ(otherSaid, std::vector<std::string>{"to other"});
    EXPECT_TRUE(callbacks.empty()) << recorded();

    hostRef().unloadScript(other);
    queue(one, ":a!u@h PRIVMSG #c :nobody\r\n");
    poll();
    EXPECT_TRUE(callbacks.empty()) << recorded();
    ASSERT_EQ(connect(two), 2);
    queue(one, ":a!u@h PRIVMSG #c :back\r\n");
    poll();
    EXPECT_EQ(callbacks, (std::vector<std::string>{"connect 2", "say 1 #c a back"}));
}

// Five listeners queue while the script thread drains: every message
// arrives once, in order per slot, and the callbacks' own commands (which
// take a connection lock) go out meanwhile.
TEST_F(Events, NothingIsLostOrDeliveredTwiceUnderLoad) {
    constexpr int kSlots = 5;
    constexpr int kMessages = 3000;  // per slot
    constexpr int kAckEvery = 500;
    std::vector<std::unique_ptr<FakeIrcServer>> servers;
    for (int slot = 1; slot <= kSlots; ++slot) {
        servers.push_back(std::make_unique<FakeIrcServer>());
        ASSERT_EQ(connect(*servers.back()), slot);
    }
    std::vector<std::vector<int>> seen(kSlots + 1);
    std::size_t delivered = 0;
    script().definePublic("ircOnUserSay", [&](host::Script& self, const std::vector<cell>& args) -> cell {
        const cell slot = args.at(0);
        const int sequence = std::stoi(self.text(args.at(3)));
        if (slot >= 1 && slot <= kSlots) seen[static_cast<std::size_t>(slot)].push_back(sequence);
        ++delivered;
        if (sequence % kAckEvery == 0) self.callValue("ircSay", {num(slot), str("#c"), str("ack " + std::to_string(sequence))});
        return 0;
    });
    std::vector<std::thread> floods;
    for (int slot = 1; slot <= kSlots; ++slot) {
        FakeIrcServer& server = *servers[static_cast<std::size_t>(slot - 1)];
        floods.emplace_back([&server, slot] {
            std::string lines;
            for (int i = 0; i < kMessages; ++i) {
                lines += ":u" + std::to_string(slot) + "!u@h PRIVMSG #c :" + std::to_string(i) + "\r\n";
            }
            server.send(lines);
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (delivered < static_cast<std::size_t>(kSlots * kMessages) && std::chrono::steady_clock::now() < deadline) {
        poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a game server polls every tick
    }
    for (std::thread& flood : floods) flood.join();
    poll();
    EXPECT_EQ(delivered, static_cast<std::size_t>(kSlots * kMessages));
    std::vector<int> inOrder(kMessages);
    for (int i = 0; i < kMessages; ++i) inOrder[static_cast<std::size_t>(i)] = i;
    for (int slot = 1; slot <= kSlots; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_TRUE(seen[static_cast<std::size_t>(slot)] == inOrder)
            << seen[static_cast<std::size_t>(slot)].size() << " messages, not each once in order";
        const std::string lastAck = "PRIVMSG #c :ack " + std::to_string((kMessages - 1) / kAckEvery * kAckEvery);
        EXPECT_TRUE(servers[static_cast<std::size_t>(slot - 1)]->waitForLine(lastAck));
    }
}

}  // namespace
