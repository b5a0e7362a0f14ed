// EchoBot: the ready bot of velkirc-host --echo. It connects when the
// plugin is loaded, joins its channel from ircOnConnect, and answers in
// the channel (or privately, to a private message):
//   !echo text   says text
//   !users       the channel's nick list, from ircGetUserList
//   !level [nick] the nick's status in the channel, from ircGetUserLevel
//                (the sender's own without a nick)
//   !help        the commands
// Every callback and every call it makes is shown by the script thread.
// Threads: the script thread only (it is a ScriptEvents).
#pragma once

#include "ScriptThread.h"

#include <string>

namespace console {

struct EchoOptions {
    std::string server = "127.0.0.1";
    cell port = 6667;
    std::string nick = "velkbot";
    std::string channel = "#velkirc";
};

class EchoBot final : public ScriptEvents {
public:
    explicit EchoBot(EchoOptions options) : options_(std::move(options)) {}

    bool started(ScriptThread& thread) override;
    void connected(ScriptThread& thread, cell slot) override;
    void userSaid(ScriptThread& thread, cell slot, const std::string& target, const std::string& sender,
                  const std::string& text) override;

private:
    void say(ScriptThread& thread, cell slot, const std::string& to, const std::string& text);
    std::string userList(ScriptThread& thread, cell slot);
    std::string level(ScriptThread& thread, cell slot, const std::string& nick);

    const EchoOptions options_;
};

}  // namespace console
