// ServerNatives: the few natives of a game server's own that example
// scripts use, for a script run in the interpreter (EmbryoScript):
//   print(const text[])                         a line of the script's output
//   printf(const format[], ...)                 the same, formatted: %d %i %c
//                                               %s %x %%; other conversions
//                                               are printed as they stand
//   SetTimer(const public[], interval, repeat)  runs the public after interval
//                                               ms, again and again when
//                                               repeat; gives the timer id
//   KillTimer(id)                               stops a timer
//   strcmp(a, b, ignorecase = false, length = cellmax)
//                                               <0, 0 or >0, comparing at most
//                                               length characters, ASCII case
//                                               ignored on request
//   strcat(dest, source, maxlength = sizeof dest)
//                                               appends, dest kept at most
//                                               maxlength cells with its 0
// The interpreter has natives of its own named printf, strcmp and strcat
// that a host cannot replace, so in the compiled script these three are
// host_printf, host_strcmp and host_strcat (the test include renames them,
// tests/script/include/server.inc). The timers fire from the host's loop
// (fireDue), never inside another native.
// Threads: the script thread only.
#pragma once

#include "EmbryoScript.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace host {

class ServerNatives {
public:
    using Clock = std::chrono::steady_clock;
    using PrintLine = std::function<void(const std::string& line)>;

    // Adds the natives to the script; call before it starts.
    ServerNatives(EmbryoScript& script, PrintLine printLine);
    ServerNatives(const ServerNatives&) = delete;
    ServerNatives& operator=(const ServerNatives&) = delete;

    bool hasTimers() const { return !timers_.empty(); }
    Clock::time_point nextDue() const;
    // Runs every timer due at now, each once, in the order they are due.
    void fireDue(Clock::time_point now);

    // The natives' bodies, reached through the script's host data.
    cell print(Embryo_Cell* params);
    cell printFormatted(Embryo_Cell* params);
    cell setTimer(Embryo_Cell* params);
    cell killTimer(Embryo_Cell* params);
    cell compare(Embryo_Cell* params);
    cell append(Embryo_Cell* params);

private:
    struct Timer {
        cell id;
        std::string publicName;
        std::chrono::milliseconds interval;
        bool repeating;
        Clock::time_point due;
    };

    // The cell at a script address, 0 outside the memory: how a native
    // reads an argument given by reference, as every one after printf's
    // format is.
    cell reference(cell address);

    EmbryoScript& script_;
    PrintLine printLine_;
    std::vector<Timer> timers_;
    cell lastTimerId_ = 0;
};

}  // namespace host
