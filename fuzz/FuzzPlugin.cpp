/*
 * Brings the plugin up once per process and turns broken expectations into aborts. startPlugin
 * must run first, since script, and through it callChecked and drainChecked, fails without the
 * model script it creates. A drain calls ircPollEvents, which runs the callbacks defined here;
 * they check their arguments, and the counted ones also append a line to the shared record.
 * Targets read that record through callbackRecord, while drainChecked gets its result from a
 * separate counter.
 */
#include "FuzzPlugin.h"

#include "host/Host.h"
#include "plugin/PluginExport.h"
#include "plugin/Slots.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

PLUGIN_EXPORT bool PLUGIN_CALL Load(void** data);
PLUGIN_EXPORT void PLUGIN_CALL Unload();
PLUGIN_EXPORT int PLUGIN_CALL AmxLoad(AMX* amx);

namespace fuzz {

namespace {

void* data[256] = {};
// Never destroyed: the model's table of live scripts may be gone before
// this file's globals are, and the plugin may still be asked about it.
host::Script* theScript = nullptr;

void discardLog(const char*, ...) {}

// Keeps printable ASCII and writes other bytes as \x and two hex digits, so byte 0x01 becomes
// \x01. The loop variable is unsigned because a negative char would be sign-extended to eight
// digits.
std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

void checkSlot(cell slot) {
    if (slot < 1 || slot > 5) fail("callback with slot " + std::to_string(slot));
}

// A string a callback receives: never holds the record separator.
void checkField(const std::string& what, const std::string& text) {
    if (text.find('\x01') != std::string::npos) fail(what + " holds 0x01: " + shown(text));
}

std::vector<std::string> record;

cell onSay(host::Script& s, const std::vector<cell>& args) {
    // The count is checked before any args[i] is read, so a short call fails here instead of
    // indexing past the vector.
    if (args.size() != 4) fail("ircOnUserSay with " + std::to_string(args.size()) + " arguments");
    checkSlot(args[0]);
    checkField("message target", s.text(args[1]));
    checkField("message sender", s.text(args[2]));
    const std::string text = s.text(args[3]);
    checkField("message text", text);
    if (text.find('%') != std::string::npos) fail("message text with '%': " + shown(text));
    // the text as delivered, plus one, is below 255 bytes
    if (text.size() > 253) fail("message text of " + std::to_string(text.size()) + " bytes");
    record.push_back("say " + std::to_string(args[0]) + " " + s.text(args[1]) + " " + s.text(args[2]) + " " + text);
    return 0;
}

// A callback of the slot and some texts, each checked and recorded as received.
cell onTexts(const char* name, std::size_t texts, host::Script& s, const std::vector<cell>& args) {
    // The slot comes on top of the texts, so ircOnUserKick with 4 texts must get 5 arguments.
    if (args.size() != texts + 1) fail(std::string(name) + " with " + std::to_string(args.size()) + " arguments");
    checkSlot(args[0]);
    std::string line = std::string(name) + " " + std::to_string(args[0]);
    for (std::size_t i = 1; i <= texts; ++i) {
        checkField(std::string(name) + " text " + std::to_string(i), s.text(args[i]));
        line += " " + s.text(args[i]);
    }
    // Slot 1 with "#c" and "nick" for ircOnUserJoin is recorded as "ircOnUserJoin 1 #c nick".
    record.push_back(line);
    return 0;
}

// Only grows. The record can't serve as the count, because a target may clear it at any time.
std::size_t callbacksSeen = 0;

}  // namespace

// abort runs no atexit handlers, so Unload is not called on this path.
void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void startPlugin() {
    if (theScript) return;
    // Comes before Load so that its output is dropped too; fail uses standard error and stays
    // visible.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence standard output");
    data[kDataLogprintf] = reinterpret_cast<void*>(&discardLog);
    data[kDataAmxExports] = host::callTable();
    if (!Load(data)) fail("Load refused");
    theScript = new host::Script;
    if (AmxLoad(theScript->amx()) != kAmxErrNone) fail("AmxLoad failed");
    // Neither counted nor recorded, so a drain that runs only this callback returns 0.
    theScript->definePublic("ircOnConnect", [](host::Script&, const std::vector<cell>& args) -> cell {
        if (args.size() != 1) fail("ircOnConnect with " + std::to_string(args.size()) + " arguments");
        checkSlot(args[0]);
        return 0;
    });
    theScript->definePublic("ircOnUserSay", [](host::Script& s, const std::vector<cell>& args) {
        ++callbacksSeen;
        return onSay(s, args);
    });
    const std::pair<const char*, std::size_t> kTextCallbacks[] = {
        {"ircOnUserJoin", 2}, {"ircOnUserPart", 2}, {"ircOnUserKick", 4},
        {"ircOnUserNick", 2}, {"ircOnNotice", 3},   {"ircOnAction", 3},
        {"ircOnDisconnect", 1},
    };
    for (const auto& callback : kTextCallbacks) {
        const char* name = callback.first;
        const std::size_t texts = callback.second;
        // Captures copies, since the array and loop variable are gone when the callback runs; the
        // name points to a string literal, which lives on.
        theScript->definePublic(name, [name, texts](host::Script& s, const std::vector<cell>& args) {
            ++callbacksSeen;
            return onTexts(name, texts, s, args);
        });
    }
    pAMX = theScript->amx();  // the callback script, as ircConnect would record it
    // Unload stops every listener before the plugin's globals are destroyed.
    std::atexit([] { Unload(); });
}

host::Script& script() {
    if (!theScript) fail("startPlugin was not called");
    return *theScript;
}

host::NativeResult callChecked(const std::string& native, const std::vector<host::Arg>& args) {
    // Faults from earlier calls stay in the list, so only growth counts as failure, and the newest
    // one is reported.
    const std::size_t faults = script().faults().size();
    host::NativeResult result = script().call(native, args);
    if (script().faults().size() != faults) fail(native + ": " + script().faults().back());
    return result;
}

std::size_t drainChecked() {
    const cell heap = script().heapTop();
    const std::size_t before = callbacksSeen;
    const cell result = callChecked("ircPollEvents", {}).value;
    if (result != 0) fail("ircPollEvents returned " + std::to_string(result));
    if (script().heapTop() != heap) fail("the drain left the script's heap moved");
    return callbacksSeen - before;
}

// Hands out the live vector: later drains append to it, so copy it to keep a run's result.
std::vector<std::string>& callbackRecord() { return record; }

void checkLineForm(const std::string& line) {
    // The length 3 is needed: without it the string would end at the NUL and that byte would go
    // unchecked.
    if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        fail("a sent line holds CR, LF or NUL: " + shown(line));
    }
}

}  // namespace fuzz
