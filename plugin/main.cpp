// main: the five entry points the host calls, all on its script thread, and
// the table of script functions every script gets. No exception leaves an
// entry point or a script function.
#include "../irc/TlsSession.h"
#include "EventQueue.h"
#include "HostLog.h"
#include "Natives.h"
#include "OptionNatives.h"
#include "PluginExport.h"
#include "Slots.h"
#include "amxplugin.h"

namespace {

// The outermost frame of every script function.
template <AMX_NATIVE Body>
cell guarded(AMX* amx, const cell* params) {
    try {
        return Body(amx, params);
    } catch (...) {
        return 0;
    }
}

const AMX_NATIVE_INFO IRCnatives[] = {
    {"ircConnect", guarded<n_Connect>},
    {"ircDisconnect", guarded<n_Disconnect>},
    {"ircSay", guarded<n_Say>},
    {"ircJoinChan", guarded<n_JoinChan>},
    {"ircPartChan", guarded<n_PartChan>},
    {"ircGetUserList", guarded<n_GetUserList>},
    {"ircSetMode", guarded<n_SetMode>},
    {"ircPollEvents", guarded<n_EventPoll>},
    {"ircGetUserLevel", guarded<n_GetUserLevel>},
    {"ircSendRawData", guarded<n_SendRawData>},
    {"ircCreateOptions", guarded<n_CreateOptions>},
    {"ircSetOption", guarded<n_SetOption>},
    {"ircSetOptionText", guarded<n_SetOptionText>},
    {"ircDeleteOptions", guarded<n_DeleteOptions>},
    {"ircConnectEx", guarded<n_ConnectEx>},
    {"ircGetNick", guarded<n_GetNick>},
    {nullptr, nullptr},
};

}  // namespace

PLUGIN_EXPORT unsigned int PLUGIN_CALL Supports() {
    return kSupportsAmxNatives | kSupportsVersion;
}

PLUGIN_EXPORT bool PLUGIN_CALL Load(void** data) {
    if (data == nullptr) return true;
    pAMXFunctions = static_cast<void**>(data[kDataAmxExports]);
    logprintf = reinterpret_cast<logprintf_t>(data[kDataLogprintf]);
    hostLog("*** velkirc %s loaded", VELKIRC_VERSION);
    return true;
}

PLUGIN_EXPORT void PLUGIN_CALL Unload() {
    hostLog("*** velkirc unloaded");
    try {
        closeAllSlots();
        tls::stopLibrary();  // every listener has ended: no session is left
    } catch (...) {
    }
}

PLUGIN_EXPORT int PLUGIN_CALL AmxLoad(AMX* amx) {
    hostLog("AmxLoad");
    if (amx == nullptr || pAMXFunctions == nullptr) return kAmxErrNotFound;
    return amx_Register(amx, IRCnatives, -1);
}

PLUGIN_EXPORT int PLUGIN_CALL AmxUnload(AMX* amx) {
    hostLog("AmxUnload");
    forgetScript(amx);
    return 0;
}
