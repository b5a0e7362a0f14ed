// OptionNatives: the script functions that make, fill and delete the
// option sets ircConnectEx takes. Script thread only; they work on the
// global optionSets, which needs no lock.
#pragma once

#include "amx.h"

struct ConnectionOptions;

// The set of a live handle, or null after a host-log line that names the
// script function and the handle.
ConnectionOptions* findOptionSet(const char* function, cell handle);

cell n_CreateOptions(AMX* amx, const cell* params);
cell n_SetOption(AMX* amx, const cell* params);
cell n_SetOptionText(AMX* amx, const cell* params);
cell n_DeleteOptions(AMX* amx, const cell* params);
