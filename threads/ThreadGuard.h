// runGuarded: the outermost frame of a thread function. No exception leaves
// a thread: any exception ends the thread with exit code 1. The one
// exception is the unwinding by which glibc ends a thread by force: it must
// go on, or the process aborts.
#pragma once

#include <cstdint>

#if !defined(_WIN32)
#include <cxxabi.h>
#endif

// A forced unwind carries no C++ exception object, so its handler binds the
// reference to null; that is how the runtime hands it over, and UBSan's
// null check must not stop it.
#if !defined(_WIN32)
#define VELKIRC_FORCED_UNWIND_SAFE __attribute__((no_sanitize("null")))
#else
#define VELKIRC_FORCED_UNWIND_SAFE
#endif

// A frame that is live while a forced end may strike (it waits inside a
// ThreadWaitPoint): the forced unwinding leaves AddressSanitizer's redzones
// of such frames behind, and its own check then trips over them.
#if !defined(_WIN32)
#define VELKIRC_FORCED_STOP_FRAME __attribute__((no_sanitize("address")))
#else
#define VELKIRC_FORCED_STOP_FRAME
#endif

template <typename Body>
VELKIRC_FORCED_UNWIND_SAFE std::uint32_t runGuarded(Body&& body) {
    try {
        return body();
#if !defined(_WIN32)
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (...) {
        return 1;
    }
}
