// Platform on POSIX and on Windows: the only file of velkirc-host with
// platform conditionals.
#include "Platform.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace console {

namespace {

// Written once by installStopHandler before the handler or the waiter thread exists and only read
// afterwards, so it has no lock.
StopCallback stopCallback = nullptr;

#if defined(_WIN32)
constexpr char kSeparator = '\\';

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        stopCallback("interrupted (Ctrl-C)");
        return TRUE;
    case CTRL_BREAK_EVENT:
        stopCallback("interrupted (Ctrl-Break)");
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stopCallback("the console is closing");
        // Windows ends the process when this returns: give the clean-up
        // the few seconds the system allows.
        Sleep(5000);
        return TRUE;
    default:
        return FALSE;
    }
}

int readStdin(char* buffer, unsigned size) { return _read(0, buffer, size); }
#else
constexpr char kSeparator = '/';

// The stop signals this process was not told to ignore: a shell starts a
// background job with SIGINT ignored, nohup ignores SIGHUP, and a program
// keeps it so.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        // With a null new action, sigaction only reads the current one. If the query fails, the
        // signal is still added to the set.
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&set, signal);
    }
    return set;
}

const char* describe(int signal) {
    switch (signal) {
    case SIGINT: return "interrupted (Ctrl-C)";
    case SIGTERM: return "terminated (SIGTERM)";
    case SIGHUP: return "the terminal went away (SIGHUP)";
    default: return "stop signal";
    }
}

int readStdin(char* buffer, unsigned size) {
    for (;;) {
        const ssize_t n = ::read(0, buffer, size);
        // A read broken off by a signal is tried again. What is left is a byte count, 0 at the end
        // of input or -1 on an error; readInputLine treats the last two alike.
        if (n >= 0 || errno != EINTR) return static_cast<int>(n);
    }
}
#endif

}  // namespace

void installStopHandler(StopCallback onStop) {
    // Stored before the handler is registered or the waiter starts, since either may call it at
    // once.
    stopCallback = onStop;
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    // Blocked here, the signals stay blocked in every later thread; only
    // the waiter below takes them, so no other thread is ever interrupted.
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The set is captured by value because the detached thread outlives this function. This one
    // thread takes the signals in turn, so a second onStop call starts only after the first has
    // returned.
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0) stopCallback(describe(signal));
        }
    }).detach();
#endif
}

void forceExit(int code) {
    // _Exit does not promise to flush stdio buffers, so all output streams are flushed first.
    // Static destructors and atexit handlers do not run.
    std::fflush(nullptr);
    std::_Exit(code);
}

bool readInputLine(std::string& line) {
    static std::string pending;  // read but not yet handed out; input thread only
    static bool ended = false;
    // Looks in pending before reading more, because one read can bring several lines or a part of
    // one. If the input is "a\r\nbc" and then ends, the calls give "a", then "bc", then false.
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            break;
        }
        // A last line without a line end is still handed out, once. ended stays set, so later
        // calls do not read again.
        if (ended) {
            if (pending.empty()) return false;
            line.swap(pending);
            pending.clear();
            break;
        }
        char buffer[4096];
        const int n = readStdin(buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
        } else {
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool stdinIsTerminal() {
#if defined(_WIN32)
    return _isatty(0) != 0;
#else
    return isatty(0) != 0;
#endif
}

bool stdoutIsTerminal() {
#if defined(_WIN32)
    return _isatty(1) != 0;
#else
    return isatty(1) != 0;
#endif
}

bool terminalCanClearLine() {
    if (!stdoutIsTerminal()) return false;
#if defined(_WIN32)
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode)) return false;
    const DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING, Windows 10 and later
    // The bit is added to the current mode so the other console settings stay. If the console
    // refuses it, the result is false and the caller knows not to redraw.
    return (mode & kVirtualTerminal) != 0 || SetConsoleMode(out, mode | kVirtualTerminal) != 0;
#else
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
#endif
}

std::string programDirectory() {
    std::string path;
#if defined(_WIN32)
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A result equal to the buffer size means the path was cut short; it is dropped rather than
    // used, and the function returns "".
    if (n > 0 && n < sizeof buffer) path.assign(buffer, n);
#else
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminating zero and cuts a long path without an error. The length is
    // therefore passed to assign, and a completely filled buffer counts as unknown.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) path.assign(buffer, static_cast<std::size_t>(n));
#endif
    const std::size_t slash = path.find_last_of(kSeparator);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const char* pluginFileName() {
#if defined(_WIN32)
    return "velkirc.dll";
#else
    return "velkirc.so";
#endif
}

std::string joinPath(const std::string& directory, const std::string& file) {
    // An unknown directory gives the bare file name instead of "/file", which would point at the
    // root. loaderPath can then turn it into "./file".
    if (directory.empty()) return file;
    return directory + kSeparator + file;
}

std::string loaderPath(const std::string& path) {
#if defined(_WIN32)
    // The colon counts too, so a path with a drive, such as "C:velkirc.dll", is left as it is.
    if (path.find_first_of("\\/:") != std::string::npos) return path;
#else
    if (path.find('/') != std::string::npos) return path;
#endif
    return std::string(".") + kSeparator + path;
}

bool fileExists(const std::string& path) {
    // Tests by opening for reading, so a file that exists but may not be read gives false.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

std::FILE* consoleStream(bool keepTraces) {
    if (keepTraces) return stdout;
    // Text still in the stdio buffer must go out before descriptor 1 changes, or it would end up
    // in the null device.
    std::fflush(stdout);
#if defined(_WIN32)
    // The copy has to come before _dup2, which closes the original descriptor 1; after that the
    // copy is the way back to the console.
    const int copy = _dup(1);
    const int null = _open("NUL", _O_WRONLY);
    // _dup2 returns 0 on success, while the POSIX dup2 below returns the new descriptor, here 1.
    // Hence the two different tests.
    if (copy < 0 || null < 0 || _dup2(null, 1) != 0) {
        if (null >= 0) _close(null);
        if (copy >= 0) _close(copy);
        return stdout;
    }
    _close(null);
    std::FILE* stream = _fdopen(copy, "w");
    // Descriptor 1 already leads to the null device here. The original is put back so that the
    // returned stdout still reaches the console.
    if (stream == nullptr) {
        _dup2(copy, 1);
        _close(copy);
        return stdout;
    }
#else
    const int copy = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (copy < 0 || null < 0 || ::dup2(null, 1) < 0) {
        if (null >= 0) ::close(null);
        if (copy >= 0) ::close(copy);
        return stdout;
    }
    ::close(null);
    // On success the stream owns copy, so the descriptor is closed only on the failure path.
    std::FILE* stream = ::fdopen(copy, "w");
    if (stream == nullptr) {
        ::dup2(copy, 1);
        ::close(copy);
        return stdout;
    }
#endif
    return stream;
}

}  // namespace console
