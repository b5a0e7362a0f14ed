// amxplugin.cpp: the 44 forwarders into the host's call table.
#include "amxplugin.h"

void** pAMXFunctions = nullptr;

namespace {

// Calls table entry Op as a function of the forwarder's own type.
template <AmxOp Op, typename Result, typename... Args>
Result forwardTo(Args... args) {
    using Fn = Result (*)(Args...);
    return reinterpret_cast<Fn>(pAMXFunctions[Op])(args...);
}

}  // namespace

std::uint16_t* amx_Align16(std::uint16_t* v) { return forwardTo<kAmxAlign16, std::uint16_t*>(v); }
std::uint32_t* amx_Align32(std::uint32_t* v) { return forwardTo<kAmxAlign32, std::uint32_t*>(v); }
std::uint64_t* amx_Align64(std::uint64_t* v) { return forwardTo<kAmxAlign64, std::uint64_t*>(v); }
int amx_Allot(AMX* amx, int cells, cell* amx_addr, cell** phys_addr) { return forwardTo<kAmxAllot, int>(amx, cells, amx_addr, phys_addr); }
int amx_Callback(AMX* amx, cell index, cell* result, const cell* params) { return forwardTo<kAmxCallback, int>(amx, index, result, params); }
int amx_Cleanup(AMX* amx) { return forwardTo<kAmxCleanup, int>(amx); }
int amx_Clone(AMX* amxClone, AMX* amxSource, void* data) { return forwardTo<kAmxClone, int>(amxClone, amxSource, data); }
int amx_Exec(AMX* amx, cell* retval, int index) { return forwardTo<kAmxExec, int>(amx, retval, index); }
int amx_FindNative(AMX* amx, const char* name, int* index) { return forwardTo<kAmxFindNative, int>(amx, name, index); }
int amx_FindPublic(AMX* amx, const char* funcname, int* index) { return forwardTo<kAmxFindPublic, int>(amx, funcname, index); }
int amx_FindPubVar(AMX* amx, const char* varname, cell* amx_addr) { return forwardTo<kAmxFindPubVar, int>(amx, varname, amx_addr); }
int amx_FindTagId(AMX* amx, cell tag_id, char* tagname) { return forwardTo<kAmxFindTagId, int>(amx, tag_id, tagname); }
int amx_Flags(AMX* amx, std::uint16_t* flags) { return forwardTo<kAmxFlags, int>(amx, flags); }
int amx_GetAddr(AMX* amx, cell amx_addr, cell** phys_addr) { return forwardTo<kAmxGetAddr, int>(amx, amx_addr, phys_addr); }
int amx_GetNative(AMX* amx, int index, char* funcname) { return forwardTo<kAmxGetNative, int>(amx, index, funcname); }
int amx_GetPublic(AMX* amx, int index, char* funcname) { return forwardTo<kAmxGetPublic, int>(amx, index, funcname); }
int amx_GetPubVar(AMX* amx, int index, char* varname, cell* amx_addr) { return forwardTo<kAmxGetPubVar, int>(amx, index, varname, amx_addr); }
int amx_GetString(char* dest, const cell* source, int use_wchar, std::size_t size) { return forwardTo<kAmxGetString, int>(dest, source, use_wchar, size); }
int amx_GetTag(AMX* amx, int index, char* tagname, cell* tag_id) { return forwardTo<kAmxGetTag, int>(amx, index, tagname, tag_id); }
int amx_GetUserData(AMX* amx, long tag, void** ptr) { return forwardTo<kAmxGetUserData, int>(amx, tag, ptr); }
int amx_Init(AMX* amx, void* program) { return forwardTo<kAmxInit, int>(amx, program); }
int amx_InitJIT(AMX* amx, void* reloc_table, void* native_code) { return forwardTo<kAmxInitJIT, int>(amx, reloc_table, native_code); }
int amx_MemInfo(AMX* amx, long* codesize, long* datasize, long* stackheap) { return forwardTo<kAmxMemInfo, int>(amx, codesize, datasize, stackheap); }
int amx_NameLength(AMX* amx, int* length) { return forwardTo<kAmxNameLength, int>(amx, length); }
AMX_NATIVE_INFO* amx_NativeInfo(const char* name, AMX_NATIVE func) { return forwardTo<kAmxNativeInfo, AMX_NATIVE_INFO*>(name, func); }
int amx_NumNatives(AMX* amx, int* number) { return forwardTo<kAmxNumNatives, int>(amx, number); }
int amx_NumPublics(AMX* amx, int* number) { return forwardTo<kAmxNumPublics, int>(amx, number); }
int amx_NumPubVars(AMX* amx, int* number) { return forwardTo<kAmxNumPubVars, int>(amx, number); }
int amx_NumTags(AMX* amx, int* number) { return forwardTo<kAmxNumTags, int>(amx, number); }
int amx_Push(AMX* amx, cell value) { return forwardTo<kAmxPush, int>(amx, value); }
int amx_PushArray(AMX* amx, cell* amx_addr, cell** phys_addr, const cell array[], int numcells) { return forwardTo<kAmxPushArray, int>(amx, amx_addr, phys_addr, array, numcells); }
int amx_PushString(AMX* amx, cell* amx_addr, cell** phys_addr, const char* string, int pack, int use_wchar) { return forwardTo<kAmxPushString, int>(amx, amx_addr, phys_addr, string, pack, use_wchar); }
int amx_RaiseError(AMX* amx, int error) { return forwardTo<kAmxRaiseError, int>(amx, error); }
int amx_Register(AMX* amx, const AMX_NATIVE_INFO* nativelist, int number) { return forwardTo<kAmxRegister, int>(amx, nativelist, number); }
int amx_Release(AMX* amx, cell amx_addr) { return forwardTo<kAmxRelease, int>(amx, amx_addr); }
int amx_SetCallback(AMX* amx, AMX_CALLBACK callback) { return forwardTo<kAmxSetCallback, int>(amx, callback); }
int amx_SetDebugHook(AMX* amx, AMX_DEBUG debug) { return forwardTo<kAmxSetDebugHook, int>(amx, debug); }
int amx_SetString(cell* dest, const char* source, int pack, int use_wchar, std::size_t size) { return forwardTo<kAmxSetString, int>(dest, source, pack, use_wchar, size); }
int amx_SetUserData(AMX* amx, long tag, void* ptr) { return forwardTo<kAmxSetUserData, int>(amx, tag, ptr); }
int amx_StrLen(const cell* cstring, int* length) { return forwardTo<kAmxStrLen, int>(cstring, length); }
int amx_UTF8Check(const char* string, int* length) { return forwardTo<kAmxUTF8Check, int>(string, length); }
int amx_UTF8Get(const char* string, const char** endptr, cell* value) { return forwardTo<kAmxUTF8Get, int>(string, endptr, value); }
int amx_UTF8Len(const cell* cstr, int* length) { return forwardTo<kAmxUTF8Len, int>(cstr, length); }
int amx_UTF8Put(char* string, char** endptr, int maxchars, cell value) { return forwardTo<kAmxUTF8Put, int>(string, endptr, maxchars, value); }
