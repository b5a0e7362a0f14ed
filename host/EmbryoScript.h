// EmbryoScript: one compiled script (.amx) run by the Embryo interpreter
// (libembryo), offered to the plugin as an AMX behind a 44-entry call
// table of its own. This is real bytecode in a real machine, beside the
// model of host/Script.h.
//
// What the call table does (callTable(); the entries shared with the
// model are built by host/EngineTable.h):
//   amx_Register    binds each listed native to the interpreter, through a
//                   trampoline that hands the plugin's function this
//                   script's AMX. Only before start(): the interpreter
//                   resolves a script's natives when its machine starts.
//                   Always 0: the interpreter cannot tell which natives of
//                   the script are still unbound; calling one fails that run
//                   with error 9 (a fault, see faults()).
//   amx_GetAddr     an aligned address inside the script's memory, else
//                   error 5 (the interpreter itself would take an unaligned
//                   one).
//   amx_StrLen,     the string at a pointer into the memory of a live
//   amx_GetString   script, packed or unpacked, never read past that
//                   memory (host/ScriptText.h).
//   amx_SetString   unpacked only (pack and wide flags 0, as the plugin
//                   passes them), refused with error 5 when size cells do
//                   not fit in the memory left.
//   amx_FindPublic  the interpreter's function index, error 19 when none.
//   amx_Push        kept until amx_Exec, which hands them to the
//                   interpreter in reverse: the interpreter takes its
//                   parameters first argument first, the engine's stack
//                   last argument first (the plugin pushes the slot last).
//   amx_PushString  the text copied unpacked onto the heap at once, so that
//   amx_Allot       its address is known before amx_Exec (pack and wide
//                   flags are not looked at: the plugin passes 0); error 16
//                   when the heap is full (nothing is then pushed).
//   amx_Exec        runs the public with the pushed cells; a failed run is
//                   recorded in faults() and returns the interpreter's
//                   error code (numbered as the engine's).
// A native of the plugin must leave the heap as it found it (the strings
// it pushed for a callback released): one that does not is a fault, which
// the interpreter would hide, as it lowers the heap to where it stood when
// a run began, at that run's end.
//   amx_Release     lowers the heap top to the address (never raises it),
//                   error 5 below the heap's bottom.
//   every other entry aborts the process naming itself, as the model's.
//
// Threads: the script thread only, like a real script. The set of live
// scripts (for the entries that get only a cell pointer) has its own lock.
#pragma once

#include "plugin/amx.h"

#include <Embryo.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

// A native of the interpreter's own form: the program and its argument
// cells, params[0] the byte count as for the engine.
using EmbryoNative = Embryo_Cell (*)(Embryo_Program* program, Embryo_Cell* params);

// What a run of a public gave.
struct RunResult {
    bool found = false;  // the script has that public
    bool ok = false;     // it ran to its end
    cell value = 0;      // its return value, when ok
    std::string error;   // why not, when found and not ok
};

class EmbryoScript {
public:
    // Loads the compiled script; throws std::runtime_error naming the file.
    explicit EmbryoScript(const std::string& path);
    ~EmbryoScript();
    EmbryoScript(const EmbryoScript&) = delete;
    EmbryoScript& operator=(const EmbryoScript&) = delete;

    static void** callTable();
    AMX* amx() { return amx_.get(); }
    static EmbryoScript* of(AMX* amx);
    static EmbryoScript* of(Embryo_Program* program);
    // The script whose memory holds p, or null.
    static EmbryoScript* owning(const cell* p);

    // Natives of the host's own (printing, timers), before start() only.
    void addNative(const char* name, EmbryoNative native);
    // Starts the machine: gives the script its memory. Natives can no
    // longer be bound after this.
    void start();

    RunResult runMain();
    RunResult runPublic(const std::string& name);

    // The string at a script address ("" outside the memory) and the cell
    // at one (null outside, or unaligned).
    std::string text(cell address);
    cell* cellAt(cell address);
    // The cells from p to the end of this script's memory, 0 when p is not in it.
    std::size_t cellsFrom(const cell* p) const;
    // Failed runs and refused operations, in order. Tests expect it empty.
    const std::vector<std::string>& faults() const { return faults_; }

    // Host data for the natives added with addNative.
    void setHostData(void* data) { hostData_ = data; }
    void* hostData() const { return hostData_; }

    // The call-table entries.
    int registerNatives(const AMX_NATIVE_INFO* list, int number);
    int getAddr(cell address, cell** physical);
    int findPublic(const char* name, int* index);
    int push(cell value);
    int allot(int cells, cell* address, cell** physical);
    int pushString(cell* address, cell** physical, const char* text);
    int exec(cell* retval, int index);
    int release(cell address);
    void fault(const std::string& what) { faults_.push_back(what); }
    // Runs a native of the plugin for the interpreter, heap checked.
    cell callPluginNative(const char* name, AMX_NATIVE native, const cell* params);

private:
    RunResult run(Embryo_Function function, const std::string& name);
    cell heapTop();

    std::unique_ptr<tagAMX> amx_;
    Embryo_Program* program_ = nullptr;
    bool started_ = false;
    const cell* memory_ = nullptr;  // the machine's memory, once started
    std::size_t memoryCells_ = 0;
    cell heapBottom_ = 0;
    std::vector<cell> pushed_;  // pushed for the next amx_Exec, in push order
    std::unordered_map<int, std::string> publicNames_;  // index -> name, for fault messages
    std::vector<std::string> faults_;
    void* hostData_ = nullptr;
};

}  // namespace host
