/*
 * Lets scripts make, fill and delete option sets through integer handles. A setter first resolves
 * the handle to a live set and the id to a table row, then leaves checking and storing the value
 * to the row's rules. Failures become a host-log line naming the script function, and the script
 * sees 0. A set must be created before it is filled, and its handle is refused once it is deleted.
 */
#include "OptionNatives.h"

#include "HostLog.h"
#include "Options.h"
#include "ScriptArgs.h"

#include <string>

namespace {

// The option of a live set, or null after the host-log line that says
// which of the two does not exist.
const OptionRow* findLiveOption(const char* function, cell handle, cell id, ConnectionOptions** options) {
    *options = findOptionSet(function, handle);
    // Both failures return null, so a caller that gets a row also has a valid set in *options and
    // needs to test only the row.
    if (*options == nullptr) return nullptr;
    const OptionRow* row = findOption(id);
    if (row == nullptr) hostLog("*** %s: no option %d", function, static_cast<int>(id));
    return row;
}

// Turns the setters' convention, an empty string for success, into the script's 1 or 0.
cell refusedUnless(const char* function, const std::string& why) {
    if (why.empty()) return 1;
    hostLog("*** %s: %s", function, why.c_str());
    return 0;
}

}  // namespace

ConnectionOptions* findOptionSet(const char* function, cell handle) {
    ConnectionOptions* options = optionSets.find(handle);
    if (options == nullptr) {
        hostLog("*** %s: no option set %d (made by ircCreateOptions, not yet deleted)", function,
                static_cast<int>(handle));
    }
    return options;
}

cell n_CreateOptions(AMX*, const cell* params) {
    if (!hasArgCount(params, 0, "ircCreateOptions")) return 0;
    const cell handle = optionSets.create();
    // 0 can mean failure because handles start at 1.
    if (handle == 0) {
        hostLog("*** ircCreateOptions: %d option sets are in use; free one with ircDeleteOptions",
                static_cast<int>(OptionSets::kMaxSets));
    }
    return handle;
}

cell n_SetOption(AMX*, const cell* params) {
    static const char* const kName = "ircSetOption";
    if (!hasArgCount(params, 3, kName)) return 0;
    ConnectionOptions* options = nullptr;
    const OptionRow* row = findLiveOption(kName, params[1], params[2], &options);
    if (row == nullptr) return 0;
    return refusedUnless(kName, setNumberOption(*row, params[3], *options));
}

cell n_SetOptionText(AMX* amx, const cell* params) {
    static const char* const kName = "ircSetOptionText";
    if (!hasArgCount(params, 3, kName)) return 0;
    ConnectionOptions* options = nullptr;
    const OptionRow* row = findLiveOption(kName, params[1], params[2], &options);
    if (row == nullptr) return 0;
    ScriptString text(amx, params[3]);
    // The script's own length goes along so that setTextOption can notice a NUL inside the string.
    return refusedUnless(kName, setTextOption(*row, text.get(), text.length(), *options));
}

cell n_DeleteOptions(AMX*, const cell* params) {
    if (!hasArgCount(params, 1, "ircDeleteOptions")) return 0;
    // Called for its log line; after it the removal is certain to find the set.
    if (findOptionSet("ircDeleteOptions", params[1]) == nullptr) return 0;
    optionSets.remove(params[1]);
    return 1;
}
