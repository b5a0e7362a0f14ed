/*
 * Runs each test against a freshly loaded plugin and turns the plugin's callbacks into lines of
 * text a test can compare. Setup loads one script and defines callbacks on it that append to two
 * shared vectors. The connect and poll helpers then go through that script's natives, and the
 * waits poll repeatedly on the test thread until enough has been recorded.
 */
#include "PluginFixture.h"
#include "support/PluginPath.h"

#include <cstdlib>
#include <thread>

void PluginFixture::setSendPacing(const char* pacing) {
#if defined(_WIN32)
    _putenv_s("VELKIRC_SEND_PACING", pacing != nullptr ? pacing : "");
#else
    if (pacing != nullptr) {
        setenv("VELKIRC_SEND_PACING", pacing, 1);
    } else {
        unsetenv("VELKIRC_SEND_PACING");
    }
#endif
}

void PluginFixture::SetUp() {
    setSendPacing("off");
    host_ = std::make_unique<host::Host>(pluginPath());
    host_->start();
    script_ = &host_->loadScript();
    recordCallbacks(*script_);
}

void PluginFixture::TearDown() {
    // Copied before the reset, since script_ points at a script obtained from host_.
    const std::vector<std::string> faults = script_->faults();
    host_.reset();
    EXPECT_TRUE(faults.empty()) << "script faults: " << ::testing::PrintToString(faults);
}

void PluginFixture::recordCallbacks(host::Script& s) {
    // strings counts the text arguments after the slot: with 4, kick reads args 1 to 4 and gives
    // "kick 1 #c nick by reason".
    auto record = [this](const char* name, std::size_t strings) {
        return [this, name, strings](host::Script& self, const std::vector<cell>& args) -> cell {
            std::string line = name;
            line += " " + std::to_string(args.at(0));
            for (std::size_t i = 1; i <= strings; ++i) line += " " + self.text(args.at(i));
            callbacks.push_back(line);
            // Pushed together with the line, so one index fits both vectors.
            callbackHeaps.push_back(self.heapTop());
            return 0;
        };
    };
    s.definePublic("ircOnConnect", record("connect", 0));
    s.definePublic("ircOnUserSay", record("say", 3));
    s.definePublic("ircOnUserJoin", record("join", 2));
    s.definePublic("ircOnUserPart", record("part", 2));
    s.definePublic("ircOnUserKick", record("kick", 4));
    s.definePublic("ircOnUserNick", record("nick", 2));
    s.definePublic("ircOnNotice", record("notice", 3));
    s.definePublic("ircOnAction", record("action", 3));
    s.definePublic("ircOnDisconnect", record("disconnect", 1));
}

cell PluginFixture::connect(FakeIrcServer& server, const std::string& nick, std::size_t client) {
    const cell slot = call("ircConnect", {host::str("127.0.0.1"), host::num(server.port()), host::str(nick)});
    // Welcomes only a positive slot, and returns without polling.
    if (slot > 0) server.welcome(nick, client);
    return slot;
}

bool PluginFixture::pollUntil(std::size_t count, std::chrono::milliseconds timeout) {
    // count is a total that includes earlier callbacks; if it is already reached, nothing is
    // polled.
    return callbacks.size() >= count || pollUntil([this, count] { return callbacks.size() >= count; }, timeout);
}

bool PluginFixture::pollUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        poll();
        // Checked before the deadline, so even a zero timeout gets one poll.
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string PluginFixture::recorded() const {
    std::string out = "callbacks:\n";
    for (const std::string& line : callbacks) out += "  " + line + "\n";
    return out + "host log:\n" + host_->logText();
}
