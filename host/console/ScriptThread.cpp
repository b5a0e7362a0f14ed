/*
 * Keeps all work with the plugin on one thread, which loads it, runs it and unloads it. Other
 * threads hand over a Call through queue_ and wait on its promise, or ask for an end with
 * requestStop(). Between typed calls the loop polls the plugin at intervals, and the publics
 * defined here print callbacks and pass some of them on to events_. lock_ guards queue_, stopping_
 * and why_ and is released before the plugin is called. host_ and script_ have no lock, so they
 * belong to the script thread.
 */
#include "ScriptThread.h"

#include "plugin/PluginExport.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace console {

namespace {

// The low 16 bits of the capability word carry the plugin interface version.
constexpr unsigned int kVersionMask = 0xFFFF;

// A 32-bit value needs at most 11 characters, "0x", eight digits and the final zero, so 16 are
// enough.
std::string hex(unsigned int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// An output array as the console shows it.
std::string arrayText(const host::NativeResult& result, std::size_t index) {
    const std::vector<cell>& cells = result.arrays.at(index);
    // An array whose first cell still equals that of a fresh host::array(1) is taken as untouched.
    // Only this cell is compared.
    if (cells.empty() || cells[0] == host::array(1).cells[0]) return "(not written)";
    return quoted(result.text(index));
}

}  // namespace

ScriptThread::ScriptThread(Output& output, std::string pluginPath, ScriptEvents& events)
    : output_(output), pluginPath_(std::move(pluginPath)), events_(events) {}

ScriptThread::~ScriptThread() {
    // The thread must be joined before thread_ is destroyed, or the program would terminate. If a
    // stop was asked for earlier, this request changes nothing and the first reason stays.
    requestStop("the program ends");
    if (thread_.joinable()) thread_.join();
}

bool ScriptThread::start(std::string& error) {
    std::promise<std::string> loaded;
    std::future<std::string> result = loaded.get_future();
    thread_ = std::thread(&ScriptThread::threadMain, this, std::move(loaded));
    // Blocks until threadMain has finished load(). An empty string means success; other text is
    // the reason for the failure.
    error = result.get();
    if (error.empty()) return true;
    // After a failed load threadMain returns by itself. Joining here leaves thread_ not joinable,
    // so wait() and the destructor pass over it.
    thread_.join();
    return false;
}

int ScriptThread::wait() {
    // The join comes before exitCode_ is read because the script thread can still change it while
    // unloading.
    if (thread_.joinable()) thread_.join();
    return exitCode_;
}

// Waits until the script thread has dealt with the call, so it must not be used on that thread:
// the loop would wait for itself. Handlers in events_ use call() instead. True means the call was
// tried, even if it ended in an internal error.
bool ScriptThread::run(Call call) {
    auto pending = std::make_unique<Pending>();
    pending->call = std::move(call);
    // The future is taken now because the Pending belongs to the queue after the push and may be
    // gone by the time the result is read.
    std::future<bool> done = pending->done.get_future();
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Tested under the same lock as the push. unload() sets stopping_ and empties the queue in
        // one locked step, so no call can slip in afterwards and wait without an answer.
        if (stopping_) return false;
        queue_.push_back(std::move(pending));
    }
    wake_.notify_all();
    try {
        return done.get();
    } catch (const std::future_error&) {
        return false;  // the script thread ended without running it
    }
}

void ScriptThread::requestStop(const std::string& why) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The first reason wins: after "the start failed", a later "the program ends" is ignored.
        if (stopping_) return;
        stopping_ = true;
        why_ = why;
    }
    wake_.notify_all();
}

void ScriptThread::threadMain(std::promise<std::string> loaded) {
    std::string error;
    try {
        error = load();
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        // Done before the promise is set, so the plugin is already released on this thread when
        // start() returns false.
        host_.reset();  // unloads what was loaded
        loaded.set_value(error);
        return;
    }
    // start() returns true from here on, while events_.started() may still be running. A failure
    // there shows up in the exit code from wait(), not in start().
    loaded.set_value("");
    try {
        if (!events_.started(*this)) {
            exitCode_ = 1;
            // Makes the loop() below leave on its first turn, so a failed start takes the same way
            // to unload() as a normal stop.
            requestStop("the start failed");
        }
        loop();
    } catch (const std::exception& e) {
        output_.line("[host]", std::string("internal error: ") + e.what());
        exitCode_ = 1;
    }
    unload();
}

std::string ScriptThread::load() {
    host_ = std::make_unique<host::Host>(pluginPath_);  // throws with the loader's reason
    const unsigned int supports = host_->supports();
    // Only the version half is compared: 0x30200 & 0xFFFF is 0x200, so the capability bits above
    // it cannot cause a mismatch.
    if ((supports & kVersionMask) != kSupportsVersion) {
        return pluginPath_ + " speaks another plugin interface: Supports gave " + hex(supports) +
               ", this host needs version " + hex(kSupportsVersion);
    }
    if ((supports & kSupportsAmxNatives) == 0) {
        return pluginPath_ + " registers no script functions: Supports gave " + hex(supports);
    }
    output_.line("[host]", "plugin " + pluginPath_ + " (Supports " + hex(supports) + ")");
    const bool started = host_->load();
    showLog();
    if (!started) return pluginPath_ + ": Load refused to start";
    // The script calls every native of the table, as a compiled script that uses
    // them would; AmxLoad fails if the plugin does not register one.
    std::vector<std::string> natives;
    for (const Function& function : functions()) natives.push_back(function.name);
    // script_ points to an object that host_ hands out by reference; unload() clears the pointer
    // before it releases host_.
    script_ = &host_->loadScript(natives);
    showLog();
    if (host_->amxLoadResult() != 0) {
        // Names the natives that are absent, for example "; it does not register a b". If none is
        // absent, AmxLoad failed for another reason and only its number is given.
        std::string missing;
        for (const std::string& name : natives) {
            if (!script_->hasNative(name)) missing += " " + name;
        }
        return pluginPath_ + ": AmxLoad gave error " + std::to_string(host_->amxLoadResult()) +
               (missing.empty() ? std::string() : "; it does not register" + missing);
    }
    // The handlers must be in place before started() and the first ircPollEvents call can lead to
    // a callback.
    definePublics();
    return "";
}

void ScriptThread::loop() {
    auto nextPoll = std::chrono::steady_clock::now() + kPollInterval;
    for (;;) {
        std::unique_ptr<Pending> pending;
        {
            std::unique_lock<std::mutex> hold(lock_);
            // Wakes for a stop, a queued call or the poll time, whichever comes first. A call
            // queued while the plugin was busy is seen at once, since the condition is tested
            // before sleeping.
            wake_.wait_until(hold, nextPoll, [this] { return stopping_ || !queue_.empty(); });
            // A stop goes before queued calls; those still waiting are answered with false in
            // unload().
            if (stopping_) break;
            if (!queue_.empty()) {
                // Takes one call a turn, so the poll time is checked between calls and a long
                // queue cannot hold off polling.
                pending = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (pending) runTyped(*pending);  // no lock held while the plugin runs
        if (std::chrono::steady_clock::now() >= nextPoll) {
            script_->call("ircPollEvents", {});
            showLog();
            showFaults();
            // Counted from the end of the poll, so a slow poll is followed by a full interval and
            // not by a burst of late ones.
            nextPoll = std::chrono::steady_clock::now() + kPollInterval;
        }
    }
}

void ScriptThread::unload() {
    std::deque<std::unique_ptr<Pending>> dropped;
    std::string why;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set again here for the case that an exception ended the loop without a stop request;
        // from now on run() refuses new calls.
        stopping_ = true;
        dropped.swap(queue_);
        why = why_;
    }
    // Frees a thread that waits in run(). It is done before the plugin is unloaded, which may take
    // a while, and outside lock_.
    for (auto& pending : dropped) pending->done.set_value(false);
    // Comes before the closing line; otherwise line() would show the prompt again below it.
    output_.stopPrompting();
    output_.line("[host]", "closing (" + why + "): AmxUnload, then Unload, which closes the slots");
    try {
        if (script_ != nullptr) host_->unloadScript(*script_);
        // Cleared as soon as the script is unloaded, so showFaults() no longer follows the
        // pointer. host_ is reset last because showLog() still reads its log.
        script_ = nullptr;
        host_->unload();
        showLog();
        host_.reset();
    } catch (const std::exception& e) {
        output_.line("[host]", std::string("internal error while unloading: ") + e.what());
        exitCode_ = 1;
    }
    output_.line("[host]", "plugin unloaded");
}

void ScriptThread::runTyped(Pending& pending) {
    const Call& call = pending.call;
    try {
        const host::NativeResult result = script_->call(call.native, call.args);
        showLog();
        output_.line("[result]", std::to_string(result.value));
        // Stops at the shorter of the two lists, so an array without a name is not shown and a
        // name without an array is not looked up.
        for (std::size_t i = 0; i < call.arrayNames.size() && i < result.arrays.size(); ++i) {
            output_.line("[result]", call.arrayNames[i] + " " + arrayText(result, i));
        }
        showFaults();
    } catch (const std::exception& e) {
        output_.line("[host]", "internal error in " + call.native + ": " + e.what());
    }
    // Stands after the catch, so both outcomes reach it. The results are already printed when the
    // waiting thread goes on.
    pending.done.set_value(true);  // the input thread waits for this
}

// Calls the plugin directly, without the queue, so it must be used on the script thread. An
// exception is not caught here but passes to the caller.
host::NativeResult ScriptThread::call(const std::string& native, const std::vector<host::Arg>& args) {
    host::NativeResult result = script_->call(native, args);
    showLog();
    output_.line("[call]", callText(native, args) + " -> " + std::to_string(result.value));
    showFaults();
    return result;
}

void ScriptThread::definePublics() {
    // An argument the plugin did not pass reads as 0, or as an empty text in the helper below,
    // instead of going past the end of args.
    auto number = [](const std::vector<cell>& args, std::size_t i) { return i < args.size() ? args[i] : 0; };
    auto text = [](host::Script& script, const std::vector<cell>& args, std::size_t i) {
        return i < args.size() ? script.text(args[i]) : std::string();
    };
    script_->definePublic("ircOnConnect", [this, number](host::Script&, const std::vector<cell>& args) {
        showLog();
        output_.line("[callback]", "ircOnConnect(" + std::to_string(number(args, 0)) + ")");
        events_.connected(*this, number(args, 0));
        return cell{0};
    });
    script_->definePublic("ircOnUserSay", [this, number, text](host::Script& script, const std::vector<cell>& args) {
        // The arguments are addresses in script memory, so the texts are fetched as strings of
        // their own before the handler can make further calls. Index 0 is the number; texts start
        // at 1.
        const std::string target = text(script, args, 1), sender = text(script, args, 2), said = text(script, args, 3);
        // What the plugin logged before the callback is printed above it. The callback line in
        // turn precedes events_, so calls made by the handler appear below their cause.
        showLog();
        output_.line("[callback]", "ircOnUserSay(" + std::to_string(number(args, 0)) + ", " + quoted(target) + ", " +
                                       quoted(sender) + ", " + quoted(said) + ")");
        events_.userSaid(*this, number(args, 0), target, sender, said);
        return cell{0};
    });
    script_->definePublic("ircOnUserJoin", [this, number, text](host::Script& script, const std::vector<cell>& args) {
        const std::string channel = text(script, args, 1), nick = text(script, args, 2);
        showLog();
        output_.line("[callback]", "ircOnUserJoin(" + std::to_string(number(args, 0)) + ", " + quoted(channel) +
                                       ", " + quoted(nick) + ")");
        events_.userJoined(*this, number(args, 0), channel, nick);
        return cell{0};
    });
    script_->definePublic("ircOnUserPart", [this, number, text](host::Script& script, const std::vector<cell>& args) {
        const std::string channel = text(script, args, 1), nick = text(script, args, 2);
        showLog();
        output_.line("[callback]", "ircOnUserPart(" + std::to_string(number(args, 0)) + ", " + quoted(channel) +
                                       ", " + quoted(nick) + ")");
        events_.userParted(*this, number(args, 0), channel, nick);
        return cell{0};
    });
    // The optional callbacks are only shown: the slot, then their texts.
    const std::pair<const char*, std::size_t> kShownOnly[] = {
        {"ircOnUserKick", 4}, {"ircOnUserNick", 2}, {"ircOnNotice", 3}, {"ircOnAction", 3},
        {"ircOnDisconnect", 1}};
    for (const auto& callback : kShownOnly) {
        const char* name = callback.first;
        const std::size_t texts = callback.second;
        script_->definePublic(name, [this, name, texts, number, text](host::Script& script, const std::vector<cell>& args) {
            std::string shown = std::string(name) + "(" + std::to_string(number(args, 0));
            // Texts start at index 1, after the slot. With slot 1 and two texts, ircOnUserNick
            // shows as ircOnUserNick(1, "a", "b").
            for (std::size_t i = 1; i <= texts; ++i) shown += ", " + quoted(text(script, args, i));
            showLog();
            output_.line("[callback]", shown + ")");
            return cell{0};
        });
    }
}

void ScriptThread::showLog() {
    // Only the script thread writes to the host log (the plugin logs from
    // its entry points and natives), so nothing slips in between.
    const std::vector<std::string> lines = host_->log();
    host_->clearLog();
    for (const std::string& line : lines) output_.line("[log]", line);
}

void ScriptThread::showFaults() {
    // There is no script before loadScript() has returned, nor after unload() has cleared the
    // pointer.
    if (script_ == nullptr) return;
    const std::vector<std::string>& faults = script_->faults();
    for (; faultsShown_ < faults.size(); ++faultsShown_) {
        output_.line("[fault]", "script memory: " + faults[faultsShown_]);
    }
}

}  // namespace console
