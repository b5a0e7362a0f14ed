// ThreadSafety: the lock rules written where the data is, in the form
// clang's -Wthread-safety checks (ci/thread-safety.sh builds the core with
// it); every other compiler sees empty macros. ConnMutex is the recursive
// connection lock as a capability the analysis knows; ConnHold is its
// scoped holder.
// Threads: any; the types add nothing to std::recursive_mutex but names.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VELK_TSA(x) __attribute__((x))
#else
#define VELK_TSA(x)
#endif

#define CAPABILITY(name) VELK_TSA(capability(name))
#define SCOPED_CAPABILITY VELK_TSA(scoped_lockable)
#define GUARDED_BY(lock) VELK_TSA(guarded_by(lock))
#define REQUIRES(...) VELK_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VELK_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELK_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELK_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VELK_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VELK_TSA(no_thread_safety_analysis)

// A std::recursive_mutex (code that holds it with std::lock_guard of the
// base type keeps working) whose own lock and unlock the analysis follows.
class CAPABILITY("mutex") ConnMutex : public std::recursive_mutex {
public:
    void lock() ACQUIRE() { std::recursive_mutex::lock(); }
    void unlock() RELEASE() { std::recursive_mutex::unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return std::recursive_mutex::try_lock(); }
};

class SCOPED_CAPABILITY ConnHold {
public:
    explicit ConnHold(ConnMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ConnHold() RELEASE() { mutex_.unlock(); }
    ConnHold(const ConnHold&) = delete;
    ConnHold& operator=(const ConnHold&) = delete;

private:
    ConnMutex& mutex_;
};
