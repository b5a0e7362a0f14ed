// All five slots under load at once: every server floods its slot while the
// script thread calls every script function and drains the events. Run it
// under ThreadSanitizer too (the tsan preset).
#include "support/PluginFixture.h"
#include "support/StdoutCapture.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace {

using host::array;
using host::num;
using host::str;

constexpr int kSlots = 5;
constexpr int kMessagesPerSlot = 2000;
constexpr std::size_t kSliceBytes = 997;  // slices that cut lines anywhere

std::string channelOf(int slot) { return "#c" + std::to_string(slot); }

// Everything a slot's server sends after the welcome: the own JOIN with a
// NAMES reply, then numbered messages with a MODE change (which makes the
// listener refresh the nick list) and a fresh NAMES reply now and then.
std::string floodFor(int slot) {
    const std::string channel = channelOf(slot);
    const std::string s = std::to_string(slot);
    const std::string names = ":fake.server 353 velkbot = " + channel + " :@op" + s + " +v" + s + " u" + s + "\r\n";
    std::string out = ":velkbot!u@h JOIN :" + channel + "\r\n" + names;
    for (int i = 0; i < kMessagesPerSlot; ++i) {
        out += ":u" + s + "!u@h PRIVMSG " + channel + " :" + std::to_string(i) + "\r\n";
        if (i % 100 == 99) out += ":fake.server MODE " + channel + " +v u" + s + "\r\n" + names;
    }
    return out;
}

class Stress : public PluginFixture {};

TEST_F(Stress, FiveFloodedSlotsLoseNoEventWhileTheScriptCallsEverything) {
    StdoutCapture quiet;  // the parser's traces for every line
    std::array<std::unique_ptr<FakeIrcServer>, kSlots> servers;
    for (int slot = 1; slot <= kSlots; ++slot) {
        servers[slot - 1] = std::make_unique<FakeIrcServer>();
        ASSERT_EQ(connect(*servers[slot - 1]), slot);
    }
    std::vector<std::thread> feeders;
    for (int slot = 1; slot <= kSlots; ++slot) {
        feeders.emplace_back([&servers, slot] {
            const std::string flood = floodFor(slot);
            for (std::size_t at = 0; at < flood.size(); at += kSliceBytes) {
                servers[slot - 1]->send(flood.substr(at, kSliceBytes));
            }
        });
    }

    // Each slot's message numbers in the order the script got them.
    std::map<int, std::vector<int>> received;
    std::size_t delivered = 0;
    std::map<std::string, int> wrongResults;  // function -> times it gave an unexpected result
    std::set<std::string> strangeNicks;
    const auto expect = [&](const char* native, cell got, std::initializer_list<cell> allowed) {
        if (std::find(allowed.begin(), allowed.end(), got) == allowed.end()) ++wrongResults[native];
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received.size() < kSlots || delivered < static_cast<std::size_t>(kSlots * kMessagesPerSlot)) {
        if (std::chrono::steady_clock::now() > deadline) break;
        for (int slot = 1; slot <= kSlots; ++slot) {
            const std::string channel = channelOf(slot);
            const std::string s = std::to_string(slot);
            expect("ircSay", call("ircSay", {num(slot), str(channel), str("hi")}), {1});
            expect("ircJoinChan", call("ircJoinChan", {num(slot), str("#other")}), {0});
            expect("ircPartChan", call("ircPartChan", {num(slot), str("#other")}), {1});
            expect("ircSetMode", call("ircSetMode", {num(slot), str(channel), str("+v"), str("u" + s)}), {1});
            expect("ircSendRawData", call("ircSendRawData", {num(slot), str("WHO " + channel)}), {1});
            const host::NativeResult list = callFull("ircGetUserList", {num(slot), str(channel), array(64), num(64)});
            expect("ircGetUserList", list.value, {1});
            if (list.arrays.at(0).at(0) != 0x7F7F7F7F) {
                std::istringstream nicks(list.text(0));
                for (std::string nick; nicks >> nick;) {
                    if (nick != "@op" + s && nick != "+v" + s && nick != "u" + s) strangeNicks.insert(nick);
                }
            }
            expect("ircGetUserLevel", call("ircGetUserLevel", {num(slot), str(channel), str("OP" + s), array(4)}),
                   {1, -1});
        }
        expect("ircConnect", call("ircConnect", {str("127.0.0.1"), num(servers[0]->port()), str("extra")}), {0});
        expect("ircDisconnect", call("ircDisconnect", {num(6)}), {0});
        poll();
        for (const std::string& event : callbacks) {
            std::istringstream fields(event);  // "say <slot> <channel> <sender> <number>"
            std::string kind, channel, sender;
            int slot = 0;
            int number = -1;
            fields >> kind >> slot >> channel >> sender >> number;
            if (kind == "say") received[slot].push_back(number);
        }
        callbacks.clear();
        callbackHeaps.clear();
        delivered = 0;
        for (const auto& entry : received) delivered += entry.second.size();
    }
    for (std::thread& feeder : feeders) feeder.join();

    std::vector<int> expected(kMessagesPerSlot);
    for (int i = 0; i < kMessagesPerSlot; ++i) expected[static_cast<std::size_t>(i)] = i;
    for (int slot = 1; slot <= kSlots; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(received[slot], expected);
    }
    EXPECT_TRUE(wrongResults.empty()) << ::testing::PrintToString(wrongResults);
    EXPECT_TRUE(strangeNicks.empty()) << ::testing::PrintToString(strangeNicks);

    for (int slot = 1; slot <= kSlots; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EXPECT_EQ(call("ircDisconnect", {num(slot)}), 1);
        FakeIrcServer& server = *servers[slot - 1];
        ASSERT_TRUE(server.waitForClose()) << server.dump().substr(0, 2000);
        EXPECT_EQ(server.lines().back(), "QUIT");
    }
}

}  // namespace
