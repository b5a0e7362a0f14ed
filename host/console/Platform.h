// Platform: what velkirc-host needs from the operating system, in one place:
// stop requests (Ctrl-C, SIGTERM, a closed terminal or console window),
// reading standard input, telling a terminal from a pipe, where the program
// lives, and keeping the plugin's developer traces off the console.
// Threads: installStopHandler runs first, on the main thread, before any
// other thread exists; the stop callback then runs on a thread of its own.
// readInputLine belongs to the input thread. The rest is called on the main
// thread during start-up.
#pragma once

#include <cstdio>
#include <string>

namespace console {

// Calls onStop(why) on a thread of its own each time the user or the
// system asks the program to stop. Call it before any other thread starts:
// on POSIX it blocks the stop signals in every thread the process creates
// afterwards, the plugin's listener threads included. A stop signal the
// process was started with ignored (a background job's SIGINT, nohup's
// SIGHUP) stays ignored.
using StopCallback = void (*)(const char* why);
void installStopHandler(StopCallback onStop);

// Ends the process at once with the code, without any clean-up; for a
// second stop request while the first one is still being carried out.
[[noreturn]] void forceExit(int code);

// One line of standard input without its line end, read with the
// operating system's own read so that no stdio lock is held while it
// waits. False at the end of input (or a read error).
bool readInputLine(std::string& line);

bool stdinIsTerminal();
bool stdoutIsTerminal();
// Whether the terminal on standard output understands "\r\033[K" (go to
// the start of the line and clear it), used to redraw the prompt.
bool terminalCanClearLine();

// The directory the running program was started from, "" if unknown.
std::string programDirectory();
// velkirc.so or velkirc.dll.
const char* pluginFileName();
std::string joinPath(const std::string& directory, const std::string& file);
// A path the dynamic loader takes as it is: "velkirc.so" becomes
// "./velkirc.so", which the loader would otherwise look for in the
// system's library folders only.
std::string loaderPath(const std::string& path);
bool fileExists(const std::string& path);

// The stream the console writes to. With keepTraces false, the process's
// standard output (where the plugin prints its developer traces) is sent
// to the null device first and the console writes to a copy of the
// original standard output. Returns stdout itself when keepTraces is true
// or the redirection is not possible.
std::FILE* consoleStream(bool keepTraces);

}  // namespace console
