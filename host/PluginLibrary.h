// PluginLibrary: a plugin library loaded by path, as a game server loads
// one from its plugins folder, with its five entry points resolved.
// Used on the host's script thread only.
#pragma once

#include "plugin/PluginExport.h"
#include "plugin/amx.h"

#include <string>

namespace host {

class PluginLibrary {
public:
    using SupportsFn = unsigned int(PLUGIN_CALL*)();
    using LoadFn = bool(PLUGIN_CALL*)(void** data);
    using UnloadFn = void(PLUGIN_CALL*)();
    using AmxLoadFn = int(PLUGIN_CALL*)(AMX* amx);
    using AmxUnloadFn = int(PLUGIN_CALL*)(AMX* amx);

    // Throws std::runtime_error naming the path and the reason when the
    // library cannot be loaded or lacks an entry point.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    SupportsFn Supports = nullptr;
    LoadFn Load = nullptr;
    UnloadFn Unload = nullptr;
    AmxLoadFn AmxLoad = nullptr;
    AmxUnloadFn AmxUnload = nullptr;

private:
    void* symbol(const char* name);

    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace host
