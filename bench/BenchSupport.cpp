#include "BenchSupport.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

namespace bench {

namespace {

using RegisterFn = int (*)(AMX* amx, const AMX_NATIVE_INFO* list, int number);

void* tappedTable[kAmxOpCount];
RegisterFn hostRegister = nullptr;
std::map<std::string, AMX_NATIVE> natives;
// Per script, the next free byte of the argument area that starts in the
// middle of its memory; the area ends at seven eighths of it.
std::map<const host::Script*, cell> argumentAreaCursor;

int registerAndRemember(AMX* amx, const AMX_NATIVE_INFO* list, int number) {
    for (int i = 0; number < 0 || i < number; ++i) {
        if (list[i].name == nullptr && list[i].func == nullptr) break;
        natives[list[i].name] = list[i].func;
    }
    return hostRegister(amx, list, number);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(2);
}

std::int64_t nanos(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t nanos(const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_usec) * 1000;
}

}  // namespace

void tapNativeRegistration(void** data) {
    void** table = static_cast<void**>(data[kDataAmxExports]);
    if (table == nullptr) fail("the Load data array has no call table");
    if (table != tappedTable) {
        for (int i = 0; i < kAmxOpCount; ++i) tappedTable[i] = table[i];
        hostRegister = reinterpret_cast<RegisterFn>(table[kAmxRegister]);
    }
    tappedTable[kAmxRegister] = reinterpret_cast<void*>(&registerAndRemember);
    data[kDataAmxExports] = tappedTable;
}

AMX_NATIVE registeredNative(const std::string& name) {
    const auto found = natives.find(name);
    return found == natives.end() ? nullptr : found->second;
}

NativeCall::NativeCall(host::Script& script, const std::string& native)
    : script_(script), native_(registeredNative(native)) {
    if (native_ == nullptr) fail("the plugin registered no native " + native);
}

cell NativeCall::place(const std::vector<cell>& cells) {
    cell& next = argumentAreaCursor.emplace(&script_, script_.memoryBytes() / 2 / 4 * 4).first->second;
    const cell address = next;
    next += static_cast<cell>((cells.size() + 2) * sizeof(cell));  // two spare cells between arguments
    if (next > script_.memoryBytes() / 8 * 7) fail("the argument area of the script is full");
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cell* physical = nullptr;
        if (script_.getAddr(address + static_cast<cell>(i * sizeof(cell)), &physical) != kAmxErrNone) {
            fail("argument area outside script memory");
        }
        *physical = cells[i];
    }
    params_ = nullptr;
    return address;
}

NativeCall& NativeCall::number(cell value) {
    args_.push_back(value);
    params_ = nullptr;
    return *this;
}

NativeCall& NativeCall::string(const std::string& text) {
    std::vector<cell> cells;
    for (unsigned char c : text) cells.push_back(c);
    cells.push_back(0);
    args_.push_back(place(cells));
    return *this;
}

NativeCall& NativeCall::array(std::size_t cells) {
    const cell address = place(std::vector<cell>(cells, 0));
    arrays_.push_back(address);
    args_.push_back(address);
    return *this;
}

cell NativeCall::operator()() {
    if (params_ == nullptr) {
        std::vector<cell> params{static_cast<cell>(args_.size() * sizeof(cell))};
        params.insert(params.end(), args_.begin(), args_.end());
        cell* physical = nullptr;
        script_.getAddr(place(params), &physical);
        params_ = physical;
    }
    return native_(script_.amx(), params_);
}

std::string NativeCall::arrayText(std::size_t n) const {
    return script_.text(arrays_.at(n));
}

std::int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return nanos(t);
}

std::int64_t processCpuNs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return nanos(usage.ru_utime) + nanos(usage.ru_stime);
}

std::int64_t wallNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return nanos(t);
}

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void row(const std::string& figure, const std::string& value, const std::string& unit, const std::string& goal,
         const std::string& met) {
    std::fprintf(stderr, "ROW|%s|%s|%s|%s|%s\n", figure.c_str(), value.c_str(), unit.c_str(), goal.c_str(),
                 met.c_str());
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string met(bool ok) { return ok ? "yes" : "no"; }

void silenceStdout(const char* program) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot send stdout to /dev/null");
    std::fprintf(stderr,
                 "%s: the plugin's stdout traces go to /dev/null (fully buffered by stdio), as a server "
                 "console redirected to a file\n",
                 program);
}

}  // namespace bench
