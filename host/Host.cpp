#include "Host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace host {

namespace {

Host* activeHost = nullptr;  // the host whose plugin is loaded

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

Script& scriptFor(AMX* amx) {
    Script* script = Script::of(amx);
    if (script == nullptr) {
        std::fprintf(stderr, "stand-in host: an engine operation got a null script\n");
        std::abort();
    }
    return *script;
}

// The eleven operations the plugin uses.
int opRegister(AMX* amx, const AMX_NATIVE_INFO* list, int number) {
    return scriptFor(amx).registerNatives(list, number);
}
int opGetAddr(AMX* amx, cell address, cell** physical) { return scriptFor(amx).getAddr(address, physical); }
int opStrLen(const cell* text, int* length) {
    Script* owner = scriptOwning(text);
    const std::size_t available = owner ? owner->cellsFrom(text) : 0;
    std::size_t n = 0;
    while (n < available && text[n] != 0) ++n;
    *length = static_cast<int>(n);
    return kAmxErrNone;
}
int opGetString(char* dest, const cell* source, int, std::size_t size) {
    if (size == 0) return kAmxErrNone;
    Script* owner = scriptOwning(source);
    const std::size_t available = owner ? owner->cellsFrom(source) : 0;
    std::size_t n = 0;
    while (n + 1 < size && n < available && source[n] != 0) {
        dest[n] = static_cast<char>(source[n]);
        ++n;
    }
    dest[n] = '\0';
    return kAmxErrNone;
}
int opSetString(cell* dest, const char* source, int, int, std::size_t size) {
    Script* owner = scriptOwning(dest);
    const std::size_t available = owner ? owner->cellsFrom(dest) : 0;
    if (size > available) {
        std::fprintf(stderr, "stand-in host: amx_SetString of %zu cells with %zu left in script memory\n",
                     size, available);
        std::abort();
    }
    std::size_t n = 0;
    for (; n + 1 < size && source[n] != '\0'; ++n) dest[n] = static_cast<unsigned char>(source[n]);
    if (size > 0) dest[n] = 0;
    return kAmxErrNone;
}
int opFindPublic(AMX* amx, const char* name, int* index) { return scriptFor(amx).findPublic(name, index); }
int opAllot(AMX* amx, int cells, cell* address, cell** physical) {
    return scriptFor(amx).allot(cells, address, physical);
}
int opPush(AMX* amx, cell value) { return scriptFor(amx).push(value); }
int opPushString(AMX* amx, cell* address, cell** physical, const char* text, int, int) {
    return scriptFor(amx).pushString(address, physical, text);
}
int opExec(AMX* amx, cell* retval, int index) { return scriptFor(amx).exec(retval, index); }
int opRelease(AMX* amx, cell address) { return scriptFor(amx).release(address); }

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

void** callTable() {
    static void* table[kAmxOpCount];
    static const bool filled = [] {
        fillUnexpected(table, std::make_integer_sequence<int, kAmxOpCount>{});
        table[kAmxRegister] = reinterpret_cast<void*>(&opRegister);
        table[kAmxGetAddr] = reinterpret_cast<void*>(&opGetAddr);
        table[kAmxStrLen] = reinterpret_cast<void*>(&opStrLen);
        table[kAmxGetString] = reinterpret_cast<void*>(&opGetString);
        table[kAmxSetString] = reinterpret_cast<void*>(&opSetString);
        table[kAmxFindPublic] = reinterpret_cast<void*>(&opFindPublic);
        table[kAmxAllot] = reinterpret_cast<void*>(&opAllot);
        table[kAmxPush] = reinterpret_cast<void*>(&opPush);
        table[kAmxPushString] = reinterpret_cast<void*>(&opPushString);
        table[kAmxExec] = reinterpret_cast<void*>(&opExec);
        table[kAmxRelease] = reinterpret_cast<void*>(&opRelease);
        return true;
    }();
    (void)filled;
    return table;
}

Host::Host(const std::string& libraryPath) : library_(new PluginLibrary(libraryPath)) {
    data_[kDataLogprintf] = reinterpret_cast<void*>(&logFunction);
    data_[kDataAmxExports] = callTable();
}

Host::~Host() {
    while (!scripts_.empty()) unloadScript(*scripts_.back());
    if (loaded_) unload();
    library_.reset();
    if (activeHost == this) activeHost = nullptr;
}

unsigned int Host::supports() { return library_->Supports(); }

bool Host::load() {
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
    script.requireNatives(std::move(requiredNatives));
    amxLoadResult_ = library_->AmxLoad(script.amx());
    return script;
}

int Host::unloadScript(Script& script) {
    const int result = library_->AmxUnload(script.amx());
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
        if (it->get() == &script) {
            scripts_.erase(it);
            break;
        }
    }
    return result;
}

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
