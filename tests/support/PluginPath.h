// pluginPath: the plugin library the tests load into the stand-in host:
// the one this build made, or the file VELKIRC_TEST_PLUGIN names (the
// release library, run through the suite on the system it is made for).
// Threads: any; it only reads the environment.
#pragma once

#include <cstdlib>

inline const char* pluginPath() {
    const char* chosen = std::getenv("VELKIRC_TEST_PLUGIN");
    return chosen != nullptr && *chosen != '\0' ? chosen : VELKIRC_PLUGIN_PATH;
}
