/*
 * Turns typed words into native calls with the help of one constant table, which also feeds the
 * lookups, the usage lines and the help. buildCall checks the number of words against a function's
 * parameters, converts each by its kind and fills a Call in the native's argument order, adding
 * the output arrays that nobody types. Numbers go through parseNumber; options are first looked up
 * by name in a second table. Nothing here compares the function table with the plugin, so a row's
 * parameter order and its Writes value must match what the native expects.
 */
#include "Functions.h"

#include "Output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace console {

namespace {

constexpr ParamKind N = ParamKind::Number;
constexpr ParamKind T = ParamKind::Text;
constexpr ParamKind O = ParamKind::Option;

// The options of the include's IrcOption enum and the values of
// IRC_OPT_SASL, so that a person can type the names the include documents.
const struct {
    const char* name;
    cell id;
} kOptionNames[] = {
    {"IRC_OPT_RECONNECT", 1},       {"IRC_OPT_ALTERNATE_NICK", 2}, {"IRC_OPT_SERVER_PASSWORD", 3},
    {"IRC_OPT_USER_NAME", 4},       {"IRC_OPT_REAL_NAME", 5},      {"IRC_OPT_SEND_BURST", 6},
    {"IRC_OPT_SEND_INTERVAL", 7},   {"IRC_OPT_PING_AFTER", 8},     {"IRC_OPT_LOST_AFTER", 9},
    {"IRC_OPT_TLS", 10},            {"IRC_OPT_TLS_VERIFY", 11},       {"IRC_OPT_TLS_CA_FILE", 12},
    {"IRC_OPT_TLS_FINGERPRINT", 13}, {"IRC_OPT_TLS_CERT_FILE", 14},   {"IRC_OPT_TLS_KEY_FILE", 15},
    {"IRC_OPT_SASL", 16},           {"IRC_OPT_SASL_ACCOUNT", 17}, {"IRC_OPT_SASL_PASSWORD", 18},
    {"IRC_OPT_SASL_REQUIRED", 19},  {"IRC_OPT_PREFER_IPV4", 20},
    {"IRC_SASL_NONE", 0},           {"IRC_SASL_PLAIN", 1},        {"IRC_SASL_EXTERNAL", 2},
};

// Names are tried first and must match exactly, capitals included; anything else has to be a
// number, so IRC_OPT_SASL and 16 give the same value. Option ids and SASL values share the table,
// so either sort of name is accepted in either place. On failure value is left alone.
bool parseOption(const std::string& text, cell& value) {
    for (const auto& option : kOptionNames) {
        if (text == option.name) {
            value = option.id;
            return true;
        }
    }
    return parseNumber(text, value);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    // Equal lengths also keep b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string signature(const Function& function) {
    std::string text = function.name;
    for (const Param& param : function.params) {
        text += ' ';
        // The test is for a null pointer, not for an empty text: the argument of ircSetMode has ""
        // as its fallback and is shown as [argument].
        text += param.fallback ? std::string("[") + param.name + "]" : std::string(param.name);
    }
    return text;
}

}  // namespace

const std::vector<Function>& functions() {
    // Built on the first call and kept until the program ends, so the pointers the find functions
    // return stay valid. Typed words are matched to parameters by position, so within a row the
    // parameters with a fallback must come after the required ones.
    static const std::vector<Function> table = {
        {"ircConnect", {{"server", T, nullptr}, {"port", N, nullptr}, {"nick", T, nullptr}}, Writes::Nothing,
         "Connects to an IRC server (IPv6 or IPv4, plain TCP) and registers the nick.\n"
         "Result: the slot 1..5, or 0. ircOnConnect runs before it returns."},
        {"ircDisconnect", {{"slot", N, nullptr}}, Writes::Nothing,
         "Sends QUIT and closes the slot. Result: 1 if the slot was open, else 0."},
        {"ircSay", {{"slot", N, nullptr}, {"target", T, nullptr}, {"text", T, nullptr}}, Writes::Nothing,
         "Sends PRIVMSG to a channel or a nick. Result: 1 (also when the slot is\n"
         "not connected), 0 for a slot outside 1..5."},
        {"ircJoinChan", {{"slot", N, nullptr}, {"channel", T, nullptr}}, Writes::Nothing,
         "Sends JOIN; the channel may carry a key: \"#chan key\". Result: always 0.\n"
         "ircOnUserJoin runs with the own nick once the server confirms."},
        {"ircPartChan", {{"slot", N, nullptr}, {"channel", T, nullptr}}, Writes::Nothing,
         "Sends PART. Result: 1."},
        {"ircGetUserList", {{"slot", N, nullptr}, {"channel", T, nullptr}, {"size", N, "2048"}}, Writes::UserList,
         "Shows the channel's nick list (dest), at most size-1 characters.\n"
         "Result: 1; dest stays unwritten for a channel the plugin does not know."},
        {"ircSetMode",
         {{"slot", N, nullptr}, {"target", T, nullptr}, {"modes", T, nullptr}, {"argument", T, ""}},
         Writes::Nothing, "Sends MODE target modes [argument]. Result: 1."},
        {"ircPollEvents", {}, Writes::Nothing,
         "Runs the queued callbacks now (the console also does it every 50 ms).\n"
         "Result: 0."},
        {"ircGetUserLevel", {{"slot", N, nullptr}, {"channel", T, nullptr}, {"nick", T, nullptr}},
         Writes::UserLevel,
         "Shows the nick's status character in the channel (dest): @ ~ & % +, or -\n"
         "for none. Result: 1, or -1 when the slot is not connected or the channel\n"
         "is not known."},
        {"ircSendRawData", {{"slot", N, nullptr}, {"line", T, nullptr}}, Writes::Nothing,
         "Sends one raw IRC line as it is. Result: 1."},
        {"ircCreateOptions", {}, Writes::Nothing,
         "Makes an option set for ircConnectEx, holding the defaults.\n"
         "Result: its handle, or 0 when 64 sets exist."},
        {"ircSetOption", {{"options", N, nullptr}, {"option", O, nullptr}, {"value", O, nullptr}}, Writes::Nothing,
         "Sets a number option: IRC_OPT_RECONNECT (1, 0..1), IRC_OPT_SEND_BURST\n"
         "(6, 0..100 lines), IRC_OPT_SEND_INTERVAL (7, 0..60000 ms),\n"
         "IRC_OPT_PING_AFTER (8, 1..3600 s), IRC_OPT_LOST_AFTER (9, 1..3600 s),\n"
         "IRC_OPT_SASL (16: IRC_SASL_NONE, IRC_SASL_PLAIN or IRC_SASL_EXTERNAL),\n"
         "IRC_OPT_SASL_REQUIRED (19, 0 or 1) or IRC_OPT_PREFER_IPV4 (20, 0 or 1).\n"
         "Result: 1, or 0 when refused."},
        {"ircSetOptionText", {{"options", N, nullptr}, {"option", O, nullptr}, {"value", T, nullptr}},
         Writes::Nothing,
         "Sets a text option: IRC_OPT_ALTERNATE_NICK (2), IRC_OPT_SERVER_PASSWORD\n"
         "(3), IRC_OPT_USER_NAME (4), IRC_OPT_REAL_NAME (5), IRC_OPT_SASL_ACCOUNT\n"
         "(17) or IRC_OPT_SASL_PASSWORD (18). Result: 1, or 0 when refused."},
        {"ircDeleteOptions", {{"options", N, nullptr}}, Writes::Nothing,
         "Frees an option set. Result: 1, or 0 when it does not exist."},
        {"ircConnectEx",
         {{"server", T, nullptr}, {"port", N, nullptr}, {"nick", T, nullptr}, {"options", N, nullptr}},
         Writes::Nothing, "ircConnect with the options of a set (copied). Result: the slot 1..5, or 0."},
        {"ircGetNick", {{"slot", N, nullptr}, {"size", N, "64"}}, Writes::UserList,
         "Shows the bot's current nick (dest). Result: 1, or 0 when the slot is\n"
         "not open."},
    };
    return table;
}

const Function* findFunction(const std::string& name) {
    for (const Function& function : functions()) {
        if (name == function.name) return &function;
    }
    return nullptr;
}

// An exact match is found too, so try findFunction first where the difference matters.
const Function* findFunctionIgnoringCase(const std::string& name) {
    for (const Function& function : functions()) {
        if (sameIgnoringCase(name, function.name)) return &function;
    }
    return nullptr;
}

std::string usage(const Function& function) { return "usage: " + signature(function); }

std::string helpFor(const Function& function) {
    std::string text = signature(function) + "\n";
    std::size_t start = 0;
    const std::string about = function.about;
    // Indents each line of the text by four spaces. With <= rather than <, an empty text, or one
    // that ends in a line break, still gives a last line; substr accepts a start equal to the
    // size.
    while (start <= about.size()) {
        const std::size_t end = about.find('\n', start);
        text += "    " + about.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return text;
}

std::string helpText() {
    std::string text =
        "Type a script function and its arguments, separated by spaces. Numbers\n"
        "are digits (or 0x...); a text with spaces goes in double quotes, where\n"
        "\\\" is a quote and \\\\ a backslash; \"\" is an empty text.\n"
        "Example: ircSay 1 #test \"hello there\"\n\n";
    // Follows the table's order, so a new row appears in the help without a change here.
    for (const Function& function : functions()) text += helpFor(function);
    text +=
        "\nCallbacks are shown as they run: ircOnConnect(slot), and, from the\n"
        "polls, ircOnUserSay(slot, target, sender, text), ircOnUserJoin(slot,\n"
        "channel, nick), ircOnUserPart(slot, channel, nick), ircOnUserKick(slot,\n"
        "channel, nick, by, reason), ircOnUserNick(slot, oldnick, newnick),\n"
        "ircOnNotice(slot, target, sender, text), ircOnAction(slot, target,\n"
        "sender, text), ircOnDisconnect(slot, reason).\n"
        "Console commands: help [function], quit or exit (end of input and\n"
        "Ctrl-C do the same: the slots are closed and the plugin unloaded).";
    return text;
}

// Checks the form by hand before converting, because strtoll alone would skip leading blanks and
// stop quietly at the first odd character. A sign may stand before the 0x, so "-0x1F" gives -31.
// value is written only on success.
bool parseNumber(const std::string& text, cell& value) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    const char* digits = begin + ((begin[0] == '-' || begin[0] == '+') ? 1 : 0);
    // When digits[0] is '0', digits[1] is at worst the ending 0, so this never reads past the
    // text.
    const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const char* first = hex ? digits + 2 : digits;
    // Refuses an empty number: a lone sign, or "0x" with nothing after it.
    if (*first == '\0') return false;
    for (const char* p = first; *p; ++p) {
        const bool ok = hex ? std::strchr("0123456789abcdefABCDEF", *p) != nullptr : (*p >= '0' && *p <= '9');
        if (!ok) return false;
    }
    errno = 0;
    char* end = nullptr;
    // The base is passed explicitly, so a leading 0 does not mean octal: "010" is 10. Both bases
    // accept the sign, and base 16 accepts the 0x prefix as well.
    const long long parsed = std::strtoll(begin, &end, hex ? 16 : 10);
    if (errno == ERANGE || *end != '\0') return false;
    // Keeps the cast below from changing the value. With a 32-bit cell, 0xFFFFFFFF is refused
    // rather than turned into -1.
    if (parsed < std::numeric_limits<cell>::min() || parsed > std::numeric_limits<cell>::max()) return false;
    value = static_cast<cell>(parsed);
    return true;
}

bool buildCall(const Function& function, const std::vector<Word>& typed, Call& call, std::string& error) {
    std::size_t required = 0;
    // A parameter without a fallback must be typed. ircSetMode has three of those and one
    // optional, so it takes 3 to 4 words.
    for (const Param& param : function.params) required += param.fallback ? 0 : 1;
    if (typed.size() < required || typed.size() > function.params.size()) {
        error = std::string(function.name) + " takes " +
                (required == function.params.size() ? std::to_string(required)
                                                     : std::to_string(required) + " to " +
                                                           std::to_string(function.params.size())) +
                (function.params.size() == 1 ? " argument" : " arguments") + ", not " +
                std::to_string(typed.size()) + "; " + usage(function);
        return false;
    }
    // Reset only after the count check. A later error returns with the arguments gathered so far
    // still in call, so callers may use it only when the result is true.
    call = Call();
    call.native = function.name;
    // Both UserList rows have a size parameter, whose typed or fallback value replaces this one.
    cell listSize = kDefaultListSize;
    for (std::size_t i = 0; i < function.params.size(); ++i) {
        const Param& param = function.params[i];
        // A word left out is replaced by the fallback, which then goes through the same conversion
        // as typed text. It cannot be null here: the count check ensures that all required
        // parameters were typed, as long as they come first in the row.
        const Word word = i < typed.size() ? typed[i] : Word{param.fallback, true};
        if (param.kind == ParamKind::Text) {
            call.args.push_back(host::str(word.text));
            continue;
        }
        cell value = 0;
        const bool parsed = param.kind == ParamKind::Option ? parseOption(word.text, value) : parseNumber(word.text, value);
        // Quotes make a word a text, so "5" in quotes is refused for a number. The fallback word
        // is marked quoted too, and the test on i exempts it.
        if ((word.quoted && i < typed.size()) || !parsed) {
            error = std::string(function.name) + ": " + param.name +
                    (param.kind == ParamKind::Option ? " must be a number or an IRC_OPT_ name, not "
                                                     : " must be a number, not ") +
                    quoted(word.text) + "; " + usage(function);
            return false;
        }
        // The parameter is recognised by its name, so renaming it in the table would send the size
        // out in the wrong place. ircGetNick is a UserList row as well, with 64 as its fallback.
        if (function.writes == Writes::UserList && std::strcmp(param.name, "size") == 0) {
            if (value > kMaxListSize) {
                error = std::string(function.name) + ": size must be at most " + std::to_string(kMaxListSize);
                return false;
            }
            listSize = value;
            continue;  // laid out after dest
        }
        call.args.push_back(host::num(value));
    }
    // The size is passed after the array it describes: ircGetUserList with the words 1 #c 100
    // becomes 1, "#c", dest[100], 100. With a size of 0 the array has one cell, but the native is
    // still told 0.
    if (function.writes == Writes::UserList) {
        // dest gets the size asked for; a size below 1 still gets one cell,
        // which the plugin must leave alone.
        call.args.push_back(host::array(static_cast<std::size_t>(listSize > 0 ? listSize : 1)));
        call.args.push_back(host::num(listSize));
        call.arrayNames.push_back("dest");
    } else if (function.writes == Writes::UserLevel) {
        // No size goes with this array, so kLevelCells must cover the most the native writes.
        call.args.push_back(host::array(kLevelCells));
        call.arrayNames.push_back("dest");
    }
    return true;
}

std::string callText(const std::string& native, const std::vector<host::Arg>& args) {
    std::string text = native + "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) text += ", ";
        const host::Arg& arg = args[i];
        switch (arg.kind) {
        case host::Arg::Kind::Number: text += std::to_string(arg.number); break;
        case host::Arg::Kind::String: text += quoted(arg.text); break;
        // Shows an array by its length only, under the fixed name dest, as its cells are there for
        // the native to fill: ircGetUserList(1, "#c", dest[2048], 2048).
        case host::Arg::Kind::Array: text += "dest[" + std::to_string(arg.cells.size()) + "]"; break;
        }
    }
    return text + ")";
}

}  // namespace console
