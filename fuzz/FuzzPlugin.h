// FuzzPlugin: the plugin's code linked statically into a fuzz target and
// started the way the stand-in host starts the built library (Load with the
// data array, AmxLoad for one model script), so a target can call the
// script functions and drain the real event queue in-process. The script's
// four callbacks check what they are given and abort on a fault, which
// libFuzzer reports as a finding. Fuzz thread only, unless a function says
// otherwise.
#pragma once

#include "host/Script.h"

#include <cstddef>
#include <string>

namespace fuzz {

// Prints what went wrong to standard error and aborts.
[[noreturn]] void fail(const std::string& what);

// Once per process: standard output (the plugin's traces) to /dev/null,
// Load, one script given to AmxLoad, the checking callbacks defined, and
// Unload registered to run at exit before the plugin's globals go.
void startPlugin();
host::Script& script();

// Calls a script function and fails on any new fault the model script saw.
host::NativeResult callChecked(const std::string& native, const std::vector<host::Arg>& args);

// ircPollEvents, then the checks a drain must pass: the script's heap back
// where it was, no fault. The callbacks seen by this drain.
std::size_t drainChecked();

// Every event callback run so far, as texts like "say 1 #c guest hi",
// "join 1 #c nick", "part 1 #c nick"; the target clears it when it likes.
std::vector<std::string>& callbackRecord();

// The value of a CR LF line the plugin sent is checked by the caller; this
// checks its form: no CR, LF or NUL inside it.
void checkLineForm(const std::string& line);

}  // namespace fuzz
