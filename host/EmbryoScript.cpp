/*
 * Loads a compiled script into libembryo and runs it, while plugin code works on it through
 * engine-style calls. The constructor loads the program, natives are bound next, and start()
 * pushes the virtual machine and measures its memory; cells can be reached and heap space allotted
 * only after that. Arguments gather in pushed_ until run() hands them over. A script calling a
 * plugin native comes back through a trampoline, the program's data pointer and
 * callPluginNative(). The trampoline slots are shared by all scripts without a lock, while the set
 * of live scripts has a mutex.
 */
#include "EmbryoScript.h"

#include "EngineTable.h"
#include "Script.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace host {

static_assert(std::is_same<Embryo_Cell, cell>::value, "the interpreter's cell is the engine's 32-bit cell");

namespace {

constexpr int kErrMemory = EMBRYO_ERROR_MEMORY;  // 16: the heap is full
constexpr int kErrCallback = EMBRYO_ERROR_CALLBACK;

std::mutex liveScriptsLock;
std::set<EmbryoScript*> liveScripts;  // guarded by liveScriptsLock

// The plugin's natives, each behind a trampoline of the interpreter's form:
// the interpreter gives a native its program, the plugin wants its AMX.
// Bound once per function, on the script thread.
constexpr int kMaxBoundNatives = 64;
struct BoundNative {
    AMX_NATIVE func;
    const char* name;  // the plugin's own text, valid while it is loaded
};
// Slot i belongs to trampolines[i]. Slots fill from the front and are not given back, so a
// trampoline already handed to an interpreter keeps its meaning.
BoundNative boundNatives[kMaxBoundNatives] = {};
int boundCount = 0;

template <int I>
Embryo_Cell callBound(Embryo_Program* program, Embryo_Cell* params) {
    return EmbryoScript::of(program)->callPluginNative(boundNatives[I].name, boundNatives[I].func, params);
}

template <int... I>
constexpr std::array<EmbryoNative, sizeof...(I)> makeTrampolines(std::integer_sequence<int, I...>) {
    return {{&callBound<I>...}};
}

const std::array<EmbryoNative, kMaxBoundNatives> trampolines =
    makeTrampolines(std::make_integer_sequence<int, kMaxBoundNatives>{});

// The trampoline of func, bound now if it is new; null when all are taken.
EmbryoNative trampolineFor(const AMX_NATIVE_INFO& native) {
    // Matching is by function alone: a second script registering the same list takes no new slots,
    // and a function listed under two names is reported under the first.
    for (int i = 0; i < boundCount; ++i) {
        if (boundNatives[i].func == native.func) return trampolines[static_cast<std::size_t>(i)];
    }
    if (boundCount == kMaxBoundNatives) return nullptr;
    boundNatives[boundCount] = BoundNative{native.func, native.name};
    return trampolines[static_cast<std::size_t>(boundCount++)];
}

using Table = EngineTable<EmbryoScript, &EmbryoScript::owning>;

// amx_SetString: unpacked, and refused when the cells do not fit.
int opSetString(cell* dest, const char* source, int pack, int wide, std::size_t size) {
    if (pack != 0 || wide != 0) {
        std::fprintf(stderr, "velkirc-host: amx_SetString asked for a packed or wide string\n");
        std::abort();
    }
    EmbryoScript* owner = EmbryoScript::owning(dest);
    // The whole destination size must fit, not just the text: size 32 with 10 cells left is
    // refused even for "hi". A pointer into no live script has no owner to record a fault on.
    if (owner == nullptr || size > owner->cellsFrom(dest)) {
        if (owner) owner->fault("amx_SetString of " + std::to_string(size) + " cells past the end of memory");
        return kAmxErrMemAccess;
    }
    std::size_t n = 0;
    // One cell is kept for the terminator: size 4 with "hello" stores h, e, l and 0. The unsigned
    // cast keeps byte 0xE9 as 233 where a signed char would give -23.
    for (; n + 1 < size && source[n] != '\0'; ++n) dest[n] = static_cast<unsigned char>(source[n]);
    if (size > 0) dest[n] = 0;
    return kAmxErrNone;
}

bool readable(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

}  // namespace

void** EmbryoScript::callTable() {
    static void* table[kAmxOpCount];
    static const bool filled = [] {
        Table::fill(table);
        // Set after fill(), so that this handler is the one that stays in the entry.
        table[kAmxSetString] = reinterpret_cast<void*>(&opSetString);
        return true;
    }();
    (void)filled;
    return table;
}

// The file is probed before embryo_init(), so that throw has nothing to undo. A failed load must
// shut down by hand, because no destructor runs when a constructor throws. Joining liveScripts
// comes last, so the set never holds a half-built script.
EmbryoScript::EmbryoScript(const std::string& path) : amx_(new tagAMX{nullptr}) {
    if (!readable(path)) throw std::runtime_error("cannot read the compiled script " + path);
    embryo_init();
    program_ = embryo_program_load(path.c_str());
    if (program_ == nullptr) {
        embryo_shutdown();
        throw std::runtime_error(path + " is no compiled script the interpreter can load");
    }
    embryo_program_data_set(program_, this);
    std::lock_guard<std::mutex> hold(liveScriptsLock);
    liveScripts.insert(this);
}

// Leaves the set first, so that no lookup finds a script whose memory is going away. The machine
// is popped only if start() pushed it.
EmbryoScript::~EmbryoScript() {
    {
        std::lock_guard<std::mutex> hold(liveScriptsLock);
        liveScripts.erase(this);
    }
    if (started_) embryo_program_vm_pop(program_);
    embryo_program_free(program_);
    embryo_shutdown();
}

// Matches by the AMX's address. The lock covers the search only, not the lifetime of the script
// returned.
EmbryoScript* EmbryoScript::of(AMX* amx) {
    std::lock_guard<std::mutex> hold(liveScriptsLock);
    for (EmbryoScript* script : liveScripts) {
        if (script->amx() == amx) return script;
    }
    return nullptr;
}

EmbryoScript* EmbryoScript::of(Embryo_Program* program) {
    return static_cast<EmbryoScript*>(embryo_program_data_get(program));
}

// A script not yet started has no memory and never matches. cellsFrom() runs under the lock, so it
// must not take it itself.
EmbryoScript* EmbryoScript::owning(const cell* p) {
    std::lock_guard<std::mutex> hold(liveScriptsLock);
    for (EmbryoScript* script : liveScripts) {
        if (script->cellsFrom(p) > 0) return script;
    }
    return nullptr;
}

std::size_t EmbryoScript::cellsFrom(const cell* p) const {
    if (memory_ == nullptr) return 0;
    const cell* end = memory_ + memoryCells_;
    return (p >= memory_ && p < end) ? static_cast<std::size_t>(end - p) : 0;
}

void EmbryoScript::addNative(const char* name, EmbryoNative native) {
    if (started_) {
        fault(std::string("native bound after the machine started: ") + name);
        return;
    }
    embryo_program_native_call_add(program_, name, native);
}

// A negative number means the list ends at an entry with neither name nor function; such an entry
// also ends a counted list early. Natives bound before a failure stay bound.
int EmbryoScript::registerNatives(const AMX_NATIVE_INFO* list, int number) {
    for (int i = 0; number < 0 || i < number; ++i) {
        if (list[i].name == nullptr && list[i].func == nullptr) break;
        const EmbryoNative trampoline = trampolineFor(list[i]);
        if (trampoline == nullptr) {
            fault(std::string("no trampoline left for native ") + list[i].name);
            return kErrMemory;
        }
        addNative(list[i].name, trampoline);
    }
    return kAmxErrNone;
}

void EmbryoScript::start() {
    if (started_) return;
    embryo_program_vm_push(program_);
    started_ = true;
    memory_ = embryo_data_address_get(program_, 0);
    // The interpreter's memory is one range from address 0 to the top of
    // its stack: find its last cell.
    cell valid = 0;
    // Bisects bytes, keeping valid inside the memory and taking invalid as outside it. With 4000
    // bytes valid ends at 3999, and 3999 / 4 + 1 gives 1000 cells.
    cell invalid = 1 << 30;
    while (invalid - valid > 1) {
        const cell middle = valid + (invalid - valid) / 2;
        (embryo_data_address_get(program_, middle) ? valid : invalid) = middle;
    }
    memoryCells_ = memory_ ? static_cast<std::size_t>(valid) / sizeof(cell) + 1 : 0;
    heapBottom_ = heapTop();
}

// Pushing zero cells returns the current top without moving it.
cell EmbryoScript::heapTop() { return embryo_data_heap_push(program_, 0); }

RunResult EmbryoScript::runMain() { return run(EMBRYO_FUNCTION_MAIN, "main"); }

RunResult EmbryoScript::runPublic(const std::string& name) {
    const Embryo_Function function = embryo_program_function_find(program_, name.c_str());
    if (function == EMBRYO_FUNCTION_NONE) return RunResult{};
    return run(function, name);
}

RunResult EmbryoScript::run(Embryo_Function function, const std::string& name) {
    RunResult result;
    result.found = true;
    // Emptied before the run, so that arguments pushed by a native during it gather for a nested
    // call. Cells pushed as 1, 2, 3 are handed over as 3, 2, 1.
    const std::vector<cell> arguments = std::move(pushed_);  // the last pushed is the first argument
    pushed_.clear();
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) embryo_parameter_cell_push(program_, *it);
    // Cleared so that an error read afterwards, here or in exec(), belongs to this run.
    embryo_program_error_set(program_, EMBRYO_ERROR_NONE);
    const Embryo_Status status = embryo_program_run(program_, function);
    if (status == EMBRYO_PROGRAM_OK) {
        result.ok = true;
        result.value = embryo_program_return_value_get(program_);
        return result;
    }
    const Embryo_Error error = embryo_program_error_get(program_);
    result.error = status == EMBRYO_PROGRAM_FAIL ? std::string(embryo_error_string_get(error))
                                                 : "stopped early (status " + std::to_string(status) + ")";
    if (error == kErrCallback) result.error += " (a native the script declares is not bound)";
    fault(name + " failed: " + result.error);
    return result;
}

// The difference is in bytes: a top going from 400 to 412 is reported as 3 cells. The native's
// result is returned either way.
cell EmbryoScript::callPluginNative(const char* name, AMX_NATIVE native, const cell* params) {
    const cell before = heapTop();
    const cell result = native(amx(), params);
    const cell after = heapTop();
    if (after != before) {
        fault(std::string(name) + " left " + std::to_string((after - before) / static_cast<cell>(sizeof(cell))) +
              " heap cells it never released");
    }
    return result;
}

std::string EmbryoScript::text(cell address) {
    const cell* p = cellAt(address);
    if (p == nullptr) return "";
    const std::size_t available = cellsFrom(p);
    std::string out(scriptTextLength(p, available), '\0');
    if (!out.empty()) scriptTextCopy(&out[0], p, available, out.size() + 1);
    return out;
}

// Negative addresses are refused before the cast would turn them into huge ones. With 1000 cells,
// 3996 is the last address accepted.
cell* EmbryoScript::cellAt(cell address) {
    if (!started_ || address < 0 || address % static_cast<cell>(sizeof(cell)) != 0) return nullptr;
    if (static_cast<std::size_t>(address) / sizeof(cell) >= memoryCells_) return nullptr;
    return embryo_data_address_get(program_, address);
}

int EmbryoScript::getAddr(cell address, cell** physical) {
    cell* p = cellAt(address);
    if (p == nullptr) return kAmxErrMemAccess;
    *physical = p;
    return kAmxErrNone;
}

int EmbryoScript::findPublic(const char* name, int* index) {
    const Embryo_Function function = embryo_program_function_find(program_, name);
    if (function == EMBRYO_FUNCTION_NONE) return kAmxErrNotFound;
    // Remembered because exec() receives only the index, yet its fault should carry the name.
    publicNames_[function] = name;
    *index = function;
    return kAmxErrNone;
}

int EmbryoScript::push(cell value) {
    pushed_.push_back(value);
    return kAmxErrNone;
}

int EmbryoScript::allot(int cells, cell* address, cell** physical) {
    if (!started_ || cells < 0) return kErrMemory;
    const cell at = embryo_data_heap_push(program_, cells);
    if (at == EMBRYO_CELL_NONE) return kErrMemory;
    if (address) *address = at;
    if (physical) *physical = embryo_data_address_get(program_, at);
    return kAmxErrNone;
}

// Takes one cell per character plus a zero: "abc" uses 4. The script address is queued, not the
// host pointer, and the cells stay taken until release().
int EmbryoScript::pushString(cell* address, cell** physical, const char* text) {
    const std::size_t length = std::strlen(text);
    cell at = 0;
    cell* cells = nullptr;
    const int error = allot(static_cast<int>(length + 1), &at, &cells);
    if (error != kAmxErrNone) {
        fault("the heap is full: a string of " + std::to_string(length) + " characters was not pushed");
        return error;
    }
    for (std::size_t i = 0; i < length; ++i) cells[i] = static_cast<unsigned char>(text[i]);
    cells[length] = 0;
    if (address) *address = at;
    if (physical) *physical = cells;
    pushed_.push_back(at);
    return kAmxErrNone;
}

int EmbryoScript::exec(cell* retval, int index) {
    const auto name = publicNames_.find(index);
    const RunResult result = run(index, name != publicNames_.end() ? name->second : "public " + std::to_string(index));
    if (!result.ok) {
        const int error = embryo_program_error_get(program_);
        // A run that stopped without an error code still must not return 0, which the caller would
        // read as success.
        return error != EMBRYO_ERROR_NONE ? error : EMBRYO_ERROR_SLEEP;  // it stopped early
    }
    if (retval) *retval = result.value;
    return kAmxErrNone;
}

int EmbryoScript::release(cell address) {
    // heapBottom_ is the top seen at start(); lowering the heap past it would let later allotments
    // overwrite the script's own data.
    if (address < heapBottom_) {
        fault("release of an address below the heap: " + std::to_string(address));
        return kAmxErrMemAccess;
    }
    embryo_data_heap_pop(program_, address);
    return kAmxErrNone;
}

}  // namespace host
