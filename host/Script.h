// Script: the stand-in host's model of one script's abstract machine.
// It has its own cell memory (data area, heap growing up, stack growing
// down) and keeps the engine's rules on it: heap and stack stay a margin
// apart, a pushed argument takes a stack cell until the next exec, and a
// release drops the heap top to the released address when that is lower.
// It registers natives by name, lets a caller invoke a native with
// numbers, strings and reference arrays laid into script memory between
// canary cells, and runs publics that the caller defines as C++ functions.
// Threads: the host's script thread only, like a real script.
#pragma once

#include "plugin/amx.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace host {

class Script;

// One argument of a native call.
struct Arg {
    enum class Kind { Number, String, Array };
    Kind kind = Kind::Number;
    cell number = 0;          // Number: the value
    std::string text;         // String: the text, laid out unpacked
    std::vector<cell> cells;  // Array: the initial cells, read back after the call
};
Arg num(cell value);
Arg str(const std::string& text);
Arg array(std::size_t cells, cell fill = 0x7F7F7F7F);

// What a native call gave back: its result and every Array argument's
// cells after the call, in argument order.
struct NativeResult {
    cell value = 0;
    std::vector<std::vector<cell>> arrays;
    std::string text(std::size_t arrayIndex) const;  // an array read as an unpacked string
};

// A public function defined by the caller: it gets the script and its
// arguments (cells; strings arrive as script addresses, see Script::text).
using Public = std::function<cell(Script& script, const std::vector<cell>& args)>;

class Script {
public:
    static constexpr std::size_t kDefaultCells = 256 * 1024;
    static constexpr cell kCanary = static_cast<cell>(0xC0FFEE11);
    static constexpr cell kDataBytes = 1024 * sizeof(cell);       // the data area below the heap
    static constexpr cell kStackMargin = 16 * sizeof(cell);       // the engine's gap between heap and stack
    static constexpr int kErrStack = 3;    // the engine's "stack/heap collision"
    static constexpr int kErrMemory = 16;  // the engine's "out of memory"

    explicit Script(std::size_t cells = kDefaultCells);
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    AMX* amx();
    static Script* of(AMX* amx);

    // Natives the script calls: amx_Register fails with "not found" while
    // one of these has no registration. Empty by default.
    void requireNatives(std::vector<std::string> names);
    std::vector<std::string> nativeNames() const;
    bool hasNative(const std::string& name) const;

    // Calls a registered native as compiled script code would.
    NativeResult call(const std::string& native, const std::vector<Arg>& args);
    cell callValue(const std::string& native, const std::vector<Arg>& args);

    void definePublic(const std::string& name, Public body);
    void removePublic(const std::string& name);

    // The unpacked string at a script address ("" outside the memory).
    std::string text(cell address) const;
    cell heapTop() const { return hea_; }
    cell stackTop() const { return stk_; }
    cell memoryBytes() const { return static_cast<cell>(memory_.size() * sizeof(cell)); }
    // Faults the model saw: canaries overwritten, writes outside memory,
    // a stack that ran into the heap, a release below the heap's start.
    // Tests expect it empty.
    const std::vector<std::string>& faults() const { return faults_; }

    // The engine operations of the call table.
    int registerNatives(const AMX_NATIVE_INFO* list, int number);
    int getAddr(cell address, cell** physical);
    int findPublic(const char* name, int* index);
    int allot(int cells, cell* address, cell** physical);
    int push(cell value);
    int pushString(cell* address, cell** physical, const char* text);
    int exec(cell* retval, int index);
    int release(cell address);
    // The cells from p to the end of this script's memory, 0 when p is not in it.
    std::size_t cellsFrom(const cell* p) const;

private:
    cell allocStack(const std::vector<cell>& cells);
    void fault(const std::string& what);

    std::unique_ptr<tagAMX> amx_;
    std::vector<cell> memory_;
    cell hea_;  // heap top, bytes from the start of memory
    cell stk_;  // stack top, bytes; the stack grows down from the end
    std::map<std::string, AMX_NATIVE> natives_;
    std::vector<std::string> required_;
    std::vector<std::string> publicNames_;
    std::vector<Public> publics_;
    std::vector<cell> pushed_;  // arguments pushed for the next exec, in push order; each holds a stack cell
    std::vector<std::string> faults_;
};

// The script that owns a physical cell pointer, or null.
Script* scriptOwning(const cell* p);

}  // namespace host

struct tagAMX {
    host::Script* script;
};
