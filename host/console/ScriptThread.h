// ScriptThread: the game server's script thread, as velkirc-host runs it.
// It owns the stand-in host and its one script: it loads the plugin
// (Supports, Load, AmxLoad), runs every native call, polls ircPollEvents
// every 50 ms, shows the host log, the callbacks and the results, and at
// the end unloads (AmxUnload, then Unload, which closes the slots).
// Threads: start, wait run on the main thread; run on the input thread;
// requestStop on any thread. Everything that touches the host, the script
// or the plugin runs on the script thread itself, as the plugin requires:
// other threads only hand it work through the queue. lock_ guards the
// queue and the stop state; it is never held while a native or a callback
// runs.
#pragma once

#include "Functions.h"
#include "Output.h"
#include "host/Host.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace console {

class ScriptThread;

// What a script does with the callbacks, on the script thread. The console
// shows them and does nothing else; the echo bot answers. Each callback is
// shown before it is handed on.
class ScriptEvents {
public:
    virtual ~ScriptEvents() = default;
    // After the plugin is loaded, before the first poll. False ends the
    // program with exit code 1.
    virtual bool started(ScriptThread&) { return true; }
    virtual void connected(ScriptThread&, cell /*slot*/) {}
    virtual void userSaid(ScriptThread&, cell /*slot*/, const std::string& /*target*/, const std::string& /*sender*/,
                          const std::string& /*text*/) {}
    virtual void userJoined(ScriptThread&, cell /*slot*/, const std::string& /*channel*/,
                            const std::string& /*nick*/) {}
    virtual void userParted(ScriptThread&, cell /*slot*/, const std::string& /*channel*/,
                            const std::string& /*nick*/) {}
};

class ScriptThread {
public:
    static constexpr std::chrono::milliseconds kPollInterval{50};

    ScriptThread(Output& output, std::string pluginPath, ScriptEvents& events);
    ~ScriptThread();
    ScriptThread(const ScriptThread&) = delete;
    ScriptThread& operator=(const ScriptThread&) = delete;

    // Main thread: starts the script thread and waits until it loaded the
    // plugin. False, with the reason in error, when it could not; the
    // thread has then ended.
    bool start(std::string& error);
    // Main thread: waits until the thread has unloaded the plugin and
    // ended; gives the exit code (0, or 1 when started() failed).
    int wait();

    // Input thread: runs a typed call on the script thread and waits until
    // its result is shown. False when the thread is stopping or stopped.
    bool run(Call call);

    // Any thread: ends the poll loop; the script thread then unloads.
    void requestStop(const std::string& why);

    // Script thread only, for ScriptEvents: calls a native and shows it as
    // "[call] ircSay(...) -> 1".
    host::NativeResult call(const std::string& native, const std::vector<host::Arg>& args);
    Output& output() { return output_; }

private:
    struct Pending {
        Call call;
        std::promise<bool> done;
    };

    void threadMain(std::promise<std::string> loaded);
    std::string load();
    void loop();
    void unload();
    void runTyped(Pending& pending);
    void definePublics();
    void showLog();
    void showFaults();

    Output& output_;
    const std::string pluginPath_;
    ScriptEvents& events_;
    std::thread thread_;

    // The script thread's own; no lock.
    std::unique_ptr<host::Host> host_;
    host::Script* script_ = nullptr;
    std::size_t faultsShown_ = 0;
    int exitCode_ = 0;

    std::mutex lock_;  // guards everything below
    std::condition_variable wake_;
    std::deque<std::unique_ptr<Pending>> queue_;
    bool stopping_ = false;
    std::string why_;
};

}  // namespace console
