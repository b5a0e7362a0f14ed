// XPThreads on Windows threads. TerminateThread can strike anywhere, so a
// thread holds its gate (a critical section) for its whole run and lets go
// of it only inside a ThreadWaitPoint; Stop takes the gate before it ends a
// thread by force, so the end can only strike while the thread waits (in
// a listener's wait or a sleep), never while it holds a lock.
#include "XPThreads.h"
#include "ThreadGuard.h"

#include <windows.h>

struct ThreadHandleData {
    HANDLE handle = nullptr;
    CRITICAL_SECTION gate;
    XPThreads* owner = nullptr;

    ThreadHandleData() { InitializeCriticalSection(&gate); }
    ~ThreadHandleData() { DeleteCriticalSection(&gate); }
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
        currentThread = self;
        XPThreads* owner = self->owner;
        const std::uint32_t code = runGuarded([owner] { return owner->threadProc(nullptr); });
        currentThread = nullptr;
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
    data->owner = this;
    DWORD id = 0;
    data->handle = CreateThread(nullptr, 0, &ThreadEntry::run, data.get(), 0, &id);
    if (data->handle == nullptr) return false;
    threadId = id;
    threadHandle = std::move(data);
    return true;
}

void XPThreads::Stop() {
    if (!threadHandle) return;
    ThreadHandleData& data = *threadHandle;
    const DWORD timeout = stopTimeout > 0 ? static_cast<DWORD>(stopTimeout) : 0;
    if (WaitForSingleObject(data.handle, timeout) == WAIT_TIMEOUT) {
        EnterCriticalSection(&data.gate);
        TerminateThread(data.handle, kForcedExitCode);
        LeaveCriticalSection(&data.gate);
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

ThreadWaitPoint::ThreadWaitPoint() : previous_(0) {
    if (currentThread != nullptr) {
        LeaveCriticalSection(&currentThread->gate);
        previous_ = 1;
    }
}

ThreadWaitPoint::~ThreadWaitPoint() {
    if (previous_ != 0) EnterCriticalSection(&currentThread->gate);
}
