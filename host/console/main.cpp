// velkirc-host: the stand-in game server as a program. It loads the velkirc
// plugin exactly as a server does (Supports, Load, one script through
// AmxLoad; AmxUnload and Unload at the end) and runs either an interactive
// console, where a person types script-function calls, or (--echo) a
// ready bot, or (--script, ScriptRunner) a compiled script in the Embryo
// interpreter, on the main thread.
//
// Threads:
//   main thread    parses the options, starts the others, waits for the
//                  script thread to end and returns its exit code.
//   script thread  (ScriptThread) the only one that touches the plugin:
//                  every native call, the poll every 50 ms, every callback,
//                  and the output of results, host-log lines and callbacks.
//   input thread   (console only) reads typed lines, checks their syntax,
//                  hands each call to the script thread and waits for it;
//                  it never calls the plugin itself.
//   stop thread    (Platform) turns Ctrl-C, SIGTERM or a closing console
//                  into a stop request; a second one ends the program at
//                  once.
//   The plugin's own listener threads, one per open slot, read the IRC
//   connections; they never run script code.
#include "EchoBot.h"
#include "Platform.h"
#include "ScriptRunner.h"
#include "ScriptThread.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace console;

constexpr int kExitUsage = 2;
constexpr int kExitForced = 130;  // as a shell reports an end by Ctrl-C

const char* const kHelp =
    "velkirc-host " VELKIRC_VERSION ": runs the velkirc plugin the way a game server does\n"
    "(Supports, Load, one script through AmxLoad; AmxUnload and Unload at the end).\n"
    "\n"
    "usage:\n"
    "  velkirc-host [--plugin PATH] [--traces]\n"
    "      An interactive console. Type script-function calls, for example\n"
    "        ircConnect 127.0.0.1 6667 mybot\n"
    "        ircJoinChan 1 #test\n"
    "        ircSay 1 #test \"hello there\"\n"
    "        ircGetUserList 1 #test\n"
    "      and see their results, the plugin's host-log lines and the callbacks\n"
    "      as they run. \"help\" in the console lists the functions and their\n"
    "      arguments. The console's script thread calls ircPollEvents every 50 ms.\n"
    "\n"
    "  velkirc-host --echo [--server HOST] [--port N] [--nick NICK] [--channel CHAN]\n"
    "               [--plugin PATH] [--traces]\n"
    "      A ready bot: connects, joins CHAN from ircOnConnect and answers there\n"
    "      (and to private messages):\n"
    "        !echo text     says text\n"
    "        !users         the channel's nick list (ircGetUserList)\n"
    "        !level [nick]  a nick's status in the channel, the sender's own\n"
    "                       without a nick (ircGetUserLevel)\n"
    "        !help          the commands\n"
    "      Every callback and every call it makes is logged. It runs until Ctrl-C\n"
    "      or SIGTERM. It does not reconnect when the server drops it.\n"
    "      Defaults: --server 127.0.0.1 --port 6667 --nick velkbot --channel #velkirc\n"
    "\n"
    "  velkirc-host --script FILE.amx [--plugin PATH] [--traces]\n"
    "      Runs a compiled script in the Embryo interpreter, the plugin loaded as\n"
    "      a server loads it: main, then OnGameModeInit (or OnFilterScriptInit),\n"
    "      then its timers until Ctrl-C or SIGTERM (or until it has none left),\n"
    "      then OnGameModeExit (or OnFilterScriptExit). The script gets print,\n"
    "      printf, SetTimer, KillTimer, strcmp and strcat as a server gives them;\n"
    "      compile it with embryo_cc and the include folder tests/script/include.\n"
    "      [script] lines are what it printed. Exit status 1 after a failed run.\n"
    "\n"
    "options (also as --option=value):\n"
    "  --plugin PATH  the plugin library. Default: velkirc.so (velkirc.dll on\n"
    "                 Windows) next to this program, else in the current directory.\n"
    "  --traces       let the plugin's developer traces through to standard\n"
    "                 output; they are hidden by default.\n"
    "  --help         this text.\n"
    "  --version      the version.\n"
    "\n"
    "Output lines are tagged: [log] a line the plugin wrote to the host log,\n"
    "[callback] a callback the plugin ran, [result] the result of a typed call\n"
    "and its output array, [call] a call the echo bot made, [error] a refused\n"
    "command, [fault] a write outside the script memory it was given, [host]\n"
    "news of this program.\n"
    "\n"
    "Stopping: quit, exit, the end of input, Ctrl-C or SIGTERM close the slots\n"
    "and unload the plugin; a second Ctrl-C ends the program at once.\n"
    "Exit status: 0 after a clean stop, 1 when the plugin could not be loaded or\n"
    "the echo bot could not connect, 2 for wrong options, 130 after a forced end.\n";

struct Options {
    bool echo = false;
    bool traces = false;
    std::string plugin;
    EchoOptions bot;
    bool botOptionGiven = false;
    std::string script;  // --script: the compiled script to run
};

// Everything the threads share. The input thread keeps its own reference,
// so the objects outlive it even while it still waits for input when the
// program ends.
struct Session {
    Session(std::FILE* stream, bool prompt, bool redraw, const std::string& plugin, ScriptEvents& events)
        : output(stream, prompt, redraw), script(output, plugin, events) {}
    Output output;
    ScriptThread script;
};

std::mutex stopLock;                 // guards the two below
std::shared_ptr<Session> stopTarget;  // the session a stop request goes to
int stopRequests = 0;
bool outputIsTerminal = false;        // set before any thread starts

void onStop(const char* why) {
    std::shared_ptr<Session> target;
    {
        std::lock_guard<std::mutex> hold(stopLock);
        if (++stopRequests > 1) {
            std::fprintf(stderr, "\nvelkirc-host: %s again while closing: ending at once\n", why);
            forceExit(kExitForced);
        }
        target = stopTarget;
    }
    if (!target) return;
    if (outputIsTerminal && std::strstr(why, "Ctrl-C") != nullptr) target->output.afterInterrupt();
    target->script.requestStop(why);
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "velkirc-host: %s\n(velkirc-host --help explains the options)\n", message.c_str());
    return kExitUsage;
}

// Parses the options into options; returns -1 to go on, else the exit code.
int parseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const std::size_t equals = name.find('=');
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        const bool flag = name == "--help" || name == "-h" || name == "--version" || name == "--echo" ||
                          name == "--traces";
        if (flag && hasValue) return usageError(name + " takes no value");
        if (name == "--help" || name == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (name == "--version") {
            std::puts("velkirc-host " VELKIRC_VERSION);
            return 0;
        } else if (name == "--echo") {
            options.echo = true;
        } else if (name == "--traces") {
            options.traces = true;
        } else if (name == "--script") {
            if (!takeValue() || value.empty()) return usageError("--script needs the path of a compiled script");
            options.script = value;
        } else if (name == "--plugin" || name == "--server" || name == "--port" || name == "--nick" ||
                   name == "--channel") {
            if (!takeValue()) return usageError(name + " needs a value");
            if (value.empty()) return usageError(name + " needs a value, not an empty text");
            if (name == "--plugin") {
                options.plugin = value;
                continue;
            }
            options.botOptionGiven = true;
            if (name == "--server") {
                options.bot.server = value;
            } else if (name == "--nick") {
                options.bot.nick = value;
            } else if (name == "--channel") {
                options.bot.channel = value;
            } else if (!parseNumber(value, options.bot.port) || options.bot.port < 1 || options.bot.port > 65535) {
                return usageError("--port must be a number from 1 to 65535, not " + quoted(value));
            }
        } else {
            return usageError("unknown option " + quoted(args[i]));
        }
    }
    if (options.botOptionGiven && !options.echo) {
        return usageError("--server, --port, --nick and --channel belong to --echo");
    }
    if (!options.script.empty() && (options.echo || options.botOptionGiven)) {
        return usageError("--script runs a script of its own: it goes with neither --echo nor its options");
    }
    return -1;
}

// The plugin path to load, or "" after an error message.
std::string pluginPath(const Options& options) {
    if (!options.plugin.empty()) {
        if (!fileExists(options.plugin)) {
            std::fprintf(stderr, "velkirc-host: no plugin at %s: no such file\n", options.plugin.c_str());
            return "";
        }
        return loaderPath(options.plugin);
    }
    const std::string nextToProgram = joinPath(programDirectory(), pluginFileName());
    if (!programDirectory().empty() && fileExists(nextToProgram)) return nextToProgram;
    if (fileExists(pluginFileName())) return loaderPath(pluginFileName());
    std::fprintf(stderr,
                 "velkirc-host: no plugin found: looked for %s next to this program and in the current\n"
                 "directory; build it, or give its path with --plugin PATH\n",
                 pluginFileName());
    return "";
}

// One typed line. False when the console is done (quit, or the script
// thread is stopping).
bool handleLine(const std::string& line, Session& session) {
    Output& out = session.output;
    std::vector<Word> words;
    std::string error;
    if (!splitWords(line, words, error)) {
        out.line("[error]", error);
        return true;
    }
    if (words.empty()) return true;
    const std::string& name = words[0].text;
    const std::vector<Word> typed(words.begin() + 1, words.end());
    if (!words[0].quoted && (name == "quit" || name == "exit")) {
        session.script.requestStop(name);
        return false;
    }
    if (!words[0].quoted && name == "help") {
        if (typed.empty()) {
            out.line("", helpText());
        } else if (const Function* function = findFunction(typed[0].text)) {
            out.line("", helpFor(*function));
        } else {
            out.line("[error]", "no function " + quoted(typed[0].text) + "; help lists them");
        }
        return true;
    }
    const Function* function = findFunction(name);
    if (function == nullptr) {
        const Function* near = findFunctionIgnoringCase(name);
        out.line("[error]", "unknown command " + quoted(name) +
                                (near ? std::string("; did you mean ") + near->name + "?" : std::string()) +
                                " (help lists the functions)");
        return true;
    }
    Call call;
    if (!buildCall(*function, typed, call, error)) {
        out.line("[error]", error);
        return true;
    }
    return session.script.run(std::move(call));
}

void inputLoop(std::shared_ptr<Session> session) {
    std::string line;
    for (;;) {
        session->output.prompt();
        if (!readInputLine(line)) {
            session->output.inputTaken();
            session->script.requestStop("end of input");
            return;
        }
        session->output.inputTaken();
        if (!handleLine(line, *session)) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed >= 0) return parsed;
    const std::string plugin = pluginPath(options);
    if (plugin.empty()) return 1;
    if (!options.script.empty()) return runScript(plugin, options.script, consoleStream(options.traces));

    // Before any thread starts: what the terminal can do, where the console
    // writes (the plugin's traces may go to the null device), stop requests.
    outputIsTerminal = stdoutIsTerminal();
    const bool interactive = !options.echo && stdinIsTerminal() && outputIsTerminal;
    const bool redraw = interactive && terminalCanClearLine();
    std::FILE* stream = consoleStream(options.traces);
    ScriptEvents consoleEvents;
    EchoBot bot(options.bot);
    ScriptEvents& events = options.echo ? static_cast<ScriptEvents&>(bot) : consoleEvents;
    auto session = std::make_shared<Session>(stream, interactive, redraw, plugin, events);
    {
        std::lock_guard<std::mutex> hold(stopLock);
        stopTarget = session;
    }
    installStopHandler(onStop);

    std::string error;
    if (!session->script.start(error)) {
        std::fprintf(stderr, "velkirc-host: %s\n", error.c_str());
        return 1;
    }
    if (!options.echo) {
        session->output.line("[host]", "console ready: type help for the functions, quit to leave");
        std::thread(inputLoop, session).detach();
    }
    const int code = session->script.wait();
    {
        std::lock_guard<std::mutex> hold(stopLock);
        stopTarget.reset();
    }
    std::fflush(nullptr);
    return code;
}
