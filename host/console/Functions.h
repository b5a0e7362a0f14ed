// Functions: the console's table of the plugin's script functions: the
// arguments a person types for each, its help text, and how a typed line
// becomes a native call with its arguments laid out as a compiled script
// would pass them. The output arrays (ircGetUserList's dest and size,
// ircGetUserLevel's dest) are supplied here, not typed.
// Threads: any; the table is constant.
#pragma once

#include "CommandLine.h"
#include "host/Script.h"

#include <string>
#include <vector>

namespace console {

// Option: a number, or an option's name as the include gives it (IRC_OPT_...).
enum class ParamKind { Number, Text, Option };

struct Param {
    const char* name;
    ParamKind kind;
    const char* fallback;  // the value when the argument is left out; null when it is required
};

// What a function writes besides its result.
enum class Writes { Nothing, UserList, UserLevel };

struct Function {
    const char* name;
    std::vector<Param> params;
    Writes writes;
    const char* about;  // one or two lines for help
};

// A native call ready to run: its arguments in script order, and the names
// of its output arrays in the order they appear among the arguments.
struct Call {
    std::string native;
    std::vector<host::Arg> args;
    std::vector<std::string> arrayNames;
};

// The size of ircGetUserList's dest when none is typed, and the largest
// the console accepts (the model script has 256 Ki cells of memory).
constexpr cell kDefaultListSize = 2048;
constexpr cell kMaxListSize = 65536;
// ircGetUserLevel writes up to 4 cells into its dest.
constexpr std::size_t kLevelCells = 4;

const std::vector<Function>& functions();
const Function* findFunction(const std::string& name);
// The function whose name differs from name in letter case only, or null.
const Function* findFunctionIgnoringCase(const std::string& name);

// "usage: ircSay slot target text", optional arguments in brackets.
std::string usage(const Function& function);
// All functions and the console's own commands, for "help".
std::string helpText();
std::string helpFor(const Function& function);

// The call for the typed arguments (the words after the function's name),
// or false with the reason in error.
bool buildCall(const Function& function, const std::vector<Word>& typed, Call& call, std::string& error);

// A decimal or 0x-hexadecimal number that fits a cell.
bool parseNumber(const std::string& text, cell& value);

// A call as one line, for the echo bot's log: ircSay(1, "#c", "hi").
std::string callText(const std::string& native, const std::vector<host::Arg>& args);

}  // namespace console
