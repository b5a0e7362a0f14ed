// Natives: the bodies of the script functions that act on an open
// connection or query its registry. Script thread only; each takes its
// slot's connection lock through the connection object.
#pragma once

#include "amx.h"

cell n_Say(AMX* amx, const cell* params);
cell n_JoinChan(AMX* amx, const cell* params);
cell n_PartChan(AMX* amx, const cell* params);
cell n_SetMode(AMX* amx, const cell* params);
cell n_SendRawData(AMX* amx, const cell* params);
cell n_GetUserList(AMX* amx, const cell* params);
cell n_GetUserLevel(AMX* amx, const cell* params);
// ircGetNick(slot, dest[], size): the bot's current nick; 0 for a slot not open.
cell n_GetNick(AMX* amx, const cell* params);
