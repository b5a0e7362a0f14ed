// XPThreads on Windows threads. TerminateThread can strike anywhere, so a
// thread holds its gate (a critical section) from the moment it starts its
// entry function until it has left it, and lets go of it only inside a
// ThreadWaitPoint. Stop ends a thread by force only while it holds the gate
// itself and the thread is neither starting nor ending: so the end can only
// strike while the thread waits (in a listener's wait or a sleep), never while it holds
// a lock, and never inside the loader or the C runtime, which a thread runs
// before its entry function and after it (the loader lock, the heap).
#include "XPThreads.h"
#include "ThreadGuard.h"

#include <windows.h>

struct ThreadHandleData {
    HANDLE handle = nullptr;
    HANDLE started = nullptr;  // set once the thread holds its gate
    CRITICAL_SECTION gate;
    XPThreads* owner = nullptr;
    bool ending = false;  // guarded by gate: the thread has left its entry function

    ThreadHandleData() : started(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { InitializeCriticalSection(&gate); }
    ~ThreadHandleData() {
        DeleteCriticalSection(&gate);
        if (started != nullptr) CloseHandle(started);
    }
    ThreadHandleData(const ThreadHandleData&) = delete;
    ThreadHandleData& operator=(const ThreadHandleData&) = delete;
};

namespace {
thread_local ThreadHandleData* currentThread = nullptr;
}

struct ThreadEntry {
    static DWORD WINAPI run(LPVOID data) {
        auto* self = static_cast<ThreadHandleData*>(data);
        EnterCriticalSection(&self->gate);
        SetEvent(self->started);
        currentThread = self;
        XPThreads* owner = self->owner;
        const std::uint32_t code = runGuarded([owner] { return owner->threadProc(nullptr); });
        currentThread = nullptr;
        self->ending = true;
        LeaveCriticalSection(&self->gate);
        return code;
    }
};

XPThreads::XPThreads(ThreadProc proc, std::int32_t stopTimeoutMs)
    : threadId(0), threadProc(proc), stopTimeout(stopTimeoutMs) {}

XPThreads::~XPThreads() {
    Stop();
}

bool XPThreads::Run() {
    if (IsThreadCreated() || threadProc == nullptr) return false;
    auto data = std::make_unique<ThreadHandleData>();
    if (data->started == nullptr) return false;
    data->owner = this;
    DWORD id = 0;
    data->handle = CreateThread(nullptr, 0, &ThreadEntry::run, data.get(), 0, &id);
    if (data->handle == nullptr) return false;
    threadId = id;
    threadHandle = std::move(data);
    return true;
}

namespace {

// Ends the thread by force if it waits in a ThreadWaitPoint. A thread that
// is still starting is first let in to its entry function (the loader runs
// it there, which is short); one that is ending is let end by itself.
void terminateIfWaiting(ThreadHandleData& data) {
    const HANDLE startedOrEnded[2] = {data.started, data.handle};
    WaitForMultipleObjects(2, startedOrEnded, FALSE, INFINITE);
    EnterCriticalSection(&data.gate);
    if (!data.ending && WaitForSingleObject(data.handle, 0) == WAIT_TIMEOUT) {
        TerminateThread(data.handle, XPThreads::kForcedExitCode);
    }
    LeaveCriticalSection(&data.gate);
}

}  // namespace

void XPThreads::Stop() {
    if (!threadHandle) return;
    ThreadHandleData& data = *threadHandle;
    const DWORD timeout = stopTimeout > 0 ? static_cast<DWORD>(stopTimeout) : 0;
    if (WaitForSingleObject(data.handle, timeout) == WAIT_TIMEOUT) {
        terminateIfWaiting(data);
        WaitForSingleObject(data.handle, INFINITE);
    }
    DWORD code = 0;
    if (GetExitCodeThread(data.handle, &code)) exitCode_ = code;
    CloseHandle(data.handle);
    threadHandle.reset();
}

void thr_sleep(std::uint32_t milliseconds) {
    ThreadWaitPoint wait;
    Sleep(milliseconds);
}

// The thread-local pointer is read here, while the gate is still held; the
// destructor, which a forced end may precede, reads only the member.
ThreadWaitPoint::ThreadWaitPoint() : previous_(0), released_(currentThread) {
    if (released_ != nullptr) LeaveCriticalSection(&released_->gate);
}

ThreadWaitPoint::~ThreadWaitPoint() {
    if (released_ != nullptr) EnterCriticalSection(&released_->gate);
}
