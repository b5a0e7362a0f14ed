#include "ScriptArgs.h"

#include "HostLog.h"
#include "amxplugin.h"

#include <algorithm>
#include <cstring>
#include <limits>

bool hasArgCount(const cell* params, int count, const char* function) {
    if (params[0] == count * 4) return true;
    hostLog("*** %s expecting %d parameters, not %d", function, count, static_cast<int>(params[0] / 4));
    return false;
}

ScriptString::ScriptString(AMX* amx, cell argument) {
    cell* address = nullptr;
    amx_GetAddr(amx, argument, &address);
    if (address == nullptr) return;
    int length = 0;
    amx_StrLen(address, &length);
    if (length < 1) return;
    const std::size_t size = static_cast<std::size_t>(length) + 1;
    char* buffer = inline_;
    if (size > sizeof inline_) {
        heap_.reset(new char[size]);
        buffer = heap_.get();
    }
    buffer[0] = '\0';
    amx_GetString(buffer, address, 0, size);
    buffer[length] = '\0';
    text_ = buffer;
    length_ = static_cast<std::size_t>(length);
}

void setScriptText(AMX* amx, cell argument, const char* text, cell size) {
    if (size < 1) return;
    // Never more cells than the text and its 0 need, and only when the last
    // of them is still in the script's memory.
    const std::size_t cells = std::min(static_cast<std::size_t>(size), std::strlen(text) + 1);
    const long long lastCell = static_cast<long long>(argument) + static_cast<long long>((cells - 1) * sizeof(cell));
    cell* destination = nullptr;
    cell* last = nullptr;
    amx_GetAddr(amx, argument, &destination);
    if (destination == nullptr || lastCell > std::numeric_limits<cell>::max()) return;
    amx_GetAddr(amx, static_cast<cell>(lastCell), &last);
    if (last == destination + (cells - 1)) amx_SetString(destination, text, 0, 0, cells);
}

namespace {

// Script thread only: a public was skipped for want of heap since the last
// one that ran, and the host log has said so.
bool skipReported = false;

void reportSkipped(const char* name) {
    if (skipReported) return;
    skipReported = true;
    hostLog("*** %s not called: the script's heap is full (the next callbacks that do not fit are skipped "
            "without a line)", name);
}

}  // namespace

PublicCall::PublicCall(AMX* amx, const char* name) : amx_(amx), name_(name) {
    found_ = amx != nullptr && amx_FindPublic(amx, name, &index_) == kAmxErrNone;
}

void PublicCall::pushString(const char* text) { add({text != nullptr ? text : "", 0}); }

void PublicCall::pushNumber(cell value) { add({nullptr, value}); }

// More arguments than the call holds would run the public with some missing:
// such a call never runs.
void PublicCall::add(const Argument& argument) {
    if (count_ < kMaxArguments) {
        arguments_[count_++] = argument;
    } else {
        tooMany_ = true;
    }
}

// The engine allots only when it keeps its margin between heap and stack,
// so room for the strings and one stack cell per argument is room for every
// push. The trial allotment is given back at once; heapTop is where it began.
bool PublicCall::argumentsFit(cell* heapTop) const {
    std::size_t cells = 0;
    for (int i = 0; i < count_; ++i) {
        cells += 1 + (arguments_[i].text != nullptr ? std::strlen(arguments_[i].text) + 1 : 0);
    }
    if (cells > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    cell* physical = nullptr;
    if (amx_Allot(amx_, static_cast<int>(cells), heapTop, &physical) != kAmxErrNone) return false;
    amx_Release(amx_, *heapTop);
    return true;
}

bool PublicCall::pushArguments() {
    for (int i = 0; i < count_; ++i) {
        const Argument& argument = arguments_[i];
        cell address = 0;
        cell* physical = nullptr;
        const int result = argument.text == nullptr ? amx_Push(amx_, argument.number)
                                                    : amx_PushString(amx_, &address, &physical, argument.text, 0, 0);
        if (result != kAmxErrNone) return false;
    }
    return true;
}

bool PublicCall::exec() {
    if (!found_ || tooMany_) return false;
    cell heapTop = 0;
    if (!argumentsFit(&heapTop)) {
        reportSkipped(name_);
        return false;
    }
    const bool pushed = pushArguments();
    if (pushed) {
        cell result = 0;
        amx_Exec(amx_, &result, index_);
        skipReported = false;
    } else {
        reportSkipped(name_);
    }
    // The heap top drops back to where the first string went, and every
    // string pushed goes with it.
    amx_Release(amx_, heapTop);
    return pushed;
}
