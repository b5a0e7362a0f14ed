// ScriptRunner: velkirc-host --script FILE.amx. Loads the plugin as a game
// server does (Supports, Load), loads the compiled script into the Embryo
// interpreter with the server natives of host/ServerNatives.h, hands it to
// AmxLoad, runs main and the init public (OnGameModeInit or
// OnFilterScriptInit), then fires the script's timers until a stop request
// (Ctrl-C, SIGTERM) or until the script has no timer left; then the exit
// public (OnGameModeExit or OnFilterScriptExit), AmxUnload and Unload.
// Output lines: [script] what the script printed, [log] the plugin's host
// log, [fault] a failed run or a refused engine operation, [host] news of
// this program. Exit status 0, or 1 when something could not be loaded or a
// fault was seen.
// Threads: runScript runs on the main thread, which is the script thread;
// a stop request arrives on the stop thread (Platform) and only wakes it.
// In a build without the interpreter, runScript says so and returns 1.
#pragma once

#include <cstdio>
#include <string>

namespace console {

int runScript(const std::string& pluginPath, const std::string& scriptPath, std::FILE* stream);

}  // namespace console
