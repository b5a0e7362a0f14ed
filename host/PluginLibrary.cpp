// PluginLibrary: the dynamic loader of each platform. On Windows the host
// process also initialises Windows Sockets, as a game server does before
// it loads plugins.
#include "PluginLibrary.h"

#include <stdexcept>

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

namespace {

#if defined(_WIN32)
// Pairs WSAStartup, asking for Winsock 2.2, with WSACleanup.
struct SocketLayer {
    SocketLayer() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~SocketLayer() { WSACleanup(); }
};

void* openLibrary(const std::string& path, std::string& error) {
    // Being a function static, it is built once, before the first LoadLibrary, and lives until the
    // process exits.
    static SocketLayer socketLayer;
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* openLibrary(const std::string& path, std::string& error) {
    // RTLD_NOW resolves the plugin's function references here, so a missing one fails the load
    // with a message instead of the first call that needs it. RTLD_LOCAL keeps its symbols from
    // serving libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) error = dlerror();
    return handle;
}
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void closeLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
    std::string error;
    handle_ = openLibrary(path, error);
    if (handle_ == nullptr) throw std::runtime_error("cannot load plugin " + path + ": " + error);
    // The destructor does not run for an object whose constructor throws, so a missing entry point
    // has to close the library here before the exception goes on.
    try {
        Supports = reinterpret_cast<SupportsFn>(symbol("Supports"));
        Load = reinterpret_cast<LoadFn>(symbol("Load"));
        Unload = reinterpret_cast<UnloadFn>(symbol("Unload"));
        AmxLoad = reinterpret_cast<AmxLoadFn>(symbol("AmxLoad"));
        AmxUnload = reinterpret_cast<AmxUnloadFn>(symbol("AmxUnload"));
    } catch (...) {
        closeLibrary(handle_);
        throw;
    }
}

PluginLibrary::~PluginLibrary() {
    closeLibrary(handle_);
}

// Needs handle_ already set. Throwing instead of returning null means a constructed PluginLibrary
// has all five entry points filled.
void* PluginLibrary::symbol(const char* name) {
    void* found = findSymbol(handle_, name);
    if (found == nullptr) {
        throw std::runtime_error(path_ + " is not a plugin: it has no entry point " + name);
    }
    return found;
}

}  // namespace host
