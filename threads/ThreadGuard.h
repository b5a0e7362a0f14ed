// runGuarded: the outermost frame of a thread function. No exception leaves
// a thread: any exception ends the thread with exit code 1. The one
// exception is the unwinding by which glibc ends a thread by force: it must
// go on, or the process aborts.
#pragma once

#include <cstdint>

#if !defined(_WIN32)
#include <cxxabi.h>
#endif

template <typename Body>
std::uint32_t runGuarded(Body&& body) {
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
