// The script-side include file declares exactly what the plugin registers.
#include "host/Host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

std::string includeFile() {
    std::ifstream in(VELKIRC_INCLUDE_FILE);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> declared(const std::string& text, const std::string& keyword) {
    std::set<std::string> names;
    const std::regex declaration("^" + keyword + "\\s+(\\w+)\\s*\\(");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, declaration)) names.insert(match[1]);
    }
    return names;
}

TEST(IncludeFile, DeclaresExactlyTheRegisteredNatives) {
    host::Host h(VELKIRC_PLUGIN_PATH);
    h.start();
    const std::vector<std::string> registered = h.loadScript().nativeNames();
    EXPECT_EQ(declared(includeFile(), "native"), std::set<std::string>(registered.begin(), registered.end()));
}

TEST(IncludeFile, DeclaresTheCallbacksAndItsVersion) {
    const std::string text = includeFile();
    EXPECT_EQ(declared(text, "forward"),
              (std::set<std::string>{"ircOnConnect", "ircOnUserSay", "ircOnUserJoin", "ircOnUserPart", "ircOnUserKick",
                                     "ircOnUserNick", "ircOnNotice", "ircOnAction"}));
    EXPECT_NE(text.find("#define VELKIRC_VERSION \"" VELKIRC_VERSION "\""), std::string::npos);
    EXPECT_NE(text.find("#if defined _velkirc_included"), std::string::npos);
}

}  // namespace
