// Unload while all five listeners are receiving floods and the script keeps
// calling script functions, from its own code and from inside its
// callbacks, up to the moment the host unloads the plugin. Unload must
// return with every connection closed (QUIT its last line) and every
// listener stopped before the library goes; the sanitizer builds run this
// test for the races and leaks a crash would not show.
#include "host/Host.h"
#include "support/FakeIrcServer.h"
#include "support/PluginPath.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::array;
using host::num;
using host::str;

constexpr int kSlots = 5;

// The descriptors the process holds, where the system lists them; -1
// elsewhere.
int openDescriptors() {
#if defined(__linux__)
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
#else
    return -1;
#endif
}

// One batch of what a busy channel sends: messages, joins, parts, a quit,
// a nick change, a mode change, a NAMES reply and a PING.
std::string floodBatch(int slot, int round) {
    const std::string n = std::to_string(round);
    const std::string bot = "bot" + std::to_string(slot);
    std::string batch;
    for (int i = 0; i < 20; ++i) batch += ":guest" + std::to_string(i) + "!g@h PRIVMSG #chan :flood " + n + " %s\r\n";
    batch += ":u" + n + "!u@h JOIN :#chan\r\n";
    batch += ":irc.example.net 353 " + bot + " = #chan :@op +voice u" + n + " plain " + bot + "\r\n";
    batch += ":op!o@h MODE #chan +v u" + n + "\r\n";
    batch += ":u" + n + "!u@h NICK :w" + n + "\r\n";
    batch += ":w" + n + "!u@h PART #chan :bye\r\n";
    batch += ":x" + n + "!u@h QUIT :gone\r\n";
    batch += "PING :" + n + "\r\n";
    batch += ":guest!g@h PRIVMSG " + bot + " :\x01VERSION\x01\r\n";
    return batch;
}

// The server's flood threads, one per client; stopped and joined at the
// latest when the test leaves its scope. A send of a flood may still wait
// on a connection the plugin has closed, so the server's ends are shut
// down first.
struct Floods {
    explicit Floods(FakeIrcServer& s) : server(s) {}
    FakeIrcServer& server;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    void join() {
        stop = true;
        for (std::size_t client = 0; client < threads.size(); ++client) server.shutdownClient(client);
        for (std::thread& thread : threads) thread.join();
        threads.clear();
    }
    ~Floods() { join(); }
};

// One round: five slots connected and joined, five floods, the script
// busy until every slot has delivered floods, then Unload, the floods
// still going. Returns when the library is unloaded and the server gone.
void floodAndUnload() {
    FakeIrcServer server;
    std::array<int, kSlots + 1> messages{};  // messages delivered per slot
    host::Host h(pluginPath());
    h.start();
    host::Script& script = h.loadScript();
    script.definePublic("ircOnConnect", [](host::Script&, const std::vector<cell>&) -> cell { return 0; });
    script.definePublic("ircOnUserSay", [&messages](host::Script& s, const std::vector<cell>& args) -> cell {
        const cell slot = args.at(0);
        if (slot >= 1 && slot <= kSlots) ++messages[static_cast<std::size_t>(slot)];
        // script functions from inside a callback, on the slot that is flooding
        s.call("ircSay", {num(slot), str("#chan"), str("echo " + s.text(args.at(3)))});
        s.call("ircGetUserLevel", {num(slot), str("#chan"), str("op"), array(4)});
        return 0;
    });
    script.definePublic("ircOnUserJoin", [](host::Script& s, const std::vector<cell>& args) -> cell {
        s.call("ircGetUserList", {num(args.at(0)), str(s.text(args.at(1))), array(64), num(64)});
        return 0;
    });
    script.definePublic("ircOnUserPart", [](host::Script&, const std::vector<cell>&) -> cell { return 0; });

    for (int slot = 1; slot <= kSlots; ++slot) {
        const std::string nick = "bot" + std::to_string(slot);
        ASSERT_EQ(script.callValue("ircConnect", {str("127.0.0.1"), num(server.port()), str(nick)}), slot);
        const std::size_t client = static_cast<std::size_t>(slot - 1);
        ASSERT_TRUE(server.waitForClient(client));
        server.welcome(nick, client);
        server.send(":" + nick + "!u@h JOIN :#chan\r\n", client);
    }

    Floods floods(server);
    for (int slot = 1; slot <= kSlots; ++slot) {
        floods.threads.emplace_back([&server, &floods, slot] {
            for (int n = 0; !floods.stop; ++n) server.send(floodBatch(slot, n), static_cast<std::size_t>(slot - 1));
        });
    }

    // The script's own work, until every slot has delivered floods.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto everySlotFlooded = [&messages] {
        for (int slot = 1; slot <= kSlots; ++slot) {
            if (messages[static_cast<std::size_t>(slot)] < 50) return false;
        }
        return true;
    };
    for (int i = 0; !everySlotFlooded(); ++i) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the floods never reached every slot";
        const cell slot = 1 + i % kSlots;
        script.call("ircPollEvents", {});
        script.call("ircSay", {num(slot), str("#chan"), str("busy " + std::to_string(i))});
        script.call("ircGetUserList", {num(slot), str("#chan"), array(128), num(128)});
        script.call("ircGetUserLevel", {num(slot), str("#CHAN"), str("VOICE"), array(4)});
        script.call("ircSetMode", {num(slot), str("#chan"), str("+v"), str("plain")});
        script.call("ircSendRawData", {num(slot), str("PRIVMSG #chan :raw")});
        script.call("ircJoinChan", {num(slot), str("#more")});
        script.call("ircPartChan", {num(slot), str("#more")});
    }
    script.call("ircSay", {num(5), str("#chan"), str("the last word")});
    h.unload();  // the floods go on meanwhile
    EXPECT_TRUE(script.faults().empty()) << ::testing::PrintToString(script.faults());
    for (int slot = 1; slot <= kSlots; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const std::size_t client = static_cast<std::size_t>(slot - 1);
        EXPECT_TRUE(server.waitForClose(client));
        const std::vector<std::string> lines = server.lines(client);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "QUIT");
    }
}  // floods, then the host (the library is unloaded: no listener may run on), then the server

TEST(ShutdownRace, UnloadDuringFloodsOnAllFiveSlotsWhileTheScriptIsBusy) {
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int descriptorsBefore = openDescriptors();
        floodAndUnload();
        // every connection the plugin opened is closed, not only shut down
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
    }
}

}  // namespace
