/*
 * Carries out a script's requests on one connection. Each function checks its argument count,
 * turns the slot number into a connection object and gives up early when either fails. The sending
 * functions then hand the script's texts to that connection. The two registry queries look up the
 * channel and copy the answer while holding the connection lock, and write to script memory only
 * after releasing it.
 */
#include "Natives.h"

#include "HostLog.h"
#include "ScriptArgs.h"
#include "Slots.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// The joined nick list is built in a work buffer of this size, NUL included.
constexpr std::size_t kUserListBufferSize = 2024;

// The nick list joined by spaces, cut to what the work buffer holds.
std::string joinNicks(const NickList& nicks, const ServerFeatures& features) {
    // The NUL takes one of the 2024 bytes, so 2023 characters remain. With 2020 already joined, a
    // space and a five-letter nick make 2026, and the resize cuts the last three letters: the
    // final nick can be incomplete.
    constexpr std::size_t kMaxLength = kUserListBufferSize - 1;
    std::string joined;
    joined.reserve(kMaxLength + 1);  // one allocation, whatever the list
    for (const NickList::Member& member : nicks.members()) {
        // Comparing addresses finds the first member without a counter, so the list neither starts
        // nor ends with a space.
        if (&member != &nicks.members().front()) joined += ' ';
        NickList::appendShown(joined, member, features);
        if (joined.size() >= kMaxLength) {
            joined.resize(kMaxLength);
            break;
        }
    }
    return joined;
}

}  // namespace

cell n_Say(AMX* amx, const cell* params) {
    if (!hasArgCount(params, 3, "ircSay")) return 0;
    IRC* connection = slotConnection(params[1]);
    if (connection == nullptr) return 0;
    ScriptString target(amx, params[2]);
    ScriptString text(amx, params[3]);
    connection->privmsg(target.get(), text.get());
    return 1;
}

cell n_JoinChan(AMX* amx, const cell* params) {
    if (!hasArgCount(params, 2, "ircJoinChan")) return 0;
    IRC* connection = slotConnection(params[1]);
    if (connection == nullptr) return 0;
    ScriptString channel(amx, params[2]);
    // Only the logged copy goes through channelsWithoutKeys; join needs the script's text whole.
    hostLog("Joining %s...", IRC::channelsWithoutKeys(channel.get()).c_str());
    connection->join(channel.get());
    return 0;
}

cell n_PartChan(AMX* amx, const cell* params) {
    if (!hasArgCount(params, 2, "ircPartChan")) return 0;
    IRC* connection = slotConnection(params[1]);
    if (connection == nullptr) return 0;
    ScriptString channel(amx, params[2]);
    connection->part(channel.get());
    return 1;
}

cell n_SetMode(AMX* amx, const cell* params) {
    if (!hasArgCount(params, 4, "ircSetMode")) return 0;
    IRC* connection = slotConnection(params[1]);
    if (connection == nullptr) return 0;
    ScriptString target(amx, params[2]);
    ScriptString modes(amx, params[3]);
    ScriptString argument(amx, params[4]);
    connection->mode(target.get(), modes.get(), argument.get());
    return 1;
}

cell n_SendRawData(AMX* amx, const cell* params) {
    if (!hasArgCount(params, 2, "ircSendRawData")) return 0;
    IRC* connection = slotConnection(params[1]);
    if (connection == nullptr) return 0;
    ScriptString data(amx, params[2]);
    connection->raw(data.get());
    return 1;
}

cell n_GetUserList(AMX* amx, const cell* params) {
    if (!hasArgCount(params, 4, "ircGetUserList")) return 0;
    IRC* connection = slotConnection(params[1]);
    if (connection == nullptr) return 0;
    ScriptString channel(amx, params[2]);
    int index;
    std::string joined;
    {
        // The index and the list it leads to are read under one hold, because the listener thread
        // may change the registry as soon as the lock is free.
        Hold hold(connection->connLock);
        index = connection->GetChanIndex(channel.get());
        if (index != -1) joined = joinNicks(connection->nicks(index), connection->features());
    }
    // For a channel that is not found the script's buffer stays as it was, though the result is
    // still 1.
    if (index != -1) setScriptText(amx, params[3], joined.c_str(), params[4]);
    return 1;
}

cell n_GetUserLevel(AMX* amx, const cell* params) {
    if (!hasArgCount(params, 4, "ircGetUserLevel")) return 0;
    const cell slot = params[1];
    IRC* connection = slotConnection(slot);
    if (connection == nullptr) return -1;
    ScriptString channel(amx, params[2]);
    ScriptString nick(amx, params[3]);
    int index;
    // This value is only for the log line when the channel is not found; the script then gets -1
    // and its buffer is not written.
    std::string level = "-";
    {
        Hold hold(connection->connLock);
        index = connection->GetChanIndex(channel.get());
        if (index != -1) level = connection->getuserlevel(index, nick.get());
    }
    hostLog("GetUserLevel(%i, %s) = %s.\n", index, nick.shown(), level.c_str());
    // Slots count from 1 and bConn from 0, so slot 1 is bConn[0].
    if (!bConn[slot - 1] || index == -1) return -1;
    setScriptText(amx, params[4], level.c_str(), 4);
    return 1;
}

cell n_GetNick(AMX* amx, const cell* params) {
    if (!hasArgCount(params, 3, "ircGetNick")) return 0;
    const cell slot = params[1];
    IRC* connection = slotConnection(slot);
    // The null test must come first: it keeps a refused slot number from being used as an index
    // into bConn.
    if (connection == nullptr || !bConn[slot - 1]) return 0;
    setScriptText(amx, params[2], connection->currentNick().c_str(), params[3]);
    return 1;
}
