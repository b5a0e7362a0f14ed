// Option sets: each option's accepted and refused values, handles that do
// not exist (never made, deleted, past the bound), and the registration
// lines ircConnectEx sends with them.
#include "plugin/Options.h"
#include "support/PluginFixture.h"
#include "support/StdoutCapture.h"

#include <climits>
#include <set>
#include <utility>

namespace {

using host::Arg;
using host::array;
using host::num;
using host::str;

// One call of a native with the value it must return and the line it must leave in the host log.
struct CallRow {
    const char* native;
    std::vector<Arg> args;
    cell result;
    std::string log;  // the host-log line, "" for none
};

// Names the row in a failure. Texts are cut to 20 characters but their full size is added, so 255
// and 256 times 'p' can still be told apart.
std::string describe(const CallRow& row) {
    std::string out = row.native;
    for (const Arg& a : row.args) {
        if (a.kind == Arg::Kind::Number) out += " " + std::to_string(a.number);
        else if (a.kind == Arg::Kind::String) out += " \"" + a.text.substr(0, 20) + "\" (" + std::to_string(a.text.size()) + ")";
        else out += " [" + std::to_string(a.cells.size()) + " cells]";
    }
    return out;
}

// A script string whose second cell reads as NUL once cut to a byte.
Arg textWithHiddenNul() { return Arg{Arg::Kind::Array, 0, "", {'a', 0x100, 'b', 0}}; }

// Gives each test a set of its own in handle, and helpers to run call tables and to connect with a
// set.
class Options : public PluginFixture {
protected:
    // The base is set up first, then the set is made through the native as a script would do it.
    void SetUp() override {
        PluginFixture::SetUp();
        handle = call("ircCreateOptions", {});
        // Handles are positive and 0 means refused. A fatal failure here keeps the test body from
        // running with a set that does not exist.
        ASSERT_GT(handle, 0) << recorded();
    }

    // Runs the rows in order without resetting anything between them but the log, so a value set
    // by one row is still there for the next.
    void expectRows(const std::vector<CallRow>& rows) {
        for (const CallRow& row : rows) {
            SCOPED_TRACE(describe(row));
            // Cleared before the call, so the log compared below holds this row's lines alone.
            hostRef().clearLog();
            EXPECT_EQ(call(row.native, row.args), row.result);
            // The whole log is compared: a row without a line demands an empty log, and a row with
            // one fails if a second line appears.
            EXPECT_EQ(hostRef().log(), row.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.log});
        }
    }

    // ircConnectEx to the server with the set, then the server's welcome.
    cell connectEx(FakeIrcServer& server, cell options, const std::string& nick = "velkbot", std::size_t client = 0) {
        const cell slot = call("ircConnectEx", {str("127.0.0.1"), num(server.port()), str(nick), num(options)});
        // A refused call gives 0 and opens no connection, so there is nobody to welcome. client
        // picks the connection on the fake server, counted from 0.
        if (slot > 0) server.welcome(nick, client);
        return slot;
    }

    // The set made in SetUp(); some tests delete it.
    cell handle = 0;
};

// The rows go through the options by number, with values on the bounds, values just past them and
// the setter of the wrong kind. An accepted value must log nothing; a refused one must return 0
// and log one line.
TEST_F(Options, EachOptionTakesItsValuesAndRefusesTheRest) {
    const cell h = handle;
    // 255 characters is the upper bound for the password and the real name; one more letter makes
    // the 256 that is refused.
    const std::string longest(255, 'p');
    // The hidden NUL is the cell 0x100: it is not zero, so it does not end the script string, but
    // its low byte is 0. A check made on the text after conversion has to find it. An empty
    // password or user name is a valid value, while an empty real name is refused, so their ranges
    // start at 0 and 1.
    const std::vector<CallRow> rows = {
        {"ircSetOptionText", {num(h), num(3), str("secret")}, 1, ""},
        {"ircSetOptionText", {num(h), num(3), str("two words")}, 1, ""},
        {"ircSetOptionText", {num(h), num(3), str("")}, 1, ""},
        {"ircSetOptionText", {num(h), num(3), str(longest)}, 1, ""},
        {"ircSetOptionText", {num(h), num(3), str(longest + "p")}, 0,
         "*** ircSetOptionText: IRC_OPT_SERVER_PASSWORD must have 0 to 255 characters, not 256"},
        {"ircSetOptionText", {num(h), num(3), str("pw\r\nQUIT")}, 0,
         "*** ircSetOptionText: IRC_OPT_SERVER_PASSWORD must not contain CR, LF or NUL"},
        {"ircSetOptionText", {num(h), num(3), str("pw\n")}, 0,
         "*** ircSetOptionText: IRC_OPT_SERVER_PASSWORD must not contain CR, LF or NUL"},
        {"ircSetOptionText", {num(h), num(3), textWithHiddenNul()}, 0,
         "*** ircSetOptionText: IRC_OPT_SERVER_PASSWORD must not contain CR, LF or NUL"},
        {"ircSetOption", {num(h), num(3), num(1)}, 0,
         "*** ircSetOption: IRC_OPT_SERVER_PASSWORD takes a text: use ircSetOptionText"},

        {"ircSetOptionText", {num(h), num(4), str("agent")}, 1, ""},
        {"ircSetOptionText", {num(h), num(4), str("")}, 1, ""},
        {"ircSetOptionText", {num(h), num(4), str(std::string(64, 'u'))}, 1, ""},
        {"ircSetOptionText", {num(h), num(4), str(std::string(65, 'u'))}, 0,
         "*** ircSetOptionText: IRC_OPT_USER_NAME must have 0 to 64 characters, not 65"},
        {"ircSetOptionText", {num(h), num(4), str("a\rb")}, 0,
         "*** ircSetOptionText: IRC_OPT_USER_NAME must not contain CR, LF or NUL"},
        {"ircSetOption", {num(h), num(4), num(0)}, 0,
         "*** ircSetOption: IRC_OPT_USER_NAME takes a text: use ircSetOptionText"},

        {"ircSetOptionText", {num(h), num(5), str("Velk Bot")}, 1, ""},
        {"ircSetOptionText", {num(h), num(5), str(longest)}, 1, ""},
        {"ircSetOptionText", {num(h), num(5), str("")}, 0,
         "*** ircSetOptionText: IRC_OPT_REAL_NAME must have 1 to 255 characters, not 0"},
        {"ircSetOptionText", {num(h), num(5), str(longest + "r")}, 0,
         "*** ircSetOptionText: IRC_OPT_REAL_NAME must have 1 to 255 characters, not 256"},
        {"ircSetOptionText", {num(h), num(5), textWithHiddenNul()}, 0,
         "*** ircSetOptionText: IRC_OPT_REAL_NAME must not contain CR, LF or NUL"},

        {"ircSetOption", {num(h), num(6), num(0)}, 1, ""},
        {"ircSetOption", {num(h), num(6), num(5)}, 1, ""},
        {"ircSetOption", {num(h), num(6), num(100)}, 1, ""},
        {"ircSetOption", {num(h), num(6), num(101)}, 0, "*** ircSetOption: IRC_OPT_SEND_BURST must be 0 to 100, not 101"},
        {"ircSetOption", {num(h), num(6), num(-1)}, 0, "*** ircSetOption: IRC_OPT_SEND_BURST must be 0 to 100, not -1"},
        {"ircSetOption", {num(h), num(6), num(INT_MIN)}, 0,
         "*** ircSetOption: IRC_OPT_SEND_BURST must be 0 to 100, not " + std::to_string(INT_MIN)},
        {"ircSetOptionText", {num(h), num(6), str("5")}, 0,
         "*** ircSetOptionText: IRC_OPT_SEND_BURST takes a number: use ircSetOption"},

        {"ircSetOption", {num(h), num(7), num(0)}, 1, ""},
        {"ircSetOption", {num(h), num(7), num(60000)}, 1, ""},
        {"ircSetOption", {num(h), num(7), num(60001)}, 0,
         "*** ircSetOption: IRC_OPT_SEND_INTERVAL must be 0 to 60000, not 60001"},
        {"ircSetOption", {num(h), num(7), num(-1000)}, 0,
         "*** ircSetOption: IRC_OPT_SEND_INTERVAL must be 0 to 60000, not -1000"},
        {"ircSetOptionText", {num(h), num(7), str("")}, 0,
         "*** ircSetOptionText: IRC_OPT_SEND_INTERVAL takes a number: use ircSetOption"},
        {"ircSetOption", {num(h), num(1), num(0)}, 1, ""},
        {"ircSetOption", {num(h), num(1), num(1)}, 1, ""},
        {"ircSetOption", {num(h), num(1), num(2)}, 0, "*** ircSetOption: IRC_OPT_RECONNECT must be 0 to 1, not 2"},
        {"ircSetOptionText", {num(h), num(1), str("1")}, 0,
         "*** ircSetOptionText: IRC_OPT_RECONNECT takes a number: use ircSetOption"},
        {"ircSetOptionText", {num(h), num(2), str("velk_relay")}, 1, ""},
        {"ircSetOptionText", {num(h), num(2), str("")}, 1, ""},
        {"ircSetOptionText", {num(h), num(2), str("two words")}, 0,
         "*** ircSetOptionText: IRC_OPT_ALTERNATE_NICK must not contain a space or a comma"},
        {"ircSetOptionText", {num(h), num(2), str("a,b")}, 0,
         "*** ircSetOptionText: IRC_OPT_ALTERNATE_NICK must not contain a space or a comma"},
        {"ircSetOptionText", {num(h), num(2), str(std::string(65, 'n'))}, 0,
         "*** ircSetOptionText: IRC_OPT_ALTERNATE_NICK must have 0 to 64 characters, not 65"},
        {"ircSetOption", {num(h), num(8), num(1)}, 1, ""},
        {"ircSetOption", {num(h), num(8), num(3600)}, 1, ""},
        {"ircSetOption", {num(h), num(8), num(0)}, 0, "*** ircSetOption: IRC_OPT_PING_AFTER must be 1 to 3600, not 0"},
        {"ircSetOption", {num(h), num(9), num(1)}, 1, ""},
        {"ircSetOption", {num(h), num(9), num(3601)}, 0,
         "*** ircSetOption: IRC_OPT_LOST_AFTER must be 1 to 3600, not 3601"},

        {"ircSetOption", {num(h), num(16), num(0)}, 1, ""},
        {"ircSetOption", {num(h), num(16), num(2)}, 1, ""},
        {"ircSetOption", {num(h), num(16), num(3)}, 0, "*** ircSetOption: IRC_OPT_SASL must be 0 to 2, not 3"},
        {"ircSetOption", {num(h), num(16), num(-1)}, 0, "*** ircSetOption: IRC_OPT_SASL must be 0 to 2, not -1"},
        {"ircSetOptionText", {num(h), num(16), str("PLAIN")}, 0,
         "*** ircSetOptionText: IRC_OPT_SASL takes a number: use ircSetOption"},
        {"ircSetOptionText", {num(h), num(17), str("velk")}, 1, ""},
        {"ircSetOptionText", {num(h), num(17), str(std::string(101, 'a'))}, 0,
         "*** ircSetOptionText: IRC_OPT_SASL_ACCOUNT must have 0 to 100 characters, not 101"},
        {"ircSetOptionText", {num(h), num(18), str("two words: fine")}, 1, ""},
        {"ircSetOptionText", {num(h), num(18), str("pw\r\nQUIT")}, 0,
         "*** ircSetOptionText: IRC_OPT_SASL_PASSWORD must not contain CR, LF or NUL"},
        {"ircSetOption", {num(h), num(18), num(1)}, 0,
         "*** ircSetOption: IRC_OPT_SASL_PASSWORD takes a text: use ircSetOptionText"},
        {"ircSetOption", {num(h), num(19), num(0)}, 1, ""},
        {"ircSetOption", {num(h), num(19), num(2)}, 0, "*** ircSetOption: IRC_OPT_SASL_REQUIRED must be 0 or 1, not 2"},
        {"ircSetOption", {num(h), num(20), num(1)}, 1, ""},
        {"ircSetOption", {num(h), num(20), num(-1)}, 0, "*** ircSetOption: IRC_OPT_PREFER_IPV4 must be 0 or 1, not -1"},
        {"ircSetOptionText", {num(h), num(20), str("1")}, 0,
         "*** ircSetOptionText: IRC_OPT_PREFER_IPV4 takes a number: use ircSetOption"},
    };
    expectRows(rows);
}

// Ids that no option has are refused by both setters.
TEST_F(Options, IdsWithoutAnOptionAreRefusedByBothSetters) {
    std::vector<CallRow> rows;
    // 0 lies just below the lowest id used in the table above and 21 just above the highest. The
    // negative and extreme values check that an id is compared as a signed cell before it is used
    // to look anything up.
    for (cell id : {0, 21, 22, -1, INT_MAX, INT_MIN}) {
        const std::string log = "no option " + std::to_string(id);
        // The value would suit a numeric option and the text a text option, so the id alone is the
        // reason for the refusal.
        rows.push_back({"ircSetOption", {num(handle), num(id), num(1)}, 0, "*** ircSetOption: " + log});
        rows.push_back({"ircSetOptionText", {num(handle), num(id), str("x")}, 0, "*** ircSetOptionText: " + log});
    }
    expectRows(rows);
}

// Both too few and too many arguments are refused, and the line names the count expected and the
// count given.
TEST_F(Options, WrongArgumentCountsAreRefused) {
    expectRows({
        {"ircCreateOptions", {num(1)}, 0, "*** ircCreateOptions expecting 0 parameters, not 1"},
        {"ircSetOption", {num(handle), num(6)}, 0, "*** ircSetOption expecting 3 parameters, not 2"},
        {"ircSetOptionText", {num(handle), num(3), str("a"), str("b")}, 0,
         "*** ircSetOptionText expecting 3 parameters, not 4"},
        {"ircDeleteOptions", {}, 0, "*** ircDeleteOptions expecting 1 parameters, not 0"},
        {"ircConnectEx", {str("127.0.0.1"), num(6667), str("n")}, 0, "*** ircConnectEx expecting 4 parameters, not 3"},
    });
    // Returns 1 only for a live set, so none of the refused calls above, ircDeleteOptions without
    // a handle among them, removed it.
    EXPECT_EQ(call("ircDeleteOptions", {num(handle)}), 1);  // the set was left alone
}

TEST_F(Options, HandlesThatDoNotExistAreRefusedEverywhere) {
    // A handle that was valid once, as a script might still hold it after deleting the set.
    const cell deleted = call("ircCreateOptions", {});
    ASSERT_GT(deleted, 0);
    // If both were the same set, the deletion below would take away the one that the last check
    // still needs.
    ASSERT_NE(deleted, handle);
    EXPECT_EQ(call("ircDeleteOptions", {num(deleted)}), 1);
    FakeIrcServer server;
    std::vector<CallRow> rows;
    // After the deleted handle come zero, negative numbers, a number never given out and the two
    // ends of the cell range.
    for (cell bad : {deleted, 0, -1, 99999, INT_MAX, INT_MIN}) {
        const std::string log = " no option set " + std::to_string(bad) + " (made by ircCreateOptions, not yet deleted)";
        rows.push_back({"ircSetOption", {num(bad), num(6), num(1)}, 0, "*** ircSetOption:" + log});
        rows.push_back({"ircSetOptionText", {num(bad), num(3), str("pw")}, 0, "*** ircSetOptionText:" + log});
        rows.push_back({"ircDeleteOptions", {num(bad)}, 0, "*** ircDeleteOptions:" + log});
        // The server is real and listening, so the bad handle is the one reason to refuse, and an
        // attempt to connect all the same would show in clientCount().
        rows.push_back({"ircConnectEx", {str("127.0.0.1"), num(server.port()), str("velkbot"), num(bad)}, 0,
                        "*** ircConnectEx:" + log});
    }
    expectRows(rows);
    EXPECT_EQ(server.clientCount(), 0u);  // no slot was tried
    // The live set still takes a value after all the failed lookups.
    EXPECT_EQ(call("ircSetOption", {num(handle), num(6), num(1)}), 1);
}

// A login that cannot happen is refused before any slot is tried.
TEST_F(Options, ConnectExRefusesALoginItCannotMake) {
    // texts holds pairs of option number and text; sasl is the value given to option 16, where 1
    // is PLAIN and 2 is EXTERNAL.
    struct LoginRow {
        const char* what;
        std::vector<std::pair<cell, std::string>> texts;
        cell sasl;
        std::string log;
    };
    // The setters accept these values one by one; the combination is judged when ircConnectEx
    // runs. With 17 set to "velk" and option 16 set to 1, the missing password comes to light only
    // there. The EXTERNAL row sets account and password too, which does not make up for the
    // missing TLS.
    const LoginRow kRows[] = {
        {"PLAIN without anything", {}, 1,
         "*** ircConnectEx: IRC_SASL_PLAIN needs IRC_OPT_SASL_ACCOUNT and IRC_OPT_SASL_PASSWORD"},
        {"PLAIN without a password", {{17, "velk"}}, 1,
         "*** ircConnectEx: IRC_SASL_PLAIN needs IRC_OPT_SASL_ACCOUNT and IRC_OPT_SASL_PASSWORD"},
        {"PLAIN without an account", {{18, "pw"}}, 1,
         "*** ircConnectEx: IRC_SASL_PLAIN needs IRC_OPT_SASL_ACCOUNT and IRC_OPT_SASL_PASSWORD"},
        {"EXTERNAL without TLS", {{17, "velk"}, {18, "pw"}}, 2,
         "*** ircConnectEx: IRC_SASL_EXTERNAL needs TLS with a client certificate and its key"},
    };
    FakeIrcServer server;
    for (const LoginRow& row : kRows) {
        SCOPED_TRACE(row.what);
        // A new set for each row, so that the account from one row cannot complete the login of
        // the next.
        const cell set = call("ircCreateOptions", {});
        for (const auto& text : row.texts) ASSERT_EQ(call("ircSetOptionText", {num(set), num(text.first), str(text.second)}), 1);
        ASSERT_EQ(call("ircSetOption", {num(set), num(16), num(row.sasl)}), 1);
        // The setup calls are done; from here the log may hold only the line from ircConnectEx.
        hostRef().clearLog();
        EXPECT_EQ(call("ircConnectEx", {str("127.0.0.1"), num(server.port()), str("velkbot"), num(set)}), 0);
        EXPECT_EQ(hostRef().log(), std::vector<std::string>{row.log});
        // The refused connect must leave the set alive, so deleting it still succeeds.
        EXPECT_EQ(call("ircDeleteOptions", {num(set)}), 1);
    }
    EXPECT_EQ(server.clientCount(), 0u);
}

// Fills the table of sets to its bound, checks that one more is refused, then frees one place and
// checks that the new handle is a new number.
TEST_F(Options, AtMostTheBoundLiveAtOnceAndDeletingMakesRoom) {
    // The set from SetUp() counts towards the bound, which is why the loop starts at 1: with 64
    // places it makes 63 more.
    std::set<cell> live{handle};
    for (std::size_t i = 1; i < OptionSets::kMaxSets; ++i) {
        const cell next = call("ircCreateOptions", {});
        ASSERT_GT(next, 0) << "set " << i << "\n" << recorded();
        // insert() reports false for a value already in the set, so a handle given to two live
        // sets is caught at once.
        ASSERT_TRUE(live.insert(next).second) << "handle " << next << " given twice";
    }
    hostRef().clearLog();
    EXPECT_EQ(call("ircCreateOptions", {}), 0);
    // The 64 is written out here while the loop uses kMaxSets, so a change of the bound needs a
    // change in this line.
    EXPECT_EQ(hostRef().log(), std::vector<std::string>{
                                   "*** ircCreateOptions: 64 option sets are in use; free one with ircDeleteOptions"});
    EXPECT_EQ(call("ircDeleteOptions", {num(handle)}), 1);
    const cell again = call("ircCreateOptions", {});
    EXPECT_GT(again, 0);
    // live still holds every number given out, the deleted one included. A script that kept the
    // old handle must be refused, not reach a set made later, which the next line checks.
    EXPECT_EQ(live.count(again), 0u) << "a deleted handle came back at once";
    EXPECT_EQ(call("ircSetOption", {num(handle), num(6), num(1)}), 0);
}

// ---- the registration lines ----------------------------------------------

struct ConnectRow {
    // One registration: the options set beforehand and the exact lines the server must then
    // receive.
    const char* what;
    std::vector<std::pair<cell, std::string>> texts;  // ircSetOptionText calls, in order; refused ones too
    std::vector<std::pair<cell, cell>> numbers;       // ircSetOption calls
    std::vector<std::string> lines;                   // what the server receives, up to the bot mode
};

// PASS comes before NICK, and a login puts CAP LS ahead of both. A password with a space or a
// leading colon is sent as a trailing parameter: for ":x" the first colon of "PASS ::x" is the
// marker and the second belongs to the password. In the user name "a[b]|c d" the brackets, the bar
// and the space each become "_", giving "a_b__c_d". Setting a text twice keeps the last accepted
// value, so a refused one changes nothing.
const ConnectRow kConnectRows[] = {
    {"the defaults", {}, {}, {"NICK velkbot", "USER velkbot * 0 :Corvane", "MODE velkbot :+B"}},
    {"a password", {{3, "secret"}}, {}, {"PASS secret", "NICK velkbot", "USER velkbot * 0 :Corvane", "MODE velkbot :+B"}},
    {"a password with a space", {{3, "two words"}}, {}, {"PASS :two words", "NICK velkbot", "USER velkbot * 0 :Corvane",
                                                          "MODE velkbot :+B"}},
    {"a password starting with a colon", {{3, ":x"}}, {}, {"PASS ::x", "NICK velkbot", "USER velkbot * 0 :Corvane",
                                                            "MODE velkbot :+B"}},
    {"a refused password keeps the one before", {{3, "good"}, {3, "bad\r\nQUIT"}}, {},
     {"PASS good", "NICK velkbot", "USER velkbot * 0 :Corvane", "MODE velkbot :+B"}},
    {"an empty password sends none", {{3, "secret"}, {3, ""}}, {},
     {"NICK velkbot", "USER velkbot * 0 :Corvane", "MODE velkbot :+B"}},
    {"a user name", {{4, "agent"}}, {}, {"NICK velkbot", "USER agent * 0 :Corvane", "MODE velkbot :+B"}},
    {"a user name with characters servers refuse", {{4, "a[b]|c d"}}, {},
     {"NICK velkbot", "USER a_b__c_d * 0 :Corvane", "MODE velkbot :+B"}},
    {"an empty user name is the nick's", {{4, "agent"}, {4, ""}}, {},
     {"NICK velkbot", "USER velkbot * 0 :Corvane", "MODE velkbot :+B"}},
    {"a real name", {{5, "Velk Bot: the relay"}}, {},
     {"NICK velkbot", "USER velkbot * 0 :Velk Bot: the relay", "MODE velkbot :+B"}},
    {"a refused real name keeps the default", {{5, ""}}, {},
     {"NICK velkbot", "USER velkbot * 0 :Corvane", "MODE velkbot :+B"}},
    {"all three", {{5, "Velk"}, {4, "agent"}, {3, "pw"}}, {},
     {"PASS pw", "NICK velkbot", "USER agent * 0 :Velk", "MODE velkbot :+B"}},
    {"pacing options leave the lines alone", {}, {{6, 0}, {7, 250}},
     {"NICK velkbot", "USER velkbot * 0 :Corvane", "MODE velkbot :+B"}},
    {"an optional login asks first; a server that welcomes at once registers without it",
     {{17, "velk"}, {18, "pw"}}, {{16, 1}, {19, 0}},
     {"CAP LS 302", "NICK velkbot", "USER velkbot * 0 :Corvane", "MODE velkbot :+B"}},
};

TEST_F(Options, ConnectExRegistersWithTheOptions) {
    for (const ConnectRow& row : kConnectRows) {
        SCOPED_TRACE(row.what);
        // A new server for each row, so lines() starts empty and client 0 is this row's
        // connection.
        FakeIrcServer server;
        const cell set = call("ircCreateOptions", {});
        ASSERT_GT(set, 0);
        // The results are not checked, because some rows contain a value that must be refused; its
        // effect shows in the lines.
        for (const auto& text : row.texts) call("ircSetOptionText", {num(set), num(text.first), str(text.second)});
        for (const auto& number : row.numbers) call("ircSetOption", {num(set), num(number.first), num(number.second)});
        // The slot is 1 in every row, which holds because the row before gave it back with
        // ircDisconnect.
        ASSERT_EQ(connectEx(server, set), 1) << recorded();
        // The lines arrive over a socket, so the test waits for the last one expected; comparing
        // earlier could see only part of the registration.
        ASSERT_TRUE(server.waitForLine("MODE velkbot :+B")) << server.dump();
        EXPECT_EQ(server.lines(), row.lines);
        // Frees slot 1 for the next row, and the deletion after it keeps the rows from using up
        // the sets.
        EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
        EXPECT_EQ(call("ircDeleteOptions", {num(set)}), 1);
    }
}

// Connects twice to one server, first through the fixture's connect() and then with an untouched
// set, and compares what the two connections sent.
TEST_F(Options, ConnectExWithTheDefaultsSendsWhatConnectSends) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server, "v[bot]"), 1);
    // The second connection is client 1 on the server but slot 2 for the script, as clients count
    // from 0 and slots from 1.
    ASSERT_EQ(connectEx(server, handle, "v[bot]", 1), 2);
    for (std::size_t client : {0u, 1u}) ASSERT_TRUE(server.waitForLine("MODE v[bot] :+B", client)) << server.dump();
    // The nick keeps its brackets, while in the user name taken from it each becomes "_": "v[bot]"
    // gives "v_bot_".
    EXPECT_EQ(server.lines(0), (std::vector<std::string>{"NICK v[bot]", "USER v_bot_ * 0 :Corvane", "MODE v[bot] :+B"}));
    // The first connection's lines were checked in full just above, so equality is enough for the
    // second.
    EXPECT_EQ(server.lines(1), server.lines(0));
    ASSERT_TRUE(pollUntil(2));
    EXPECT_EQ(callbacks, (std::vector<std::string>{"connect 1", "connect 2"}));
}

// The set is copied: the script may delete it from ircOnConnect, and the
// connection still registers with it.
TEST_F(Options, ASetDeletedDuringConnectIsNoLongerNeeded) {
    FakeIrcServer server;
    ASSERT_EQ(call("ircSetOptionText", {num(handle), num(4), str("agent")}), 1);
    // Puts this function in place of the callback and records what the deletion returned. Deleting
    // from inside a callback must be allowed, so a connection that kept a reference to the set
    // would be left without it.
    script().definePublic("ircOnConnect", [this](host::Script& self, const std::vector<cell>&) -> cell {
        callbacks.push_back("deleted " + std::to_string(self.callValue("ircDeleteOptions", {num(handle)})));
        return 0;
    });
    ASSERT_EQ(connectEx(server, handle), 1);
    // No poll stands between the connect and this check, so the callback has to have run by then.
    // The 1 says the set was still there to delete.
    EXPECT_EQ(callbacks, std::vector<std::string>{"deleted 1"});
    ASSERT_TRUE(server.waitForLine("MODE velkbot :+B")) << server.dump();
    EXPECT_EQ(server.lines().at(1), "USER agent * 0 :Corvane");
}

// Takes the password through a refused set, an accepted set, the registration and the disconnect,
// then searches both the standard output and the host log for it.
TEST_F(Options, ThePasswordShowsInNoTraceAndNoLogLine) {
    FakeIrcServer server;
    // Starts before the first setter, so output from the refused call is searched as well.
    StdoutCapture traces;
    // Refused for the line feed. Its log line has to state the reason without quoting the text, or
    // the search at the end would find the first half.
    ASSERT_EQ(call("ircSetOptionText", {num(handle), num(3), str("hunter2\nrest")}), 0);
    ASSERT_EQ(call("ircSetOptionText", {num(handle), num(3), str("hunter2")}), 1);
    ASSERT_EQ(connectEx(server, handle), 1);
    ASSERT_TRUE(server.waitForLine("MODE velkbot :+B")) << server.dump();
    // Shows that the password did go out, without which finding it nowhere else would prove
    // nothing.
    EXPECT_EQ(server.lines().at(0), "PASS hunter2");
    // Disconnects before the searches, so that whatever is written on closing is covered too.
    EXPECT_EQ(call("ircDisconnect", {num(1)}), 1);
    EXPECT_EQ(traces.text().find("hunter2"), std::string::npos) << traces.text();
    EXPECT_EQ(hostRef().logText().find("hunter2"), std::string::npos) << hostRef().logText();
}

}  // namespace
