// E2eTest: the built plugin inside the stand-in host, connected to a real
// IRC server (RealServer), with plain clients of our own (IrcPeer) playing
// the other users. The script records the callbacks as PluginFixture
// does ("connect 1", "say 1 #c guest hi", "join 1 #c nick", "part 1 #c
// nick", "kick 1 #c nick by reason", ..., and "disconnect 1 reason" for
// ircOnDisconnect); its ircOnConnect also joins the channels a test lists for the
// slot, from inside the callback, as a game script does; its ircOnUserSay
// runs the test's onSay after recording.
// Layers: E2eTest (server, host, script), BotInChannel (a bot in slot 1 in
// a channel of its own), BotAndPeer (a peer in that channel too).
// Threads: the test thread is the script thread; each peer has a reader.
#pragma once

#include "IrcPeer.h"
#include "RealServer.h"
#include "support/PluginFixture.h"
#include "support/StdoutCapture.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <vector>

class E2eTest : public PluginFixture {
protected:
    // Events cross a real server and the listener's 50 ms pause; InspIRCd
    // completes a registration only on its one-second tick.
    static constexpr std::chrono::milliseconds kWait{10000};

    void SetUp() override;
    void TearDown() override;

    // ircConnect to the real server; the slot, 0 on failure.
    cell connectBot(const std::string& nick);
    // ircConnectEx with an option set of number options (id, value).
    cell connectBotWith(const std::string& nick, const std::vector<std::pair<cell, cell>>& numbers,
                        const std::vector<std::pair<cell, std::string>>& texts = {});
    // ircGetNick: the slot's current nick, "" when the native gave none.
    std::string currentNick(cell slot);
    // A new peer, connected and registering; wait with registered().
    e2e::IrcPeer& addPeer(const std::string& stem);
    void dropPeers() { peers_.clear(); }

    // Polls the plugin's events until ready() holds or the time is up.
    bool pollUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout = kWait);
    // Polls until the callback text was recorded (count times).
    bool waitForCallback(const std::string& text, std::size_t count = 1, std::chrono::milliseconds timeout = kWait);
    std::size_t countCallbacks(const std::string& text) const;
    // The callbacks that start with this text, in the order they ran.
    std::vector<std::string> callbacksStartingWith(const std::string& text) const;
    // Where the count-th (1 = first) recording of text is in callbacks; npos when absent.
    std::size_t callbackAt(const std::string& text, std::size_t count = 1) const;

    // ircGetUserList: the nicks, split at spaces (empty when nothing was written).
    std::vector<std::string> userList(cell slot, const std::string& channel);
    // ircGetUserLevel: "result:level", e.g. "1:@", or "-1:" when nothing was written.
    std::string userLevel(cell slot, const std::string& channel, const std::string& nick);
    cell say(cell slot, const std::string& target, const std::string& text) {
        return call("ircSay", {host::num(slot), host::str(target), host::str(text)});
    }

    // Callbacks, host log and what every peer received, for failure messages.
    std::string context() const;

    // Channels the script joins from inside ircOnConnect, per slot.
    std::map<cell, std::string> joinOnConnect;
    // Runs inside ircOnUserSay after the record: slot, target, sender, text.
    std::function<void(cell, const std::string&, const std::string&, const std::string&)> onSay;

private:
    std::vector<std::unique_ptr<e2e::IrcPeer>> peers_;
};

// A bot in slot 1 that joined its channel from inside ircOnConnect.
class BotInChannel : public E2eTest {
protected:
    void SetUp() override;

    std::string bot;
    std::string channel;
};

// BotInChannel, and a peer that joined the bot's channel.
class BotAndPeer : public BotInChannel {
protected:
    void SetUp() override;

    e2e::IrcPeer* peer = nullptr;
};

bool contains(const std::vector<std::string>& list, const std::string& item);

// The plugin's traces on standard output while this lives. gtest writes its
// failure messages there too, so when the running test has failed the
// whole capture is copied to standard error at the end.
class TraceCapture {
public:
    ~TraceCapture();
    std::string text() { return capture_.text(); }
    std::size_t count(const std::string& what);

private:
    StdoutCapture capture_;
};
