// ScriptArgs: how script functions read their arguments, write texts into
// script arrays and run script callbacks, written once for all of them.
// Script thread only.
#pragma once

#include "amx.h"

#include <memory>
#include <string>

// False, after the function's "expecting" line in the host log, when the
// script passed another number of arguments than count.
bool hasArgCount(const cell* params, int count, const char* function);

// A string argument copied out of the script. An empty script string, or an
// address outside the script's memory, gives no string (null).
class ScriptString {
public:
    ScriptString(AMX* amx, cell argument);
    ScriptString(const ScriptString&) = delete;
    ScriptString& operator=(const ScriptString&) = delete;

    char* get() { return text_; }
    // The text for a log line: "" for no string.
    const char* shown() const { return text_ ? text_ : ""; }
    // The characters the script's string has; more than the text's length
    // when a cell of it reads as NUL.
    std::size_t length() const { return length_; }

private:
    char inline_[128];
    std::unique_ptr<char[]> heap_;
    char* text_ = nullptr;
    std::size_t length_ = 0;
};

// Writes text into the script array the argument names: at most size
// cells, the terminating 0 included, and never more than the text and its
// 0. A size below 1 writes nothing, and so does a destination whose cells
// would run past the end of the script's memory.
void setScriptText(AMX* amx, cell argument, const char* text, cell size);

// One run of a public function of a script: find it, push the arguments
// last first, run it, and give the pushed strings' heap cells back in the
// order they were pushed. A null script or a missing public does nothing.
class PublicCall {
public:
    PublicCall(AMX* amx, const char* name);
    ~PublicCall();
    PublicCall(const PublicCall&) = delete;
    PublicCall& operator=(const PublicCall&) = delete;

    bool found() const { return found_; }
    void pushString(const char* text);
    void pushNumber(cell value);
    void exec();

private:
    static constexpr int kMaxStrings = 4;

    AMX* amx_;
    int index_ = 0;
    bool found_ = false;
    cell pushed_[kMaxStrings] = {};
    int pushedCount_ = 0;
};
