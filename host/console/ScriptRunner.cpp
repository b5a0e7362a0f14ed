/*
 * Takes one compiled script through its whole life on the calling thread and turns the outcome
 * into an exit status. runScript calls load(), run() and unload() of a ScriptRun in that order,
 * and a failed load() ends the run there. Around these steps the plugin's log and the script's
 * faults are printed, so that they appear near the event that caused them. The stop callback runs
 * on another thread and touches only the counter and reason under stopLock, then wakes the wait in
 * run().
 */
#include "ScriptRunner.h"

#include "Output.h"
#include "Platform.h"
#include "host/EmbryoScript.h"
#include "host/Host.h"
#include "host/ServerNatives.h"
#include "plugin/PluginExport.h"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace console {

namespace {

constexpr int kExitForced = 130;  // as a shell reports an end by Ctrl-C

std::mutex stopLock;  // guards the three below
std::condition_variable stopWake;
int stopRequests = 0;
std::string stopReason;

void onStop(const char* why) {
    {
        std::lock_guard<std::mutex> hold(stopLock);
        // The first request makes the count 1 and lets run() close in order. A second makes it 2
        // and ends the process here with status 130, even if the script or plugin hangs.
        if (++stopRequests > 1) {
            std::fprintf(stderr, "\nvelkirc-host: %s again while closing: ending at once\n", why);
            forceExit(kExitForced);
        }
        stopReason = why;
    }
    stopWake.notify_all();
}

// One run of a compiled script, on the script thread.
class ScriptRun {
public:
    ScriptRun(const std::string& pluginPath, const std::string& scriptPath, Output& out)
        : out_(out), host_(pluginPath), script_(scriptPath),
          server_(script_, [this](const std::string& line) {
              showLog();  // what the plugin logged before the script printed
              out_.line("[script]", line);
          }) {
        // Done in the constructor so that the slot is filled before load() calls the plugin's
        // Load.
        host_.dataArray()[kDataAmxExports] = host::EmbryoScript::callTable();
    }

    // Load and AmxLoad; false after an error line.
    bool load() {
        if ((host_.supports() & kSupportsAmxNatives) == 0) return error("the plugin registers no natives");
        const bool loaded = host_.load();
        // The log is shown before the result is checked, so the plugin's own reason stands above
        // the error line. The same order is kept after amxLoad.
        showLog();
        if (!loaded) return error("Load refused to start");
        const int registered = host_.amxLoad(script_.amx());
        showLog();
        if (registered != kAmxErrNone) return error("AmxLoad gave error " + std::to_string(registered));
        script_.start();
        return true;
    }

    void run() {
        // main has already run when runPublic gets its result; runPublic only reports it.
        runPublic("main", script_.runMain());
        runFirst({"OnGameModeInit", "OnFilterScriptInit"});
        for (;;) {
            // Checked on every turn, since a timer callback may have removed the last timer.
            // nextDue() is thus asked only while there is one.
            if (!server_.hasTimers()) {
                out_.line("[host]", "the script has no timer left: closing");
                break;
            }
            {
                std::unique_lock<std::mutex> hold(stopLock);
                // The predicate is tested before sleeping, so a request that came while the script
                // was running is not missed. A due time already past returns at once, and fireDue
                // follows.
                stopWake.wait_until(hold, server_.nextDue(), [] { return stopRequests > 0; });
                if (stopRequests > 0) {
                    out_.line("[host]", "closing (" + stopReason + ")");
                    break;
                }
            }
            server_.fireDue(host::ServerNatives::Clock::now());  // no lock held while the script runs
            showLog();
            showFaults();
        }
        runFirst({"OnGameModeExit", "OnFilterScriptExit"});
    }

    void unload() {
        host_.amxUnload(script_.amx());
        host_.unload();
        showLog();
        showFaults();
        out_.line("[host]", "plugin unloaded");
    }

    bool faultless() const { return script_.faults().empty(); }

private:
    bool error(const std::string& what) {
        out_.line("[host]", what);
        return false;
    }

    void runPublic(const std::string& name, const host::RunResult& result) {
        showLog();
        // A public the script lacks prints nothing here.
        if (result.found) out_.line("[host]", name + (result.ok ? " ran" : " failed"));
        showFaults();
    }

    // The first of the publics the script has.
    void runFirst(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const host::RunResult result = script_.runPublic(name);
            runPublic(name, result);
            // Stops at the first public found, even if it failed; the second name is tried only
            // when the first is absent.
            if (result.found) return;
        }
    }

    void showLog() {
        for (const std::string& line : host_.log()) out_.line("[log]", line);
        host_.clearLog();
    }

    void showFaults() {
        const std::vector<std::string>& faults = script_.faults();
        // faultsShown_ remembers how far the list was printed, so a fault appears once. The list
        // itself is not cleared because faultless() needs it at the end.
        for (; faultsShown_ < faults.size(); ++faultsShown_) out_.line("[fault]", faults[faultsShown_]);
    }

    Output& out_;
    // Members are built in this order and destroyed in reverse. server_ refers to script_, and its
    // print callback uses out_ and host_, so it has to come after them.
    host::Host host_;
    host::EmbryoScript script_;
    host::ServerNatives server_;
    std::size_t faultsShown_ = 0;
};

}  // namespace

int runScript(const std::string& pluginPath, const std::string& scriptPath, std::FILE* stream) {
    Output out(stream, false, false);
    // Comes before ScriptRun loads the plugin, so that threads the plugin starts inherit the
    // blocked stop signals.
    installStopHandler(onStop);
    try {
        ScriptRun run(pluginPath, scriptPath, out);
        out.line("[host]", "plugin " + pluginPath + ", script " + scriptPath);
        if (!run.load()) return 1;
        run.run();
        run.unload();
        std::fflush(nullptr);
        // Any recorded fault gives status 1, even when the script ran to its end.
        return run.faultless() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velkirc-host: %s\n", e.what());
        return 1;
    }
}

}  // namespace console
