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

PublicCall::PublicCall(AMX* amx, const char* name) : amx_(amx) {
    found_ = amx != nullptr && amx_FindPublic(amx, name, &index_) == kAmxErrNone;
}

PublicCall::~PublicCall() {
    for (int i = 0; i < pushedCount_; ++i) amx_Release(amx_, pushed_[i]);
}

void PublicCall::pushString(const char* text) {
    if (!found_ || pushedCount_ == kMaxStrings) return;
    cell address = 0;
    cell* physical = nullptr;
    amx_PushString(amx_, &address, &physical, text, 0, 0);
    pushed_[pushedCount_++] = address;
}

void PublicCall::pushNumber(cell value) {
    if (found_) amx_Push(amx_, value);
}

void PublicCall::exec() {
    if (!found_) return;
    cell result = 0;
    amx_Exec(amx_, &result, index_);
}
