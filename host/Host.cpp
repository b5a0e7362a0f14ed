/*
 * Drives a plugin library through its entry points and answers the calls it makes back. The
 * constructor puts the log function and the call table into data_, load() hands that array to the
 * plugin, and loadScript() gives it a Script model whose operations the table reaches through
 * EngineTable. Log lines return through a plain function that has no host argument, so they find
 * their Host through activeHost. load() has to come before loadScript(), and scripts go before the
 * plugin, an order the destructor keeps.
 */
#include "Host.h"

#include "EngineTable.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace host {

namespace {

Host* activeHost = nullptr;  // the host whose plugin is loaded

// Formats in two passes: the first only measures, the second writes. The measuring pass uses up
// its va_list, hence the copy. For "%d" with 42 the length is 2, the line gets 2 characters, and
// the second pass is given 3 so that its NUL lands on the string's own terminator. A format error
// records an empty line.
void logFunction(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&line[0], line.size() + 1, format, args);
    va_end(args);
    if (activeHost) activeHost->addLogLine(std::move(line));
}

// amx_SetString into the model's memory; a write past its end is a fault
// of the plugin that ends the process.
int opSetString(cell* dest, const char* source, int, int, std::size_t size) {
    Script* owner = scriptOwning(dest);
    const std::size_t available = owner ? owner->cellsFrom(dest) : 0;
    // The check is on size, not on the text's length, so an oversized size aborts even for a short
    // text. A dest outside script memory has 0 cells available, and any size above 0 aborts.
    if (size > available) {
        std::fprintf(stderr, "stand-in host: amx_SetString of %zu cells with %zu left in script memory\n",
                     size, available);
        std::abort();
    }
    std::size_t n = 0;
    // Size counts the terminator: "hello" with size 4 stores h, e, l and 0. The cast keeps
    // characters above 127 from becoming negative cells.
    for (; n + 1 < size && source[n] != '\0'; ++n) dest[n] = static_cast<unsigned char>(source[n]);
    if (size > 0) dest[n] = 0;
    return kAmxErrNone;
}

// Indexed by call-table entry, so the order must match the kAmx constants; a misplaced name would
// make the abort message blame another operation.
const char* const kOpNames[kAmxOpCount] = {
    "amx_Align16", "amx_Align32", "amx_Align64", "amx_Allot", "amx_Callback", "amx_Cleanup",
    "amx_Clone", "amx_Exec", "amx_FindNative", "amx_FindPublic", "amx_FindPubVar",
    "amx_FindTagId", "amx_Flags", "amx_GetAddr", "amx_GetNative", "amx_GetPublic",
    "amx_GetPubVar", "amx_GetString", "amx_GetTag", "amx_GetUserData", "amx_Init",
    "amx_InitJIT", "amx_MemInfo", "amx_NameLength", "amx_NativeInfo", "amx_NumNatives",
    "amx_NumPublics", "amx_NumPubVars", "amx_NumTags", "amx_Push", "amx_PushArray",
    "amx_PushString", "amx_RaiseError", "amx_Register", "amx_Release", "amx_SetCallback",
    "amx_SetDebugHook", "amx_SetString", "amx_SetUserData", "amx_StrLen", "amx_UTF8Check",
    "amx_UTF8Get", "amx_UTF8Len", "amx_UTF8Put"};

// An operation the plugin must never use: calling it ends the process.
template <int Op>
int unexpectedOperation() {
    std::fprintf(stderr, "stand-in host: the plugin called %s, which it must not use\n", kOpNames[Op]);
    std::abort();
}

template <int... Ops>
void fillUnexpected(void** table, std::integer_sequence<int, Ops...>) {
    ((table[Ops] = reinterpret_cast<void*>(&unexpectedOperation<Ops>)), ...);
}

}  // namespace

void fillWithUnexpected(void** table) { fillUnexpected(table, std::make_integer_sequence<int, kAmxOpCount>{}); }

// Every caller gets the same static table, filled once on first use. amx_SetString is set after
// fill(), which starts by putting stubs in all entries.
void** callTable() {
    static void* table[kAmxOpCount];
    static const bool filled = [] {
        EngineTable<Script, scriptOwning>::fill(table);
        table[kAmxSetString] = reinterpret_cast<void*>(&opSetString);
        return true;
    }();
    (void)filled;
    return table;
}

Host::Host(const std::string& libraryPath) : library_(new PluginLibrary(libraryPath)) {
    data_[kDataLogprintf] = reinterpret_cast<void*>(&logFunction);
    data_[kDataAmxExports] = callTable();
}

// Each unloadScript() erases the script it is given, which ends the loop. activeHost is cleared
// last, so lines logged during AmxUnload and Unload are still recorded.
Host::~Host() {
    while (!scripts_.empty()) unloadScript(*scripts_.back());
    if (loaded_) unload();
    library_.reset();
    if (activeHost == this) activeHost = nullptr;
}

unsigned int Host::supports() { return library_->Supports(); }

bool Host::load() {
    // Set before the call so that lines the plugin logs inside Load reach this host.
    activeHost = this;
    loaded_ = true;
    return library_->Load(data_);
}

void Host::start() {
    supports();
    load();
}

Script& Host::loadScript(std::vector<std::string> requiredNatives, std::size_t cells) {
    scripts_.push_back(std::make_unique<Script>(cells));
    Script& script = *scripts_.back();
    // The list must be in place before AmxLoad, since registerNatives() checks it when the plugin
    // registers. The returned reference survives later loads because the vector holds pointers to
    // the scripts.
    script.requireNatives(std::move(requiredNatives));
    amxLoadResult_ = library_->AmxLoad(script.amx());
    return script;
}

int Host::unloadScript(Script& script) {
    // AmxUnload comes first because erasing the script destroys its AMX; the caller's reference is
    // dead afterwards.
    const int result = library_->AmxUnload(script.amx());
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
        if (it->get() == &script) {
            scripts_.erase(it);
            break;
        }
    }
    return result;
}

int Host::amxLoad(AMX* amx) { return library_->AmxLoad(amx); }

int Host::amxUnload(AMX* amx) { return library_->AmxUnload(amx); }

void Host::unload() {
    library_->Unload();
    loaded_ = false;
}

void Host::addLogLine(std::string line) {
    std::lock_guard<std::mutex> hold(logLock_);
    log_.push_back(std::move(line));
}

std::vector<std::string> Host::log() const {
    std::lock_guard<std::mutex> hold(logLock_);
    return log_;
}

void Host::clearLog() {
    std::lock_guard<std::mutex> hold(logLock_);
    log_.clear();
}

std::string Host::logText() const {
    std::string text;
    for (const std::string& line : log()) text += "  | " + line + "\n";
    return text;
}

}  // namespace host
