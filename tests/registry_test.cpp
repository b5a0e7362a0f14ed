// The channel registry of one connection: lookups, names, nick lists and
// user levels, called as the parser and the channel queries call them,
// under the connection lock.
#include "support/IrcConnection.h"
#include "support/StdoutCapture.h"

#include <climits>
#include <string>
#include <vector>

namespace {

using Nicks = std::vector<std::string>;

// Drives the registry of the fixture's irc object directly, and opens a server connection only
// where a test has to see a line sent. Channels are numbered from 1 in the order they were saved,
// that number also selects the channel's nick list, and a failed lookup gives -1. The helpers take
// the lock themselves for each call, so the tests use them outside the scopes where they hold it.
// Several calls write lowercase into the text they are given, which is why mutable strings are
// passed and checked afterwards.
class Registry : public IrcConnection {
protected:
    // Takes its text by value: SaveChannel lowercases the buffer in place, and the copy keeps the
    // caller's string unchanged.
    void save(std::string channel) {
        Hold hold(irc.connLock);
        irc.SaveChannel(&channel[0]);
    }
    void saveAll(const std::vector<std::string>& channels) {
        for (const std::string& channel : channels) save(channel);
    }
    // The index is passed on unchecked, so tests can also aim at lists that do not exist.
    void append(int index, const Nicks& nicks) {
        Hold hold(irc.connLock);
        for (const std::string& nick : nicks) irc.AppendPlayerlist(index, nick.c_str());
    }
    // The returned list is built before the lock is released, so it can be compared without
    // holding it.
    Nicks nicks(int index) {
        Hold hold(irc.connLock);
        return irc.nickList(index);
    }
    std::vector<std::string> channels() {
        Hold hold(irc.connLock);
        return irc.server.channels;
    }
};

TEST_F(Registry, SavingLowercasesTheCallersTextAndStoresItInJoinOrder) {
    std::string mixed = "#MiXed[A-Z]";
    {
        Hold hold(irc.connLock);
        // Called directly, because the copy made by save would hide the change to the caller's
        // text. Only letters change: the brackets stay, and the third name shows that a missing
        // "#" does not stop a name from being stored.
        irc.SaveChannel(&mixed[0]);
    }
    save("#Second");
    save("no test of the name");
    EXPECT_EQ(mixed, "#mixed[a-z]");
    EXPECT_EQ(channels(), (std::vector<std::string>{"#mixed[a-z]", "#second", "no test of the name"}));
}

// Lookups in a registry holding "#alpha", "#beta", "#alpha" again and a
// name with bytes beyond ASCII; each row: the caller's text, the index,
// the text afterwards, the trace.
TEST_F(Registry, LookupFindsTheFirstEntryInAnyCaseAndLowercasesTheCallersText) {
    // "#ALPHA" takes position 3, but lookups stop at position 1, so the last name is found at 4.
    // Only its ASCII "Q" is lowercased; the two bytes before it must match exactly.
    saveAll({"#Alpha", "#beta", "#ALPHA", "#\xC3\x84Q"});
    struct LookupCase { const char* channel; int index; const char* after; const char* trace; };
    // Lowercasing and the trace apply only to texts that start with "#" and contain no space.
    // "#Gamma" is lowercased and traced as missing, while "#Al pha" and "&Alpha" give -1 silently
    // and keep their case.
    const LookupCase kCases[] = {
        {"#alpha", 1, "#alpha", ""},
        {"#ALPHA", 1, "#alpha", ""},
        {"#BeTa", 2, "#beta", ""},
        {"#\xC3\x84q", 4, "#\xC3\x84q", ""},
        {"#\xC3\xA4q", -1, "#\xC3\xA4q", "GetChanIndex: channel #\xC3\xA4q not found"},
        {"#Gamma", -1, "#gamma", "GetChanIndex: channel #gamma not found"},
        {"#", -1, "#", "GetChanIndex: channel # not found"},
        {"#Al pha", -1, "#Al pha", ""},
        {"#ALPHA ", -1, "#ALPHA ", ""},
        {"&Alpha", -1, "&Alpha", ""},
        {"Alpha", -1, "Alpha", ""},
        {"", -1, "", ""},
    };
    for (const LookupCase& c : kCases) {
        SCOPED_TRACE(c.channel);
        std::string channel = c.channel;
        int index;
        StdoutCapture out;
        {
            Hold hold(irc.connLock);
            index = irc.GetChanIndex(&channel[0]);
        }
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(channel, c.after);
        EXPECT_EQ(out.text(), c.trace);
    }
    StdoutCapture out;
    Hold hold(irc.connLock);
    EXPECT_EQ(irc.GetChanIndex(nullptr), -1);
    EXPECT_EQ(out.text(), "");
}

TEST_F(Registry, LookupInAnEmptyRegistryTracesAndKeepsTheCase) {
    std::string channel = "#Chan";
    StdoutCapture out;
    Hold hold(irc.connLock);
    EXPECT_EQ(irc.GetChanIndex(&channel[0]), -1);
    // With no channel saved the trace shows the name as typed, unlike a miss in a filled registry,
    // where "#Gamma" is reported as "#gamma".
    EXPECT_EQ(out.text(), "GetChanIndex: channel #Chan not found");
    EXPECT_EQ(channel, "#Chan");
}

TEST_F(Registry, ChannelNamesByPosition) {
    saveAll({"#one", "#Two", "#one"});
    struct NameCase { int n; const char* name; };
    // Valid positions run from 1 to 3 here. INT_MIN is included because subtracting 1 from it
    // overflows, so the range has to be checked before a zero-based position is computed.
    const NameCase kCases[] = {{1, "#one"}, {2, "#two"}, {3, "#one"}, {0, nullptr}, {-1, nullptr},
                               {4, nullptr}, {INT_MIN, nullptr}, {INT_MAX, nullptr}};
    Hold hold(irc.connLock);
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(c.n);
        const char* name = irc.GetChanName(c.n);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, c.name);
        }
    }
}

TEST_F(Registry, AChannelSavedTwiceKeepsItsNicksAtTheFirstIndex) {
    saveAll({"#c", "#d", "#C"});
    std::string channel = "#C";
    int index;
    {
        Hold hold(irc.connLock);
        index = irc.GetChanIndex(&channel[0]);
    }
    ASSERT_EQ(index, 1);
    append(index, {"@bob"});
    EXPECT_EQ(nicks(1), Nicks{"@bob"});
    // The second save made a third entry, but the lookup gave 1, so the nick went to list 1 and
    // list 3 stays empty.
    EXPECT_EQ(nicks(3), Nicks{});
}

TEST_F(Registry, NickListsKeepEntriesAsGivenAndOnlyExistForSavedChannels) {
    saveAll({"#c"});
    append(1, {"@Bob", "bob", "@Bob"});
    // Indexes 0, 2 and -1 lie outside the single saved channel. Their nicks are dropped and must
    // not end up in list 1.
    append(0, {"zero"});
    append(2, {"two"});
    append(-1, {"minus"});
    EXPECT_EQ(nicks(1), (Nicks{"@Bob", "bob", "@Bob"}));
    EXPECT_EQ(nicks(0), Nicks{});
    EXPECT_EQ(nicks(2), Nicks{});
    EXPECT_EQ(nicks(-1), Nicks{});
}

TEST_F(Registry, TheTenthAndLaterChannelsHaveNickListsLikeTheFirst) {
    std::vector<std::string> many;
    // Fourteen names reach two-digit indexes, and "#c1" is a prefix of "#c10" to "#c14", so a
    // lookup that compared only the beginning would return 1 for those.
    for (int i = 1; i <= 14; ++i) many.push_back("#c" + std::to_string(i));
    saveAll(many);
    for (int i = 1; i <= 14; ++i) append(i, {"@op" + std::to_string(i), "user" + std::to_string(i)});
    for (int i = 1; i <= 14; ++i) {
        SCOPED_TRACE(i);
        std::string channel = "#C" + std::to_string(i);
        std::string op = "OP" + std::to_string(i);
        // The lock covers the lookup and both uses of its index, so the registry cannot change in
        // between.
        Hold hold(irc.connLock);
        const int index = irc.GetChanIndex(&channel[0]);
        EXPECT_EQ(index, i);
        EXPECT_EQ(irc.nickList(index), (Nicks{"@op" + std::to_string(i), "user" + std::to_string(i)}));
        EXPECT_EQ(irc.getuserlevel(index, &op[0]), "@");
    }
}

// One nick list, walked in order; each row: the caller's nick, the level
// (the highest status of the first entry of that nick), the nick afterwards.
TEST_F(Registry, UserLevelIsTheHighestStatusOfTheFirstMatchingEntry) {
    saveAll({"#c", "#empty"});
    // "carol" comes before "@Carol", so her level is "-"; "@Bob" comes before "+bob", so his is
    // "@". "@+Eve" carries two statuses and yields the higher.
    append(1, {"@Bob", "carol", "@Carol", "+Dave", "@+Eve", "~frank", "%Gil", "&hal", "+bob", "+", "ivy"});
    struct LevelCase { int index; const char* nick; const char* level; const char* after; };
    // Status signs are stripped from the entries but not from the caller's nick, so "+Dave" finds
    // nothing. The nick is lowercased even on a miss such as "+Dave", but keeps its case when the
    // list is empty or the index has no channel, as the last three rows show.
    const LevelCase kCases[] = {
        {1, "bob", "@", "bob"},
        {1, "BOB", "@", "bob"},
        {1, "Carol", "-", "carol"},
        {1, "dave", "+", "dave"},
        {1, "+Dave", "-", "+dave"},
        {1, "eve", "@", "eve"},
        {1, "+EVE", "-", "+eve"},
        {1, "Frank", "~", "frank"},
        {1, "gil", "%", "gil"},
        {1, "HAL", "&", "hal"},
        {1, "IVY", "-", "ivy"},
        {1, "", "-", ""},  // the entry "+" names no nick
        {1, "zed", "-", "zed"},
        {2, "Bob", "-", "Bob"},
        {-1, "Bob", "-", "Bob"},
        {3, "Bob", "-", "Bob"},
    };
    for (const LevelCase& c : kCases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + c.nick);
        std::string nick = c.nick;
        Hold hold(irc.connLock);
        EXPECT_EQ(irc.getuserlevel(c.index, &nick[0]), c.level);
        EXPECT_EQ(nick, c.after);
    }
    Hold hold(irc.connLock);
    EXPECT_EQ(irc.getuserlevel(1, nullptr), "-");
    EXPECT_EQ(irc.nickList(1).front(), "@Bob");  // the list itself is left as it was
}

// syncplayerlist needs the wire: the NAMES line goes to the server. A raw
// line after each call marks where its output ends.
TEST_F(Registry, RefreshAsksForNamesAndKeepsTheList) {
    openWelcomed();
    saveAll({"#Chan", "#other"});
    append(1, {"@bob", "carol"});
    append(2, {"dave"});
    // Marks where the welcome traffic ends, so that only bytes received later are compared.
    const std::size_t mark = server.received().size();
    std::string listed = "#CHAN";
    std::string unlisted = "#Nowhere";
    std::string notAChannel = "Chan";
    StdoutCapture out;
    {
        Hold hold(irc.connLock);
        // The two refused names go first: a line sent for either would arrive ahead of "NAMES
        // #chan" and break the comparison. Only the unlisted one leaves a trace.
        irc.syncplayerlist(&unlisted[0]);
        irc.syncplayerlist(&notAChannel[0]);
        irc.syncplayerlist(&listed[0]);
    }
    // Read before the marker goes out, so that nothing printed while sending it can count.
    const std::string trace = out.text();
    irc.raw("PING :end");
    const std::string expected = "NAMES #chan\r\nPING :end\r\n";
    EXPECT_EQ(receivedAfter(mark, expected.size()), expected) << server.dump();
    EXPECT_EQ(trace, "GetChanIndex: channel #nowhere not found");
    EXPECT_EQ(listed, "#chan");
    EXPECT_EQ(nicks(1), (Nicks{"@bob", "carol"}));
    EXPECT_EQ(nicks(2), Nicks{"dave"});
}

TEST_F(Registry, RefreshOfTheTenthChannelAndOfALongNameSendsAWholeLine) {
    openWelcomed();
    std::vector<std::string> many;
    for (int i = 1; i <= 9; ++i) many.push_back("#c" + std::to_string(i));
    // The name has 401 characters, so its line is 6 + 401 + 2 = 409 bytes with "NAMES " and the
    // line end, within the 512 bytes IRC allows.
    const std::string longName = "#" + std::string(400, 'l');
    many.push_back(longName);
    saveAll(many);
    append(10, {"@bob"});
    const std::size_t mark = server.received().size();
    std::string tenth = longName;
    // One capital is enough to show that the line carries the lowercased name.
    tenth[1] = 'L';
    {
        Hold hold(irc.connLock);
        irc.syncplayerlist(&tenth[0]);
    }
    irc.raw("PING :end");
    const std::string expected = "NAMES " + longName + "\r\nPING :end\r\n";
    EXPECT_EQ(receivedAfter(mark, expected.size()), expected) << server.dump();
    EXPECT_EQ(nicks(10), Nicks{"@bob"});
}

TEST_F(Registry, ResetEmptiesTheListsAndKeepsTheChannelCount) {
    saveAll({"#a", "#b"});
    append(2, {"bob"});
    {
        Hold hold(irc.connLock);
        // Set by hand, so the final check compares against a known value that reset must leave
        // alone.
        irc.server.channelcount = 2;
    }
    // Called without the lock held here, unlike the registry calls around it.
    irc.reset();
    Hold hold(irc.connLock);
    EXPECT_EQ(irc.server.channels, std::vector<std::string>{});
    EXPECT_EQ(irc.nickList(2), Nicks{});
    EXPECT_EQ(irc.GetChanName(1), nullptr);
    EXPECT_EQ(irc.server.channelcount, 2);
}

// Needs no connection, so it does without the fixture. Two null texts count as unequal, which a
// plain pointer comparison would not give.
TEST(RegistryEqual, BothPresentAndByteForByte) {
    EXPECT_TRUE(IRC::equal("#c", "#c"));
    EXPECT_FALSE(IRC::equal("#c", "#C"));
    EXPECT_FALSE(IRC::equal("#c", "#c "));
    EXPECT_FALSE(IRC::equal(nullptr, "#c"));
    EXPECT_FALSE(IRC::equal("#c", nullptr));
    EXPECT_FALSE(IRC::equal(nullptr, nullptr));
}

}  // namespace
