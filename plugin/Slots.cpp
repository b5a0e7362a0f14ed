#include "Slots.h"

#include "../irc/Connector.h"
#include "EventQueue.h"
#include "HostLog.h"
#include "OptionNatives.h"
#include "Options.h"
#include "ScriptArgs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::uint32_t listenOn(int slot) { return velk_conn[slot - 1].run(); }

const XPThreads::ThreadProc kListeners[kSlotCount] = {listen1, listen2, listen3, listen4, listen5};

// Stops a slot's listener, if it has one, and releases it. A listener
// ends by itself within the close's time bound; the forced stop after
// kListenerStopTimeoutMs is the last resort, and the log says when it was.
void stopListener(int slot) {
    std::unique_ptr<XPThreads>& listener = ListenMessages[slot - 1];
    if (!listener) return;
    listener->Stop();
    if (listener->ExitCode() != 0) {
        hostLog("*** The listener of connection %i did not end normally (code %u)", slot,
                static_cast<unsigned>(listener->ExitCode()));
    }
    listener.reset();
}

// The lines a closed connection left unsent.
void reportUnsent(int slot) {
    const std::size_t dropped = velk_conn[slot - 1].takeDroppedAtClose();
    if (dropped != 0) {
        hostLog("*** Connection %i closed with %u queued lines not sent", slot, static_cast<unsigned>(dropped));
    }
}

// ircConnect and ircConnectEx after their argument checks: server, port and
// nick are arguments 1 to 3.
cell connectSlot(const char* function, AMX* amx, const cell* params, const ConnectionOptions& options) {
    const int slot = GetConnSlot();
    if (slot == -1) {
        hostLog("*** %s: no free connection slot", function);
        return 0;
    }
    pAMX = amx;
    ScriptString server(amx, params[1]);
    ScriptString nick(amx, params[3]);
    const int port = params[2];
    hostLog("*** Connecting to %s:%i... (connection #%i)", server.shown(), port, slot);
    IRC& connection = velk_conn[slot - 1];
    connection.connid = slot;
    const int result = connection.start(server.get(), port, nick.get(), options);
    if (result != 2) {
        hostLog("*** Failed to connect to IRC server %i! (code %i)", slot, result);
        return 0;
    }
    ListenMessages[slot - 1] = std::make_unique<XPThreads>(kListeners[slot - 1], kListenerStopTimeoutMs);
    if (!ListenMessages[slot - 1]->Run()) {
        hostLog("*** Failed to connect to IRC server %i! (no thread for the connection: the system has none left)",
                slot);
        ListenMessages[slot - 1].reset();
        connection.disconnect();
        connection.reset();
        return 0;
    }
    hostLog("*** IRC Socket %i established.", slot);
    hostLog("*** Connection %i uses %s", slot, connection.peer().c_str());
    OnConnect(slot);
    return slot;
}

}  // namespace

ConnectionOptions connectOptions() {
    ConnectionOptions options;
    const char* pacing = std::getenv(kSendPacingVariable);
    if (pacing == nullptr) return options;
    int burst = 0;
    int intervalMs = 0;
    char rest = '\0';
    if (std::sscanf(pacing, "%d/%d%c", &burst, &intervalMs, &rest) == 2 && burst >= 0 && intervalMs >= 0) {
        options.sendBurst = burst;
        options.sendIntervalMs = intervalMs;
    } else if (std::strcmp(pacing, "off") == 0) {
        options.sendBurst = 0;
    }
    return options;
}

std::uint32_t listen1(void*) { return listenOn(1); }
std::uint32_t listen2(void*) { return listenOn(2); }
std::uint32_t listen3(void*) { return listenOn(3); }
std::uint32_t listen4(void*) { return listenOn(4); }
std::uint32_t listen5(void*) { return listenOn(5); }

IRC* slotConnection(cell slot) {
    if (slot < 1 || slot > kSlotCount) return nullptr;
    return &velk_conn[slot - 1];
}

int GetConnSlot() {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        if (!bConn[slot - 1]) return slot;
    }
    return -1;
}

int OnConnect(int slot) {
    bConn[slot - 1] = true;
    PublicCall call(pAMX, "ircOnConnect");
    call.pushNumber(slot);
    call.exec();
    return 0;
}

cell n_Connect(AMX* amx, const cell* params) {
    if (!hasArgCount(params, 3, "ircConnect")) return 0;
    return connectSlot("ircConnect", amx, params, connectOptions());
}

cell n_ConnectEx(AMX* amx, const cell* params) {
    if (!hasArgCount(params, 4, "ircConnectEx")) return 0;
    const ConnectionOptions* options = findOptionSet("ircConnectEx", params[4]);
    if (options == nullptr) return 0;
    const std::string refused = connectRefusal(*options);
    if (!refused.empty()) {
        hostLog("*** ircConnectEx: %s", refused.c_str());
        return 0;
    }
    const std::string warning = connectWarning(*options);
    if (!warning.empty()) hostLog("*** ircConnectEx: %s", warning.c_str());
    // A copy: ircOnConnect may delete the set before connectSlot returns.
    return connectSlot("ircConnectEx", amx, params, ConnectionOptions(*options));
}

cell n_Disconnect(AMX*, const cell* params) {
    if (params[0] < 4) return 0;  // no slot given
    const cell slot = params[1];
    IRC* connection = slotConnection(slot);
    if (connection == nullptr || !bConn[slot - 1]) return 0;
    bConn[slot - 1] = false;
    connection->disconnect();
    stopListener(slot);  // holds no lock while it waits
    reportSendDrops(slot);
    reportUnsent(slot);
    eventQueue.endConnection(slot);  // what it queued is not for the slot's next connection
    connection->reset();
    return 1;
}

void reportSendDrops(int slot) {
    IRC& connection = velk_conn[slot - 1];
    if (!connection.hasDropReport()) return;
    const std::size_t dropped = connection.takeDropReport();
    if (dropped != 0) {
        hostLog("*** Send queue of connection %i full: %u lines dropped", slot, static_cast<unsigned>(dropped));
    }
}

void reportAllSendDrops() {
    for (int slot = 1; slot <= kSlotCount; ++slot) reportSendDrops(slot);
}

// The slots close in order: each slot's QUIT goes out before the next slot
// disconnects, but a server that reads nothing holds the next one up for
// kUnloadQuitOrderMs only, so the time bounds of the closes overlap.
void closeAllSlots() {
    for (IRC& connection : velk_conn) {
        connection.disconnect();
        connection.waitUntilQuitSent(IRC::Clock::now() + std::chrono::milliseconds(kUnloadQuitOrderMs));
    }
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        stopListener(slot);
        reportSendDrops(slot);
        reportUnsent(slot);
        velk_conn[slot - 1].releaseSocket();
    }
    connector::waitForLookups(connector::Clock::now() + std::chrono::milliseconds(kLookupUnloadWaitMs));
}

void forgetScript(AMX* amx) {
    if (amx == pAMX) pAMX = nullptr;
}
