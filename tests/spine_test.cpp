// The plugin as the host sees it: entry points, the native table, the log.
#include "support/PluginFixture.h"
#include "support/PluginPath.h"

#include <algorithm>

namespace {

// What a script written for the first version calls.
const std::vector<std::string> kNatives = {
    "ircConnect", "ircDisconnect", "ircSay", "ircJoinChan", "ircPartChan",
    "ircGetUserList", "ircSetMode", "ircPollEvents", "ircGetUserLevel", "ircSendRawData"};
const std::vector<std::string> kOptionNatives = {"ircCreateOptions", "ircSetOption", "ircSetOptionText",
                                                 "ircDeleteOptions", "ircConnectEx", "ircGetNick"};

TEST(Spine, StartsAsAServerStartsIt) {
    host::Host h(pluginPath());
    EXPECT_EQ(h.supports(), 0x10200u);
    EXPECT_TRUE(h.load());
    EXPECT_EQ(h.log(), std::vector<std::string>{"*** velkirc " VELKIRC_VERSION " loaded"});
    h.clearLog();
    host::Script& script = h.loadScript();
    EXPECT_EQ(h.amxLoadResult(), 0);
    EXPECT_EQ(h.unloadScript(script), 0);
    EXPECT_EQ(h.log(), (std::vector<std::string>{"AmxLoad", "AmxUnload"}));
    h.clearLog();
    h.unload();
    EXPECT_EQ(h.log(), std::vector<std::string>{"*** velkirc unloaded"});
}

// A script that needs only the first ten natives still loads.
TEST(Spine, EveryScriptGetsTheSameNatives) {
    host::Host h(pluginPath());
    h.start();
    std::vector<std::string> sorted = kNatives;
    sorted.insert(sorted.end(), kOptionNatives.begin(), kOptionNatives.end());
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 3; ++i) {
        host::Script& script = h.loadScript(kNatives);
        EXPECT_EQ(h.amxLoadResult(), 0);
        EXPECT_EQ(script.nativeNames(), sorted);
    }
}

TEST(Spine, AmxLoadReturnsTheRegistrationResult) {
    host::Host h(pluginPath());
    h.start();
    h.loadScript({"ircConnect", "ircSomethingElse"});
    EXPECT_EQ(h.amxLoadResult(), kAmxErrNotFound);
}

TEST(Spine, NothingIsDereferencedBeforeLoadOrWithoutATable) {
    host::PluginLibrary library(pluginPath());
    EXPECT_NE(library.AmxLoad(nullptr), 0);
    EXPECT_EQ(library.AmxUnload(nullptr), 0);
    library.Unload();
    EXPECT_TRUE(library.Load(nullptr));
    void* data[256] = {};
    EXPECT_TRUE(library.Load(data));  // no log function, no call table
    host::Script script;
    EXPECT_NE(library.AmxLoad(script.amx()), 0);
    library.Unload();
}

// Each row: a native, the count it wants; called with one argument less and
// one more, it logs its own line with the count given and returns 0.
TEST(Spine, WrongArgumentCountsAreRefused) {
    struct Row { const char* native; int wants; };
    const Row kRows[] = {{"ircConnect", 3}, {"ircSay", 3}, {"ircJoinChan", 2}, {"ircPartChan", 2},
                         {"ircGetUserList", 4}, {"ircSetMode", 4}, {"ircGetUserLevel", 4},
                         {"ircSendRawData", 2}};
    host::Host h(pluginPath());
    h.start();
    host::Script& script = h.loadScript();
    for (const Row& row : kRows) {
        for (int given : {row.wants - 1, row.wants + 1}) {
            SCOPED_TRACE(std::string(row.native) + " with " + std::to_string(given));
            h.clearLog();
            std::vector<host::Arg> args(static_cast<std::size_t>(given), host::num(1));
            EXPECT_EQ(script.callValue(row.native, args), 0);
            EXPECT_EQ(h.log(), std::vector<std::string>{"*** " + std::string(row.native) + " expecting " +
                                                        std::to_string(row.wants) + " parameters, not " +
                                                        std::to_string(given)});
        }
    }
    EXPECT_TRUE(script.faults().empty());
}

}  // namespace
