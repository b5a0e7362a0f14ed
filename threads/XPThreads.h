// XPThreads: one operating-system thread that runs one entry function, and
// stops it by waiting with a time-out and then ending it by force.
// Threads: only the script thread creates, runs, stops and destroys these
// objects; the thread itself only runs threadProc. No member needs a lock.
// A forced end can only strike while the thread waits inside a
// ThreadWaitPoint (a listener's wait, thr_sleep), so it never leaves a lock
// held that the thread took outside one.
#pragma once

#include <cstdint>
#include <memory>

struct ThreadHandleData;  // the platform's handle, defined per platform

class XPThreads {
public:
    using ThreadProc = std::uint32_t (*)(void* argument);

    static constexpr std::uint32_t kForcedExitCode = 1;  // exit code of a thread ended by force

    XPThreads(ThreadProc proc, std::int32_t stopTimeoutMs);
    virtual ~XPThreads();
    XPThreads(const XPThreads&) = delete;
    XPThreads& operator=(const XPThreads&) = delete;

    // Creates and starts the thread; false when it already ran or could not start.
    bool Run();
    // Waits for the thread at most stopTimeout ms, then ends it by force;
    // releases the handle. Does nothing when there is no handle.
    void Stop();
    bool IsThreadCreated() const { return threadId != 0; }
    // Replaces the entry function of an object whose thread was not created.
    void SetThreadProc(ThreadProc proc) {
        if (!IsThreadCreated()) threadProc = proc;
    }
    // The thread's exit code once Stop has released it (0 before).
    std::uint32_t ExitCode() const { return exitCode_; }

    std::uint32_t threadId;  // 0 until Run; never reset
    ThreadProc threadProc;
    std::int32_t stopTimeout;  // milliseconds
    std::unique_ptr<ThreadHandleData> threadHandle;  // null until Run, null again after Stop

private:
    friend struct ThreadEntry;
    std::uint32_t exitCode_ = 0;
};

// Suspends the calling thread; a forced end may strike while it sleeps.
void thr_sleep(std::uint32_t milliseconds);

// Marks a blocking wait during which the running XPThreads thread may be
// ended by force. Hold no lock while one is alive. Outside an XPThreads
// thread it has no effect.
class ThreadWaitPoint {
public:
    ThreadWaitPoint();
    ~ThreadWaitPoint();
    ThreadWaitPoint(const ThreadWaitPoint&) = delete;
    ThreadWaitPoint& operator=(const ThreadWaitPoint&) = delete;

private:
    int previous_;                          // POSIX: the cancel state before the wait
    ThreadHandleData* released_ = nullptr;  // Windows: the thread whose gate the wait let go of
};
