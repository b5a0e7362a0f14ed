/*
 * Models one script's memory and the engine operations on it. Addresses are byte offsets into
 * memory_, while natives and the plugin also get physical pointers into it, which stay valid
 * because the vector is never resized. Calls run both ways: call() lays arguments on the stack and
 * runs a registered native, and push() or pushString() followed by exec() runs a public. Both move
 * the same stk_, and exec() takes its arguments from pushed_. Broken memory rules are collected in
 * faults_ rather than thrown.
 */
#include "Script.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace host {

namespace {

constexpr cell kDataBytes = Script::kDataBytes;
constexpr int kCanaryCells = 2;                  // on each side of every array argument

std::mutex liveScriptsLock;
// Lets scriptOwning() find a script from a bare cell pointer, for the operations that receive no
// AMX.
std::set<Script*> liveScripts;

}  // namespace

Arg num(cell value) {
    Arg arg;
    arg.number = value;
    return arg;
}

Arg str(const std::string& text) {
    Arg arg;
    arg.kind = Arg::Kind::String;
    arg.text = text;
    return arg;
}

Arg array(std::size_t cells, cell fill) {
    Arg arg;
    arg.kind = Arg::Kind::Array;
    arg.cells.assign(cells, fill);
    return arg;
}

// Throws std::out_of_range for an index past the Array arguments; Number and String arguments are
// not counted.
std::string NativeResult::text(std::size_t arrayIndex) const {
    std::string out;
    for (cell c : arrays.at(arrayIndex)) {
        if (c == 0) return out;
        out += static_cast<char>(c);
    }
    // The marker makes a native that left out the terminator visible in a comparison.
    return out + "<no terminating 0>";
}

// With the default 262144 cells of 4 bytes, the heap top starts at 4096 and the stack top at
// 1048576, one past the last cell.
Script::Script(std::size_t cells)
    : amx_(new tagAMX{this}), memory_(cells, 0), hea_(kDataBytes),
      stk_(static_cast<cell>(cells * sizeof(cell))) {
    std::lock_guard<std::mutex> hold(liveScriptsLock);
    liveScripts.insert(this);
}

// The script leaves the set before its members are destroyed, so scriptOwning() cannot look into
// freed memory.
Script::~Script() {
    std::lock_guard<std::mutex> hold(liveScriptsLock);
    liveScripts.erase(this);
}

AMX* Script::amx() { return amx_.get(); }

Script* Script::of(AMX* amx) { return amx ? amx->script : nullptr; }

Script* scriptOwning(const cell* p) {
    std::lock_guard<std::mutex> hold(liveScriptsLock);
    for (Script* script : liveScripts) {
        if (script->cellsFrom(p) > 0) return script;
    }
    return nullptr;
}

// The pointer one past the last cell counts as outside and gives 0.
std::size_t Script::cellsFrom(const cell* p) const {
    const cell* begin = memory_.data();
    const cell* end = begin + memory_.size();
    return (p >= begin && p < end) ? static_cast<std::size_t>(end - p) : 0;
}

void Script::requireNatives(std::vector<std::string> names) { required_ = std::move(names); }

// The names come sorted, as the map keeps them, not in order of registration.
std::vector<std::string> Script::nativeNames() const {
    std::vector<std::string> names;
    for (const auto& entry : natives_) names.push_back(entry.first);
    return names;
}

bool Script::hasNative(const std::string& name) const { return natives_.count(name) != 0; }

void Script::fault(const std::string& what) { faults_.push_back(what); }

int Script::registerNatives(const AMX_NATIVE_INFO* list, int number) {
    // A negative number means the list runs to its entry with null name and function; such an
    // entry also ends a counted list early. A repeated name replaces the earlier function.
    for (int i = 0; number < 0 || i < number; ++i) {
        if (list[i].name == nullptr && list[i].func == nullptr) break;
        natives_[list[i].name] = list[i].func;
    }
    // Looks at everything registered so far, so natives from earlier calls count too. The new
    // registrations stay even when a required one is still absent.
    for (const std::string& name : required_) {
        if (!hasNative(name)) return kAmxErrNotFound;
    }
    return kAmxErrNone;
}

int Script::getAddr(cell address, cell** physical) {
    if (address < 0 || address >= memoryBytes() || address % static_cast<cell>(sizeof(cell)) != 0) {
        return kAmxErrMemAccess;
    }
    *physical = &memory_[static_cast<std::size_t>(address) / sizeof(cell)];
    return kAmxErrNone;
}

// Copies the cells so that the first has the lowest address, which is returned. On a collision the
// stack top is put back, a fault is recorded, nothing is copied and 0 is returned.
cell Script::allocStack(const std::vector<cell>& cells) {
    stk_ -= static_cast<cell>(cells.size() * sizeof(cell));
    if (stk_ <= hea_) {
        fault("stack ran into the heap");
        stk_ += static_cast<cell>(cells.size() * sizeof(cell));
        return 0;
    }
    std::copy(cells.begin(), cells.end(), memory_.begin() + stk_ / static_cast<cell>(sizeof(cell)));
    return stk_;
}

// Lays out each string or array between canaries, then the parameter block below them, runs the
// native, and checks the canaries before dropping the whole frame. An unregistered native is a
// fault and yields the value 0.
NativeResult Script::call(const std::string& native, const std::vector<Arg>& args) {
    NativeResult result;
    const auto found = natives_.find(native);
    if (found == natives_.end()) {
        fault("call of a native that was never registered: " + native);
        return result;
    }
    const cell savedStack = stk_;
    // The first parameter cell holds the size of the arguments in bytes, not their number: three
    // arguments give 12.
    std::vector<cell> params{static_cast<cell>(args.size() * sizeof(cell))};
    std::vector<std::pair<cell, std::size_t>> laidOut;  // address and size of every Array argument
    for (const Arg& arg : args) {
        if (arg.kind == Arg::Kind::Number) {
            params.push_back(arg.number);
            continue;
        }
        std::vector<cell> cells(kCanaryCells, kCanary);
        if (arg.kind == Arg::Kind::String) {
            for (unsigned char c : arg.text) cells.push_back(c);
            cells.push_back(0);
        } else {
            cells.insert(cells.end(), arg.cells.begin(), arg.cells.end());
        }
        cells.insert(cells.end(), kCanaryCells, kCanary);
        const cell start = allocStack(cells);
        // The native gets the address past the leading canaries. An array of 3 cells takes 2 + 3 +
        // 2 = 7, and its parameter is start + 8.
        const cell address = start + kCanaryCells * static_cast<cell>(sizeof(cell));
        params.push_back(address);
        laidOut.emplace_back(start, cells.size());
    }
    const cell paramsAddress = allocStack(params);
    result.value = found->second(amx(), &memory_[static_cast<std::size_t>(paramsAddress) / sizeof(cell)]);

    std::size_t argIndex = 0;
    for (const Arg& arg : args) {
        if (arg.kind == Arg::Kind::Number) continue;
        // argIndex skips numbers, as laidOut does, so after the increment "argument 1" in a fault
        // means the first string or array, not the first argument.
        const auto& [start, size] = laidOut[argIndex++];
        const auto first = memory_.begin() + start / static_cast<cell>(sizeof(cell));
        const bool intact = std::all_of(first, first + kCanaryCells, [](cell c) { return c == kCanary; }) &&
                            std::all_of(first + static_cast<long>(size) - kCanaryCells, first + static_cast<long>(size),
                                        [](cell c) { return c == kCanary; });
        if (!intact) fault(native + " wrote outside argument " + std::to_string(argIndex));
        if (arg.kind == Arg::Kind::Array) {
            result.arrays.emplace_back(first + kCanaryCells, first + static_cast<long>(size) - kCanaryCells);
        } else if (!std::equal(arg.text.begin(), arg.text.end(), first + kCanaryCells,
                               [](char c, cell v) { return static_cast<unsigned char>(c) == v; })) {
            fault(native + " changed the script's string argument " + std::to_string(argIndex));
        }
    }
    // Frees the parameter block and all laid-out arguments at once; the arrays were copied into
    // the result before this.
    stk_ = savedStack;
    return result;
}

cell Script::callValue(const std::string& native, const std::vector<Arg>& args) {
    return call(native, args).value;
}

// Redefining a name keeps its slot, so an index the plugin got from findPublic() still leads to
// that public.
void Script::definePublic(const std::string& name, Public body) {
    const auto at = std::find(publicNames_.begin(), publicNames_.end(), name);
    if (at != publicNames_.end()) {
        publics_[static_cast<std::size_t>(at - publicNames_.begin())] = std::move(body);
        return;
    }
    publicNames_.push_back(name);
    publics_.push_back(std::move(body));
}

void Script::removePublic(const std::string& name) {
    const auto at = std::find(publicNames_.begin(), publicNames_.end(), name);
    // The slot is emptied, not erased, because erasing would shift the indexes of the publics
    // after it.
    if (at != publicNames_.end()) publics_[static_cast<std::size_t>(at - publicNames_.begin())] = nullptr;
}

int Script::findPublic(const char* name, int* index) {
    for (std::size_t i = 0; i < publicNames_.size(); ++i) {
        if (publicNames_[i] == name && publics_[i]) {
            *index = static_cast<int>(i);
            return kAmxErrNone;
        }
    }
    return kAmxErrNotFound;
}

int Script::allot(int cells, cell* address, cell** physical) {
    const cell bytes = static_cast<cell>(cells) * static_cast<cell>(sizeof(cell));
    // At least 64 bytes must remain between heap and stack after the allotment. In a fresh default
    // script that leaves 1048576 - 4096 - 64 = 1044416 bytes, or 261104 cells.
    if (cells < 0 || stk_ - hea_ - bytes < kStackMargin) return kErrMemory;
    if (address) *address = hea_;
    if (physical) *physical = &memory_[static_cast<std::size_t>(hea_) / sizeof(cell)];
    hea_ += bytes;
    return kAmxErrNone;
}

int Script::push(cell value) {
    // Tests the gap before the push: exactly 64 bytes still passes and leaves 60.
    if (hea_ + kStackMargin > stk_) return kErrStack;
    stk_ -= static_cast<cell>(sizeof(cell));
    memory_[static_cast<std::size_t>(stk_) / sizeof(cell)] = value;
    pushed_.push_back(value);
    return kAmxErrNone;
}

// The text goes on the heap and only its address is pushed. exec() pops the address but not the
// text, which stays until release() is called with *address. That output is set before the push,
// so the caller can release the text even if the push fails.
int Script::pushString(cell* address, cell** physical, const char* text) {
    const std::size_t length = std::strlen(text);
    cell at = 0;
    cell* cells = nullptr;
    const int allotted = allot(static_cast<int>(length + 1), &at, &cells);
    if (allotted != kAmxErrNone) return allotted;
    for (std::size_t i = 0; i < length; ++i) cells[i] = static_cast<unsigned char>(text[i]);
    cells[length] = 0;
    if (address) *address = at;
    if (physical) *physical = cells;
    return push(at);
}

// Pushing 1, 2, 3 gives the public the arguments 3, 2, 1.
int Script::exec(cell* retval, int index) {
    const cell argumentBytes = static_cast<cell>(pushed_.size() * sizeof(cell));
    std::vector<cell> args(pushed_.rbegin(), pushed_.rend());  // the last pushed is the first argument
    // Cleared before the public runs, so an exec() nested inside it does not see these arguments
    // again.
    pushed_.clear();
    if (index < 0 || static_cast<std::size_t>(index) >= publics_.size() || !publics_[static_cast<std::size_t>(index)]) {
        // The arguments are popped on failure as well; otherwise their cells would stay taken.
        stk_ += argumentBytes;
        return kAmxErrNotFound;
    }
    const Public body = publics_[static_cast<std::size_t>(index)];  // a public may redefine itself
    const cell value = body(*this, args);
    stk_ += argumentBytes;  // the engine pops the arguments it passed
    if (retval) *retval = value;
    return kAmxErrNone;
}

// The engine checks nothing here: a release below the heap's start moves
// the heap top into the data area, where later heap use overwrites the
// script's variables.
int Script::release(cell address) {
    if (address < kDataBytes) fault("release of an address below the heap: " + std::to_string(address));
    // The heap top only moves down, and everything above the address goes with it: after
    // allotments at 4096 and 4136, release(4096) frees both, and a later release(4136) changes
    // nothing.
    if (hea_ > address) hea_ = address;
    return kAmxErrNone;
}

// Reads one character per cell up to a 0 cell or the end of memory. A misaligned address also
// gives an empty string.
std::string Script::text(cell address) const {
    std::string out;
    if (address < 0 || address >= memoryBytes() || address % static_cast<cell>(sizeof(cell)) != 0) return out;
    for (std::size_t i = static_cast<std::size_t>(address) / sizeof(cell); i < memory_.size() && memory_[i] != 0; ++i) {
        out += static_cast<char>(memory_[i]);
    }
    return out;
}

}  // namespace host
