// BenchSupport: what the micro benchmarks and the end-to-end program share:
// the natives as the plugin registers them, a native call with its
// arguments laid out once in script memory, CPU clocks, the result rows of
// the summary table, and the silencing of the plugin's stdout traces.
// Threads: everything here runs on the script thread, except the clocks,
// which any thread may read.
#pragma once

#include "host/Script.h"
#include "plugin/amx.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Puts a copy of the call table of a Load data array in its place, with
// amx_Register replaced by one that remembers every native the plugin
// registers and then hands the list on to the host. Call it before Load.
void tapNativeRegistration(void** data);
// A native the plugin registered through AmxLoad; null if none by that name.
AMX_NATIVE registeredNative(const std::string& name);

// One native call with fixed arguments, laid out once in free script
// memory (between the heap and the stack, which the benchmarks leave
// untouched; every call made for one script gets its own part of it) as
// compiled script code passes them: numbers by value,
// strings and arrays by address. Running it calls the native alone, with
// none of the stand-in host's per-call argument handling in the measure.
class NativeCall {
public:
    NativeCall(host::Script& script, const std::string& native);

    NativeCall& number(cell value);
    NativeCall& string(const std::string& text);
    NativeCall& array(std::size_t cells);

    cell operator()();
    // The text of the n-th array argument after the last call.
    std::string arrayText(std::size_t n) const;

private:
    cell place(const std::vector<cell>& cells);

    host::Script& script_;
    AMX_NATIVE native_;
    std::vector<cell> args_;
    std::vector<cell> arrays_;  // the addresses of the array arguments
    const cell* params_ = nullptr;
};

// CPU time in nanoseconds: of the calling thread, and of the whole process
// (getrusage: user plus system time of every thread).
std::int64_t threadCpuNs();
std::int64_t processCpuNs();
std::int64_t wallNs();  // a steady clock
// The process's peak resident memory, KiB (getrusage ru_maxrss).
long peakRssKiB();

// One row of the summary table, written to stderr as
// "ROW|figure|value|unit|goal|met" for bench/run.sh to collect. goal and
// met may be "-"; met is "yes" or "no".
void row(const std::string& figure, const std::string& value, const std::string& unit,
         const std::string& goal = "-", const std::string& met = "-");
std::string fixed(double value, int decimals);
std::string met(bool ok);

// Sends standard output to /dev/null: the plugin writes its developer
// traces there, as to a server console redirected to a file. stdio then
// buffers it fully, as it does for any file. Says so on stderr.
void silenceStdout(const char* program);

}  // namespace bench
