// XPThreads on POSIX threads. A thread runs with cancellation disabled and
// enables deferred cancellation only inside a ThreadWaitPoint, so the forced
// end of Stop (pthread_cancel) acts only while the thread waits (in a
// listener's wait or a sleep), never while it holds a lock.
#include "XPThreads.h"
#include "ThreadGuard.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

struct ThreadHandleData {
    pthread_t thread;
};

struct ThreadEntry {
    static void* run(void* self) {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        auto* owner = static_cast<XPThreads*>(self);
        const std::uint32_t code = runGuarded([owner] { return owner->threadProc(nullptr); });
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(code));
    }
};

namespace {

// POSIX has no 32-bit thread identifier, so threads are numbered from 1.
std::atomic<std::uint32_t> nextThreadNumber{1};

timespec deadlineAfter(std::int32_t milliseconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t ms = milliseconds > 0 ? milliseconds : 0;
    std::int64_t nanos = now.tv_nsec + (ms % 1000) * 1000000;
    now.tv_sec += static_cast<time_t>(ms / 1000 + nanos / 1000000000);
    now.tv_nsec = static_cast<long>(nanos % 1000000000);
    return now;
}

std::uint32_t exitCodeOf(void* result) {
    if (result == PTHREAD_CANCELED) return XPThreads::kForcedExitCode;
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(result));
}

}  // namespace

XPThreads::XPThreads(ThreadProc proc, std::int32_t stopTimeoutMs)
    : threadId(0), threadProc(proc), stopTimeout(stopTimeoutMs) {}

XPThreads::~XPThreads() {
    Stop();
}

bool XPThreads::Run() {
    if (IsThreadCreated() || threadProc == nullptr) return false;
    auto handle = std::make_unique<ThreadHandleData>();
    if (pthread_create(&handle->thread, nullptr, &ThreadEntry::run, this) != 0) return false;
    threadHandle = std::move(handle);
    threadId = nextThreadNumber.fetch_add(1);
    if (threadId == 0) threadId = nextThreadNumber.fetch_add(1);
    return true;
}

void XPThreads::Stop() {
    if (!threadHandle) return;
    const pthread_t thread = threadHandle->thread;
    if (pthread_equal(thread, pthread_self())) {
        pthread_detach(thread);  // a thread cannot wait for itself
    } else {
        void* result = nullptr;
        const timespec deadline = deadlineAfter(stopTimeout);
        // the timed join waits on the wall clock: ThreadSanitizer follows this one
        int rc = pthread_timedjoin_np(thread, &result, &deadline);
        if (rc == ETIMEDOUT) {
            pthread_cancel(thread);
            rc = pthread_join(thread, &result);
        }
        if (rc == 0) exitCode_ = exitCodeOf(result);
    }
    threadHandle.reset();
}

void thr_sleep(std::uint32_t milliseconds) {
    ThreadWaitPoint wait;
    timespec request{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

ThreadWaitPoint::ThreadWaitPoint() : previous_(PTHREAD_CANCEL_DISABLE) {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous_);
}

ThreadWaitPoint::~ThreadWaitPoint() {
    pthread_setcancelstate(previous_, nullptr);
}
