// Host: the stand-in game server. It loads a plugin library by path, hands
// Load the data array (the log function at entry 0, the 44-entry call
// table at entry 16), calls Supports, Load, AmxLoad per script, AmxUnload
// and Unload, and records every line the plugin writes to the log.
// Threads: the entry points and scripts run on the thread that owns the
// Host (the script thread); the log is guarded by its own lock. One Host
// at a time per process, as there is one game server.
#pragma once

#include "PluginLibrary.h"
#include "Script.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class Host {
public:
    // Loads the library; throws std::runtime_error with a clear message.
    explicit Host(const std::string& libraryPath);
    // Unloads the scripts and the plugin, if still loaded, then the library.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    unsigned int supports();
    bool load();
    // Supports then Load, as a server starts a plugin.
    void start();
    // A new script of that many memory cells, given to AmxLoad; its result
    // is in amxLoadResult.
    Script& loadScript(std::vector<std::string> requiredNatives = {}, std::size_t cells = Script::kDefaultCells);
    int amxLoadResult() const { return amxLoadResult_; }
    int unloadScript(Script& script);
    // AmxLoad and AmxUnload for a script the host did not make (one of
    // another engine, behind a call table of its own in dataArray()).
    int amxLoad(AMX* amx);
    int amxUnload(AMX* amx);
    void unload();
    bool loaded() const { return loaded_; }

    std::vector<std::string> log() const;
    void clearLog();
    // The log as one text, one line each, for failure messages.
    std::string logText() const;

    // Called by the log function the plugin receives.
    void addLogLine(std::string line);

    void** dataArray() { return data_; }

private:
    std::unique_ptr<PluginLibrary> library_;
    void* data_[256] = {};
    std::vector<std::unique_ptr<Script>> scripts_;
    int amxLoadResult_ = 0;
    bool loaded_ = false;
    mutable std::mutex logLock_;  // guards log_
    std::vector<std::string> log_;
};

// The engine's call table as the host builds it: the eleven operations the
// plugin uses, and stubs that abort the process for the other 33.
void** callTable();

// Fills all 44 entries of a call table with stubs that abort the process,
// naming the operation; a host then sets the entries it supports.
void fillWithUnexpected(void** table);

}  // namespace host
