// amx.h: our own declaration of the script engine's interface: the cell
// type, the native-function form, the native list and the order of the 44
// operations in the call table the host hands to Load. Shared by the plugin
// (which reaches the engine through the forwarders of amxplugin.h) and the
// stand-in host (which implements the table).
#pragma once

#include <cstddef>
#include <cstdint>

// One engine cell: script numbers, addresses and the characters of an
// unpacked script string are all 32-bit signed cells.
using cell = std::int32_t;
using ucell = std::uint32_t;

// One script's machine instance. Owned by the host and only ever handled by
// pointer; its layout is the host's business.
struct tagAMX;
using AMX = tagAMX;

// A script function: the calling script and its argument cells in, one cell
// out. params[0] holds the byte count of the arguments (4 per argument),
// params[1..n] the arguments: numbers by value, strings and arrays as
// addresses inside the script's memory. Default calling convention.
using AMX_NATIVE = cell (*)(AMX* amx, const cell* params);

// One row of a native list handed to amx_Register; the list ends with a row
// of two nulls.
struct AMX_NATIVE_INFO {
    const char* name;
    AMX_NATIVE func;
};

using AMX_CALLBACK = int (*)(AMX* amx, cell index, cell* result, const cell* params);
using AMX_DEBUG = int (*)(AMX* amx);

// Positions of the operations in the host's call table.
enum AmxOp : int {
    kAmxAlign16, kAmxAlign32, kAmxAlign64, kAmxAllot, kAmxCallback, kAmxCleanup,
    kAmxClone, kAmxExec, kAmxFindNative, kAmxFindPublic, kAmxFindPubVar,
    kAmxFindTagId, kAmxFlags, kAmxGetAddr, kAmxGetNative, kAmxGetPublic,
    kAmxGetPubVar, kAmxGetString, kAmxGetTag, kAmxGetUserData, kAmxInit,
    kAmxInitJIT, kAmxMemInfo, kAmxNameLength, kAmxNativeInfo, kAmxNumNatives,
    kAmxNumPublics, kAmxNumPubVars, kAmxNumTags, kAmxPush, kAmxPushArray,
    kAmxPushString, kAmxRaiseError, kAmxRegister, kAmxRelease, kAmxSetCallback,
    kAmxSetDebugHook, kAmxSetString, kAmxSetUserData, kAmxStrLen, kAmxUTF8Check,
    kAmxUTF8Get, kAmxUTF8Len, kAmxUTF8Put,
    kAmxOpCount  // 44: the length of the table
};

// Positions in the data array the host hands to Load.
constexpr int kDataLogprintf = 0;   // the host log function
constexpr int kDataAmxExports = 16; // the call table

// Engine results the plugin names.
constexpr int kAmxErrNone = 0;
constexpr int kAmxErrNotFound = 19;  // no public function of that name
constexpr int kAmxErrMemAccess = 5;  // an address outside the script's memory

// The host log: printf-style, a format followed by its values.
using logprintf_t = void (*)(const char* format, ...);

