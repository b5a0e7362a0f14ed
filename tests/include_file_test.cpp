// The script-side include file declares exactly what the plugin registers.
#include "host/Host.h"
#include "irc/ConnectionOptions.h"
#include "support/PluginPath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

// Reads the whole file at the path the build passes in VELKIRC_INCLUDE_FILE. If it cannot be
// opened, the result is an empty string, so the comparisons below fail instead of passing
// unnoticed.
std::string includeFile() {
    std::ifstream in(VELKIRC_INCLUDE_FILE);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Collects the names that follow keyword at the very start of a line; an indented or commented-out
// declaration does not count. The text is matched line by line because standard libraries differ
// on whether ^ also matches after a newline inside a string. The set merges repeated declarations.
std::set<std::string> declared(const std::string& text, const std::string& keyword) {
    std::set<std::string> names;
    // a tag may stand before the name: native IrcOptions:ircCreateOptions()
    const std::regex declaration("^" + keyword + "\\s+(?:\\w+:)?(\\w+)\\s*\\(");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, declaration)) names.insert(match[1]);
    }
    return names;
}

TEST(IncludeFile, DeclaresExactlyTheRegisteredNatives) {
    host::Host h(pluginPath());
    h.start();
    const std::vector<std::string> registered = h.loadScript().nativeNames();
    // Equality of the sets checks both directions: a native registered but not declared fails, and
    // so does one declared but not registered.
    EXPECT_EQ(declared(includeFile(), "native"), std::set<std::string>(registered.begin(), registered.end()));
}

TEST(IncludeFile, DeclaresTheCallbacksAndItsVersion) {
    const std::string text = includeFile();
    EXPECT_EQ(declared(text, "forward"),
              (std::set<std::string>{"ircOnConnect", "ircOnUserSay", "ircOnUserJoin", "ircOnUserPart", "ircOnUserKick",
                                     "ircOnUserNick", "ircOnNotice", "ircOnAction", "ircOnDisconnect"}));
    // The middle VELKIRC_VERSION is the build's macro, a string literal joined to its neighbours;
    // the one inside the quotes is plain text. With "1.2" the search is for #define
    // VELKIRC_VERSION "1.2".
    EXPECT_NE(text.find("#define VELKIRC_VERSION \"" VELKIRC_VERSION "\""), std::string::npos);
    EXPECT_NE(text.find("#if defined _velkirc_included"), std::string::npos);
}

// The include's "NAME = number" entries whose names start with prefix.
std::map<std::string, cell> numbered(const std::string& text, const std::string& prefix) {
    std::map<std::string, cell> named;
    // Exactly one space must stand on each side of the equals sign. "IRC_OPT_TLS = 10" yields
    // IRC_OPT_TLS with 10, while an entry without a written number is skipped and so missing from
    // the map.
    const std::regex entry("(" + prefix + "\\w+) = (\\d+)");
    // The iterator refers to both text and entry, so the regex has to be a named object that
    // outlives the loop.
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
        named[(*it)[1]] = static_cast<cell>(std::stoi((*it)[2]));
    }
    return named;
}

// Compiled scripts carry the option numbers, so they are pinned here; and
// every option the include names is one the plugin knows, under that name.
TEST(IncludeFile, NamesTheOptionsThePluginKnowsWithTheirFixedNumbers) {
    const std::string text = includeFile();
    const std::map<std::string, cell> named = numbered(text, "IRC_OPT_");
    EXPECT_EQ(named, (std::map<std::string, cell>{{"IRC_OPT_RECONNECT", 1}, {"IRC_OPT_ALTERNATE_NICK", 2},
                                                  {"IRC_OPT_SERVER_PASSWORD", 3}, {"IRC_OPT_USER_NAME", 4},
                                                  {"IRC_OPT_REAL_NAME", 5}, {"IRC_OPT_SEND_BURST", 6},
                                                  {"IRC_OPT_SEND_INTERVAL", 7}, {"IRC_OPT_PING_AFTER", 8},
                                                  {"IRC_OPT_LOST_AFTER", 9}, {"IRC_OPT_TLS", 10},
                                                  {"IRC_OPT_TLS_VERIFY", 11}, {"IRC_OPT_TLS_CA_FILE", 12},
                                                  {"IRC_OPT_TLS_FINGERPRINT", 13}, {"IRC_OPT_TLS_CERT_FILE", 14},
                                                  {"IRC_OPT_TLS_KEY_FILE", 15}, {"IRC_OPT_SASL", 16},
                                                  {"IRC_OPT_SASL_ACCOUNT", 17}, {"IRC_OPT_SASL_PASSWORD", 18},
                                                  {"IRC_OPT_SASL_REQUIRED", 19}, {"IRC_OPT_PREFER_IPV4", 20}}));
    using Sasl = ConnectionOptions::Sasl;
    // A scoped enum does not convert to cell by itself. Comparing with the enum's values ties the
    // include to the plugin's own numbers.
    const auto value = [](Sasl sasl) { return static_cast<cell>(sasl); };
    EXPECT_EQ(numbered(text, "IRC_SASL_"),
              (std::map<std::string, cell>{{"IRC_SASL_NONE", value(Sasl::kNone)},
                                           {"IRC_SASL_PLAIN", value(Sasl::kPlain)},
                                           {"IRC_SASL_EXTERNAL", value(Sasl::kExternal)}}));
    host::Host h(pluginPath());
    h.start();
    host::Script& script = h.loadScript();
    const cell options = script.callValue("ircCreateOptions", {});
    for (const auto& option : named) {
        SCOPED_TRACE(option.first);
        // Empties the log so that the count below covers this option's call alone.
        h.clearLog();
        // a value of the wrong kind or range: refused with a line that names the option
        script.callValue("ircSetOption", {host::num(options), host::num(option.second), host::num(-1)});
        // Must be an ASSERT, since the next line reads the first element.
        ASSERT_EQ(h.log().size(), 1u);
        // The colon before and the space after delimit the name: a line about IRC_OPT_TLS_VERIFY
        // does not pass for IRC_OPT_TLS.
        EXPECT_NE(h.log()[0].find(": " + option.first + " "), std::string::npos) << h.log()[0];
    }
    EXPECT_NE(text.find("#define VELKIRC_MAX_OPTIONS 64"), std::string::npos);
}

}  // namespace
