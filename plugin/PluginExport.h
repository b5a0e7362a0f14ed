// PluginExport: how the five entry points are declared on each platform.
// Windows hosts call them stdcall; their plain names are exported by the
// module-definition file. Elsewhere the default convention is used and they
// are the only symbols with default visibility.
#pragma once

#if defined(_WIN32)
#define PLUGIN_CALL __stdcall
#define PLUGIN_EXPORT extern "C"
#else
#define PLUGIN_CALL
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The capability word Supports returns: interface version 0x0200, and the
// flag that makes the host call AmxLoad and AmxUnload for every script.
constexpr unsigned int kSupportsVersion = 0x0200;
constexpr unsigned int kSupportsAmxNatives = 0x10000;
