// Slots: the five connection slots, the script functions that open and
// close them, and the listener threads that do all of their network I/O.
// Threads: the slot table (bConn, ListenMessages) and the callback script
// pAMX are touched only by the script thread and need no lock. Each
// listener works only on its own slot's connection object, under that
// object's connection lock.
#pragma once

#include "../irc/IRC.h"
#include "../threads/XPThreads.h"
#include "amx.h"

#include <cstdint>
#include <memory>

constexpr int kSlotCount = 5;
constexpr std::int32_t kListenerStopTimeoutMs = 3000;
// Unload waits this long at most for name lookups that an ircConnect
// abandoned, since their threads run the plugin's code.
constexpr int kLookupUnloadWaitMs = 250;
// Unload lets each slot's QUIT go out before the next slot's, waiting at
// most this long for each.
constexpr int kUnloadQuitOrderMs = 100;

extern IRC velk_conn[kSlotCount];  // slot n is velk_conn[n - 1]
extern bool bConn[kSlotCount];
extern std::unique_ptr<XPThreads> ListenMessages[kSlotCount];
extern AMX* pAMX;  // the callback script: every callback of every slot runs in it

// The server operator's pacing for the connections of ircConnect (ircConnectEx
// takes it from its option set), from the environment:
// "<burst>/<interval ms>" or "off"; anything else leaves the default.
constexpr const char* kSendPacingVariable = "VELKIRC_SEND_PACING";
ConnectionOptions connectOptions();

// The connection object of a slot, null for a number outside 1 to 5.
IRC* slotConnection(cell slot);
// The lowest slot whose bConn is false, or -1.
int GetConnSlot();
int OnConnect(int slot);
cell n_Connect(AMX* amx, const cell* params);
// ircConnect with the options of a set from ircCreateOptions, copied.
cell n_ConnectEx(AMX* amx, const cell* params);
cell n_Disconnect(AMX* amx, const cell* params);

std::uint32_t listen1(void*);
std::uint32_t listen2(void*);
std::uint32_t listen3(void*);
std::uint32_t listen4(void*);
std::uint32_t listen5(void*);

// The host log's line for the lines a slot's full send queue dropped, once
// per run of drops (ircPollEvents asks for every slot).
void reportSendDrops(int slot);
void reportAllSendDrops();
// Unload: disconnects every connected slot and stops every listener.
void closeAllSlots();
// AmxUnload: a script the host unloads is never called again.
void forgetScript(AMX* amx);
