// EngineTable: the call-table entries a host of ours builds the same way
// for each of its engines (the model of host/Script.h, the interpreter of
// host/EmbryoScript.h): amx_Register, amx_GetAddr, amx_StrLen,
// amx_GetString, amx_FindPublic, amx_Allot, amx_Push, amx_PushString,
// amx_Exec and amx_Release, each handed to the engine the AMX belongs to (or, for the
// entries that get only a cell pointer, to the engine whose memory holds
// it). Every other entry aborts the process, naming itself, until the host
// sets it. The pack and wide flags of amx_PushString are not looked at:
// the plugin passes 0 for both.
// Engine provides: static Engine* of(AMX*), cellsFrom(const cell*) and
// the member operations named below; Owner(p) gives the engine whose
// memory holds p, or null.
// Threads: the script thread only, like the engines.
#pragma once

#include "Host.h"
#include "ScriptText.h"
#include "plugin/amx.h"

#include <cstdio>
#include <cstdlib>

namespace host {

template <class Engine, Engine* (*Owner)(const cell*)>
class EngineTable {
public:
    static void fill(void** table) {
        fillWithUnexpected(table);
        table[kAmxRegister] = reinterpret_cast<void*>(&opRegister);
        table[kAmxGetAddr] = reinterpret_cast<void*>(&opGetAddr);
        table[kAmxStrLen] = reinterpret_cast<void*>(&opStrLen);
        table[kAmxGetString] = reinterpret_cast<void*>(&opGetString);
        table[kAmxFindPublic] = reinterpret_cast<void*>(&opFindPublic);
        table[kAmxAllot] = reinterpret_cast<void*>(&opAllot);
        table[kAmxPush] = reinterpret_cast<void*>(&opPush);
        table[kAmxPushString] = reinterpret_cast<void*>(&opPushString);
        table[kAmxExec] = reinterpret_cast<void*>(&opExec);
        table[kAmxRelease] = reinterpret_cast<void*>(&opRelease);
    }

    static Engine& engine(AMX* amx) {
        Engine* engine = Engine::of(amx);
        if (engine == nullptr) {
            std::fprintf(stderr, "velkirc host: an engine operation got an AMX that is no live script\n");
            std::abort();
        }
        return *engine;
    }

    // The cells from p to the end of the memory that holds it, 0 outside any.
    static std::size_t available(const cell* p) {
        Engine* owner = Owner(p);
        return owner ? owner->cellsFrom(p) : 0;
    }

private:
    static int opRegister(AMX* amx, const AMX_NATIVE_INFO* list, int number) {
        return engine(amx).registerNatives(list, number);
    }
    static int opGetAddr(AMX* amx, cell address, cell** physical) { return engine(amx).getAddr(address, physical); }
    static int opStrLen(const cell* text, int* length) {
        *length = static_cast<int>(scriptTextLength(text, available(text)));
        return kAmxErrNone;
    }
    static int opGetString(char* dest, const cell* source, int, std::size_t size) {
        scriptTextCopy(dest, source, available(source), size);
        return kAmxErrNone;
    }
    static int opFindPublic(AMX* amx, const char* name, int* index) { return engine(amx).findPublic(name, index); }
    static int opAllot(AMX* amx, int cells, cell* address, cell** physical) {
        return engine(amx).allot(cells, address, physical);
    }
    static int opPush(AMX* amx, cell value) { return engine(amx).push(value); }
    static int opPushString(AMX* amx, cell* address, cell** physical, const char* text, int, int) {
        return engine(amx).pushString(address, physical, text);
    }
    static int opExec(AMX* amx, cell* retval, int index) { return engine(amx).exec(retval, index); }
    static int opRelease(AMX* amx, cell address) { return engine(amx).release(address); }
};

}  // namespace host
