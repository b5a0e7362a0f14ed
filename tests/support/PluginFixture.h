// PluginFixture: a test that runs the built plugin inside the stand-in
// host, as a game server would: Supports, Load, one script with AmxLoad.
// The script defines the callbacks and records each call as one text
// ("connect 1", "say 1 #c guest hi", "join 1 #c nick", "part 1 #c nick",
// "kick 1 #c nick by reason", "nick 1 old new", "notice 1 #c guest hi",
// "action 1 #c guest waves", "disconnect 1 reason") together with the heap level it was called with.
// Threads: the test thread is the script thread.
#pragma once

#include "host/Host.h"
#include "support/FakeIrcServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class PluginFixture : public ::testing::Test {
protected:
    using Args = std::vector<host::Arg>;

    // Pacing is off in these tests unless one sets it: "5/1000", or null for
    // the plugin's default; it counts for the connects that follow.
    static void setSendPacing(const char* pacing);
    void SetUp() override;
    void TearDown() override;

    // Defines the recording callbacks on a script.
    void recordCallbacks(host::Script& script);
    cell call(const std::string& native, const Args& args) { return script().callValue(native, args); }
    host::NativeResult callFull(const std::string& native, const Args& args) { return script().call(native, args); }
    // ircConnect to the fake server, then the server's welcome.
    cell connect(FakeIrcServer& server, const std::string& nick = "velkbot", std::size_t client = 0);
    cell poll() { return call("ircPollEvents", {}); }
    // Polls every few milliseconds until at least count callbacks are recorded.
    bool pollUntil(std::size_t count, std::chrono::milliseconds timeout = FakeIrcServer::kWait);
    // Polls every few milliseconds until ready() holds or the time is up.
    bool pollUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);
    std::string recorded() const;  // the callbacks, for failure messages

    host::Script& script() { return *script_; }
    host::Host& hostRef() { return *host_; }

    std::unique_ptr<host::Host> host_;
    host::Script* script_ = nullptr;
    std::vector<std::string> callbacks;
    std::vector<cell> callbackHeaps;  // the heap top seen by each callback
};
