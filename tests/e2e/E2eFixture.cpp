#include "E2eFixture.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <thread>

using host::array;
using host::num;
using host::str;

void E2eTest::SetUp() {
    if (!e2e::RealServer::available()) {
        GTEST_SKIP() << "no IRC server given (VELKIRC_IRC_SERVER, VELKIRC_IRC_PORT); tests/e2e/run.sh starts one";
    }
    PluginFixture::SetUp();
    setSendPacing(nullptr);  // real servers: the plugin's own pacing
    host::Script& s = script();
    s.definePublic("ircOnConnect", [this](host::Script& self, const std::vector<cell>& args) -> cell {
        const cell slot = args.at(0);
        callbacks.push_back("connect " + std::to_string(slot));
        callbackHeaps.push_back(self.heapTop());
        const auto join = joinOnConnect.find(slot);
        if (join != joinOnConnect.end()) self.call("ircJoinChan", {num(slot), str(join->second)});
        return 0;
    });
    s.definePublic("ircOnUserSay", [this](host::Script& self, const std::vector<cell>& args) -> cell {
        const std::string target = self.text(args.at(1)), sender = self.text(args.at(2)), text = self.text(args.at(3));
        callbacks.push_back("say " + std::to_string(args.at(0)) + " " + target + " " + sender + " " + text);
        callbackHeaps.push_back(self.heapTop());
        if (onSay) onSay(args.at(0), target, sender, text);
        return 0;
    });
}

void E2eTest::TearDown() {
    if (!host_) return;  // skipped
    if (HasFailure()) std::cerr << context();
    PluginFixture::TearDown();
    peers_.clear();
}

cell E2eTest::connectBot(const std::string& nick) {
    return call("ircConnect", {str("127.0.0.1"), num(e2e::RealServer::port()), str(nick)});
}

cell E2eTest::connectBotWith(const std::string& nick, const std::vector<std::pair<cell, cell>>& numbers,
                             const std::vector<std::pair<cell, std::string>>& texts) {
    const cell options = call("ircCreateOptions", {});
    for (const auto& option : numbers) {
        if (call("ircSetOption", {num(options), num(option.first), num(option.second)}) != 1) return 0;
    }
    for (const auto& option : texts) {
        if (call("ircSetOptionText", {num(options), num(option.first), str(option.second)}) != 1) return 0;
    }
    return call("ircConnectEx", {str("127.0.0.1"), num(e2e::RealServer::port()), str(nick), num(options)});
}

std::string E2eTest::currentNick(cell slot) {
    constexpr cell kCells = 64;
    const host::NativeResult nick = callFull("ircGetNick", {num(slot), array(kCells, 0), num(kCells)});
    return nick.value == 1 ? nick.text(0) : std::string();
}

e2e::IrcPeer& E2eTest::addPeer(const std::string& stem) {
    peers_.push_back(std::make_unique<e2e::IrcPeer>(e2e::RealServer::port(), e2e::uniqueName(stem)));
    return *peers_.back();
}

bool E2eTest::pollUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    return PluginFixture::pollUntil(ready, timeout);
}

bool E2eTest::waitForCallback(const std::string& text, std::size_t count, std::chrono::milliseconds timeout) {
    return pollUntil([&] { return countCallbacks(text) >= count; }, timeout);
}

std::size_t E2eTest::countCallbacks(const std::string& text) const {
    return static_cast<std::size_t>(std::count(callbacks.begin(), callbacks.end(), text));
}

std::vector<std::string> E2eTest::callbacksStartingWith(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& c : callbacks) {
        if (c.rfind(text, 0) == 0) found.push_back(c);
    }
    return found;
}

std::size_t E2eTest::callbackAt(const std::string& text, std::size_t count) const {
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
        if (callbacks[i] == text && --count == 0) return i;
    }
    return std::string::npos;
}

std::vector<std::string> E2eTest::userList(cell slot, const std::string& channel) {
    constexpr cell kCells = 1024;
    const host::NativeResult list = callFull("ircGetUserList", {num(slot), str(channel), array(kCells, 0), num(kCells)});
    std::istringstream words(list.text(0));
    std::vector<std::string> nicks;
    for (std::string nick; words >> nick;) nicks.push_back(nick);
    return nicks;
}

std::string E2eTest::userLevel(cell slot, const std::string& channel, const std::string& nick) {
    const host::NativeResult level = callFull("ircGetUserLevel", {num(slot), str(channel), str(nick), array(4, 0)});
    return std::to_string(level.value) + ":" + level.text(0);
}

std::string E2eTest::context() const {
    std::string out = "server: " + e2e::RealServer::kind() + " on port " + std::to_string(e2e::RealServer::port()) + "\n";
    out += recorded();
    for (const auto& p : peers_) out += p->dump();
    return out;
}

void BotInChannel::SetUp() {
    E2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bot = e2e::uniqueName("vb");
    channel = "#" + e2e::uniqueName("e2e");
    joinOnConnect[1] = channel;
    ASSERT_EQ(connectBot(bot), 1) << context();
    ASSERT_TRUE(waitForCallback("join 1 " + channel + " " + bot)) << context();
}

void BotAndPeer::SetUp() {
    if (!e2e::RealServer::available()) GTEST_SKIP() << "no IRC server given";
    // The peer registers while the bot connects: InspIRCd welcomes each on its next tick.
    peer = &addPeer("pe");
    BotInChannel::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(peer->registered()) << context();
    peer->send("JOIN " + channel);
    ASSERT_TRUE(waitForCallback("join 1 " + channel + " " + peer->nick())) << context();
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TraceCapture::~TraceCapture() {
    if (::testing::Test::HasFailure()) std::cerr << "--- standard output during the test:\n" << capture_.text() << "\n---\n";
}

std::size_t TraceCapture::count(const std::string& what) {
    const std::string all = capture_.text();
    std::size_t n = 0;
    for (std::size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + what.size())) ++n;
    return n;
}
