// Hostile server lines: for each line or chunk what must happen (ignored,
// answered, an event, a registry change) and that nothing else happens: no
// other line sent, no other event, the registry otherwise unchanged.
// The parser rows drive a connection object directly, with a recording
// sink and a fake server that records what the connection sends; the rows
// whose outcome is decided by the event records or their delivery run the
// built plugin in the stand-in host.
#include "irc/IRC.h"
#include "support/FakeClock.h"
#include "support/FakeIrcServer.h"
#include "support/PluginFixture.h"
#include "support/RecordingSink.h"
#include "support/SentLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using host::array;
using host::num;
using host::str;

struct Registry {
    std::vector<std::string> channels;
    std::vector<std::vector<std::string>> nickLists;  // element 0 unused, as in the registry
    int channelcount = 0;
    bool operator==(const Registry& o) const {
        return channels == o.channels && nickLists == o.nickLists && channelcount == o.channelcount;
    }
};

void PrintTo(const Registry& r, std::ostream* out) {
    *out << "channelcount " << r.channelcount << ", channels " << ::testing::PrintToString(r.channels)
         << ", nick lists " << ::testing::PrintToString(r.nickLists);
}

// A connection that registered as velkbot, got the welcome, and joined
// #chan (nicks @op +voice plain velkbot) and #other (velkbot), then waited
// out the refresh window of its joins. The test thread plays the
// listener: it hands reads to split_to_replies itself.
class Joined {
public:
    Joined() : irc_(sink) {
        irc_.connid = 1;
        clock.drive(irc_);
        if (irc_.start("127.0.0.1", server.port(), "velkbot") != 2) throw std::runtime_error("start failed");
        read(":irc.example.net 001 velkbot :Welcome\r\n"
             ":velkbot!u@h JOIN :#Chan\r\n"
             ":irc.example.net 353 velkbot = #chan :@op +voice plain velkbot\r\n"
             ":irc.example.net 366 velkbot #chan :End of /NAMES list.\r\n"
             ":velkbot!u@h JOIN #other\r\n"
             ":irc.example.net 353 velkbot @ #other :velkbot\r\n"
             ":irc.example.net 366 velkbot #other :End of /NAMES list.\r\n");
        clock.advance(NamesRefresh::kWindow);
        sentSince();  // NICK, USER, MODE, the two NAMES lines
        sink.clear();
    }
    ~Joined() {
        irc_.disconnect();
        irc_.reset();
    }
    Joined(const Joined&) = delete;
    Joined& operator=(const Joined&) = delete;

    void read(const std::string& bytes) {
        std::lock_guard<std::recursive_mutex> hold(irc_.connLock);
        irc_.split_to_replies(bytes.data(), bytes.size());
    }

    // The lines queued to send since the last call.
    std::vector<std::string> sentSince() { return takeSentLines(irc_); }

    Registry registry() const {
        std::lock_guard<std::recursive_mutex> hold(irc_.connLock);
        std::vector<std::vector<std::string>> nickLists;
        for (std::size_t i = 0; i < irc_.server.playerlist.size(); ++i) nickLists.push_back(irc_.nickList(static_cast<int>(i)));
        return {irc_.server.channels, nickLists, irc_.server.channelcount};
    }

    FakeIrcServer server;
    RecordingSink sink;
    FakeClock clock;

private:
    IRC irc_;
};

using Change = std::function<void(Registry&)>;

struct HostileLine {
    const char* what;
    std::vector<std::string> reads;  // one element per read
    std::vector<std::string> sent;
    std::vector<std::string> events;
    Change change;  // applied to the registry before; null: unchanged
};

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A PRIVMSG to #chan whose text as received (its ':' included) is n bytes.
std::string privmsgOf(std::size_t n, bool colon = true) {
    return ":guest!g@h PRIVMSG #chan " + std::string(colon ? ":" : "") + std::string(n - (colon ? 1 : 0), 'x') + "\r\n";
}

const Change kClearChan = [](Registry& r) { r.nickLists[1].clear(); };
const Change kWithoutPlain = [](Registry& r) { r.nickLists[1] = {"@op", "+voice", "velkbot"}; };

std::vector<std::string> nickNames(int first, int count) {
    std::vector<std::string> out;
    for (int i = first; i < first + count; ++i) out.push_back("n" + std::to_string(i));
    return out;
}

std::string joined(const std::vector<std::string>& nicks) {
    std::string out;
    for (const std::string& nick : nicks) out += (out.empty() ? "" : " ") + nick;
    return out;
}

const std::string kPingBody = repeated("0123456789abcdef", 320);  // 5 KiB
const std::string kLongPing = "PING :" + repeated("y", 6024 - 6);   // one full read, no CR LF

const HostileLine kHostileLines[] = {
    // only a prefix, only ':', nothing
    {"only ':'", {":\r\n"}, {}, {}, nullptr},
    {"only a prefix", {":irc.example.net\r\n"}, {}, {}, nullptr},
    {"a prefix and a space", {":irc.example.net \r\n"}, {}, {}, nullptr},
    {"a prefix and spaces", {":irc.example.net   \r\n"}, {}, {}, nullptr},
    {"an empty line", {"\r\n"}, {}, {}, nullptr},
    {"spaces only", {"   \r\n"}, {}, {}, nullptr},
    {"':' and spaces", {": : :\r\n"}, {}, {}, nullptr},

    // every command the parser knows, its parameters missing
    {"JOIN without a channel", {":guest!g@h JOIN\r\n"}, {}, {}, nullptr},
    {"JOIN with only ':'", {":guest!g@h JOIN :\r\n"}, {}, {}, nullptr},
    {"own JOIN without a channel", {":velkbot!u@h JOIN\r\n"}, {}, {}, nullptr},
    {"PART without a channel", {":guest!g@h PART\r\n"}, {}, {}, nullptr},
    {"PART with only ':'", {":guest!g@h PART :\r\n"}, {}, {}, nullptr},
    {"QUIT without a reason", {":plain!g@h QUIT\r\n"}, {"NAMES #chan"}, {"part 1 #chan plain"}, kWithoutPlain},
    {"QUIT of a nick listed nowhere", {":guest!g@h QUIT\r\n"}, {}, {}, nullptr},
    {"QUIT without a sender", {": QUIT :bye\r\n"}, {}, {}, nullptr},
    {"NICK without a new nick", {":plain!g@h NICK\r\n"}, {}, {}, nullptr},
    {"NICK with only ':'", {":plain!g@h NICK :\r\n"}, {}, {}, nullptr},
    {"NICK without a sender", {": NICK :new\r\n"}, {}, {"nick 1  new"}, nullptr},
    {"KICK without parameters", {":op!o@h KICK\r\n"}, {}, {}, nullptr},
    {"KICK without a nick", {":op!o@h KICK #chan\r\n", ":op!o@h KICK #chan \r\n"}, {}, {}, nullptr},
    {"KICK without a sender", {": KICK #chan plain\r\n"}, {"NAMES #chan"}, {"kick 1 #chan plain  "}, kWithoutPlain},
    {"MODE with a status mode and no nick", {":op!o@h MODE #chan +o\r\n", ":op!o@h MODE #chan +o :\r\n"}, {}, {},
     nullptr},
    {"MODE with only signs", {":op!o@h MODE #chan +-+\r\n"}, {}, {}, nullptr},
    {"NOTICE without a text", {":guest!g@h NOTICE #chan\r\n", ":guest!g@h NOTICE\r\n"}, {}, {}, nullptr},
    {"CTCP with only 0x01", {":guest!g@h PRIVMSG #chan :\x01\r\n", ":guest!g@h PRIVMSG #chan :\x01\x01\r\n"}, {},
     {"say 1 #chan guest \x01", "say 1 #chan guest \x01\x01"}, nullptr},
    {"CTCP PING without a sender", {": PRIVMSG velkbot :\x01PING 1\x01\r\n"}, {}, {"say 1 velkbot  \x01PING 1\x01"},
     nullptr},
    {"005 with odd tokens", {":irc.example.net 005 velkbot PREFIX=(ov PREFIX=(o)@+ = == -X CHANTYPES :are supported\r\n",
                             ":irc.example.net 005\r\n"},
     {}, {}, nullptr},
    {"MODE without parameters", {":op!o@h MODE\r\n"}, {}, {}, nullptr},
    {"MODE with a channel alone", {":op!o@h MODE #chan\r\n"}, {}, {}, nullptr},
    {"MODE on '#' alone", {":op!o@h MODE #\r\n"}, {}, {}, nullptr},
    {"MODE on an unknown channel", {":op!o@h MODE #nowhere +o guest\r\n"}, {}, {}, nullptr},
    {"353 without parameters", {":irc.example.net 353\r\n"}, {}, {}, nullptr},
    {"353 without a channel", {":irc.example.net 353 velkbot = :alice bob\r\n"}, {}, {}, nullptr},
    {"353 without ' :'", {":irc.example.net 353 velkbot = #chan alice bob\r\n"}, {}, {},
     [](Registry& r) { r.nickLists[1] = {"alice", "bob"}; }},
    {"353 with the channel last", {":irc.example.net 353 velkbot = #chan\r\n"}, {}, {}, nullptr},
    {"353 with an empty nick list", {":irc.example.net 353 velkbot = #chan :\r\n"}, {}, {}, kClearChan},
    {"353 with only '::'", {":irc.example.net 353 velkbot = #chan ::\r\n"}, {}, {}, kClearChan},
    {"353 with only status characters", {":irc.example.net 353 velkbot = #chan :@ +@ ~\r\n"}, {}, {}, kClearChan},
    {"366 without parameters", {":irc.example.net 366\r\n", ":irc.example.net 366 velkbot\r\n"}, {}, {}, nullptr},
    {"353 for an unknown channel", {":irc.example.net 353 velkbot = #nowhere :alice\r\n"}, {}, {}, nullptr},
    {"353 with runs of spaces", {":irc.example.net 353 velkbot = #other :  alice   bob  \r\n"}, {}, {},
     [](Registry& r) { r.nickLists[2] = {"alice", "bob"}; }},
    {"372 without parameters", {":irc.example.net 372\r\n"}, {}, {}, nullptr},
    {"372 without a text", {":irc.example.net 372 velkbot\r\n"}, {}, {}, nullptr},
    {"PRIVMSG without parameters", {":guest!g@h PRIVMSG\r\n"}, {}, {}, nullptr},
    {"PRIVMSG without a text", {":guest!g@h PRIVMSG #chan\r\n"}, {}, {}, nullptr},
    {"PRIVMSG with nothing after the target", {":guest!g@h PRIVMSG #chan \r\n"}, {}, {}, nullptr},
    {"PRIVMSG with only ':'", {":guest!g@h PRIVMSG #chan :\r\n"}, {}, {"say 1 #chan guest "}, nullptr},
    {"PRIVMSG without a sender", {": PRIVMSG #chan :hi\r\n"}, {}, {"say 1 #chan  hi"}, nullptr},
    {"PING without an argument", {"PING\r\n"}, {}, {}, nullptr},
    {"PING with an empty argument", {"PING \r\n"}, {"PONG "}, {}, nullptr},
    {"PING with only ':'", {"PING :\r\n"}, {"PONG "}, {}, nullptr},
    {"PING with a prefix", {":irc.example.net PING :x\r\n"}, {}, {}, nullptr},
    {"an error numeric without parameters", {":irc.example.net 433\r\n"}, {}, {}, nullptr},
    {"an error numeric on a channel", {":irc.example.net 403 velkbot #chan :No such channel\r\n"}, {}, {}, nullptr},
    {"a welcome without parameters", {":irc.example.net 001\r\n"}, {}, {}, nullptr},
    {"a numeric that overflows", {":irc.example.net 99999999999999999999 #chan\r\n"}, {}, {}, nullptr},

    // message texts at the length limit: 254 bytes as the script would get
    // them are dropped, so 255 with the ':' and 254 without
    {"PRIVMSG of 253 bytes", {privmsgOf(253)}, {}, {"say 1 #chan guest " + std::string(252, 'x')}, nullptr},
    {"PRIVMSG of 254 bytes", {privmsgOf(254)}, {}, {"say 1 #chan guest " + std::string(253, 'x')}, nullptr},
    {"PRIVMSG of 255 bytes", {privmsgOf(255)}, {}, {}, nullptr},
    {"PRIVMSG of 253 bytes without ':'", {privmsgOf(253, false)}, {}, {"say 1 #chan guest " + std::string(253, 'x')},
     nullptr},
    {"PRIVMSG of 254 bytes without ':'", {privmsgOf(254, false)}, {}, {}, nullptr},
    {"PRIVMSG with format characters", {":guest!g@h PRIVMSG #chan :%s %n %x %%\r\n"}, {},
     {"say 1 #chan guest %s %n %x %%"}, nullptr},

    // a PING of several KiB is answered whole
    {"PING of 5 KiB", {"PING :" + kPingBody + "\r\n"}, {"PONG " + kPingBody}, {}, nullptr},
    {"PING of 5 KiB in three reads", {"PING :" + kPingBody.substr(0, 100), kPingBody.substr(100, 4000),
                                      kPingBody.substr(4100) + "\r\n"},
     {"PONG " + kPingBody}, {}, nullptr},

    // NUL, lone CR and LF inside lines
    {"NUL inside a PRIVMSG", {std::string(":guest!g@h PRIVMSG #chan :a\0b\r\n", 31)}, {}, {"say 1 #chan guest a"}, nullptr},
    {"NUL inside a PING, then a line", {std::string("PING :x\0y\r\nPING :next\r\n", 23)}, {"PONG x", "PONG next"}, {},
     nullptr},
    {"NUL at the start of a line", {std::string("\0PING :x\r\nPING :ok\r\n", 20)}, {"PONG ok"}, {}, nullptr},
    {"lone CR inside a PING", {"PING :a\rb\r\n"}, {"PONG ab"}, {}, nullptr},
    {"lone LF inside a PING", {"PING :a\nb\r\n"}, {"PONG ab"}, {}, nullptr},
    {"LF alone ends no line", {"PING :x\nPING :y\r\n"}, {"PONG xPING :y"}, {}, nullptr},
    {"lone LF inside a message", {":guest!g@h PRIVMSG #chan :a\nb\r\n"}, {}, {"say 1 #chan guest a\nb"}, nullptr},
    {"CR LF cut between two reads", {"PING :x\r", "\nPING :y\r\n"}, {"PONG x", "PONG y"}, {}, nullptr},
    {"lone CR inside a NAMES reply", {":irc.example.net 353 velkbot = #other :al\rice\r\n"}, {}, {},
     [](Registry& r) { r.nickLists[2] = {"al\rice"}; }},

    // 0x01 inside nicks and channel names: the parser passes them on; the
    // event records cut them (see the delivered rows below)
    {"0x01 inside a sender", {":gu\x01" "est!g@h PRIVMSG #chan :hi\r\n"}, {}, {"say 1 #chan gu\x01" "est hi"}, nullptr},
    {"own JOIN of a channel with 0x01", {":velkbot!u@h JOIN #a\x01" "B\r\n"}, {"NAMES #a\x01" "b"},
     {"join 1 #a\x01" "b velkbot"},
     [](Registry& r) {
         r.channels.push_back("#a\x01" "b");
         r.nickLists.push_back({"velkbot"});
         ++r.channelcount;
     }},

    // registry changes
    {"own JOIN", {":velkbot!u@h JOIN :#New\r\n"}, {"NAMES #new"}, {"join 1 #new velkbot"},
     [](Registry& r) {
         r.channels.push_back("#new");
         r.nickLists.push_back({"velkbot"});
         ++r.channelcount;
     }},
    {"another user's JOIN", {":guest!g@h JOIN :#CHAN\r\n"}, {"NAMES #chan"}, {"join 1 #chan guest"},
     [](Registry& r) { r.nickLists[1].push_back("guest"); }},
    {"a JOIN with a space in the channel", {":guest!g@h JOIN #chan extra words\r\n"}, {"NAMES #chan"},
     {"join 1 #chan guest"}, [](Registry& r) { r.nickLists[1].push_back("guest"); }},
    {"PART with a reason", {":plain!g@h PART #Chan :gone\r\n"}, {"NAMES #chan"}, {"part 1 #chan plain"}, kWithoutPlain},
    {"PART of a nick not listed", {":guest!g@h PART #Other :gone\r\n"}, {}, {"part 1 #other guest"}, nullptr},

    // a line of a whole read without CR LF, then a normal line
    {"a 6024-byte PING without CR LF, then its end", {kLongPing, "\r\nPING :after\r\n"},
     {"PONG " + kLongPing.substr(6), "PONG after"}, {}, nullptr},
    {"a 6024-byte message without CR LF, then a line",
     {":guest!g@h PRIVMSG #chan :" + std::string(6024 - 26, 'm'), "\r\n:guest!g@h PRIVMSG #chan :short\r\n"}, {},
     {"say 1 #chan guest short"}, nullptr},
    {"a line past 8 KiB in two reads, then a line", {kLongPing, std::string(3000, 'z'), "\r\nPING :after\r\n"},
     {"PONG after"}, {}, nullptr},
    {"a complete line past 8 KiB in one read, then a line",
     {"PING :" + std::string(8200, 'z') + "\r\nPING :after\r\n"}, {"PONG after"}, {}, nullptr},
};

TEST(HostileLines, EachLineDoesWhatItMustAndNothingElse) {
    for (const HostileLine& row : kHostileLines) {
        SCOPED_TRACE(row.what);
        Joined c;
        Registry expected = c.registry();
        if (row.change) row.change(expected);
        for (const std::string& bytes : row.reads) c.read(bytes);
        EXPECT_EQ(c.sentSince(), row.sent);
        EXPECT_EQ(c.sink.events(), row.events);
        EXPECT_EQ(c.registry(), expected);
    }
}

// JOIN and NAMES lines once went out through a reference to the buffer of
// a builder that was already gone; the sanitizer build sees such a read,
// and a channel too long for the string's own storage makes it a heap read.
TEST(HostileLines, JoinAndNamesLinesAreSentFromALiveBuffer) {
    FakeIrcServer server;
    RecordingSink sink;
    IRC irc(sink);
    irc.connid = 1;
    ASSERT_EQ(irc.start("127.0.0.1", server.port(), "velkbot"), 2);
    const std::string channel = "#" + std::string(300, 'c');
    const std::string bytes = ":irc.example.net 001 velkbot :Welcome\r\n:velkbot!u@h JOIN :" + channel + "\r\n";
    {
        std::lock_guard<std::recursive_mutex> hold(irc.connLock);
        irc.split_to_replies(bytes.data(), bytes.size());
    }
    EXPECT_EQ(irc.join(channel.c_str()), 0);
    EXPECT_EQ(takeSentLines(irc), (std::vector<std::string>{"NICK velkbot", "USER velkbot * 0 :Corvane",
                                                            "MODE velkbot :+B", "NAMES " + channel, "JOIN " + channel}));
    irc.disconnect();
    irc.reset();
}

TEST(HostileLines, ANamesReplyOfThousandsOfNicksKeepsThemAll) {
    Joined c;
    const std::vector<std::string> nicks = nickNames(1, 5000);
    std::vector<std::string> lines;
    std::string chunk;
    for (std::size_t i = 0; i < nicks.size(); i += 1000) {  // 1000 nicks: about 6 KB, within the line bound
        const std::vector<std::string> part(nicks.begin() + static_cast<long>(i),
                                            nicks.begin() + static_cast<long>(std::min(i + 1000, nicks.size())));
        chunk += ":irc.example.net 353 velkbot = #other :" + joined(part) + "\r\n";
    }
    for (std::size_t at = 0; at < chunk.size(); at += IRC::kReadSize) c.read(chunk.substr(at, IRC::kReadSize));
    Registry expected = c.registry();
    EXPECT_EQ(expected.nickLists[2], nicks);
    EXPECT_EQ(c.sentSince(), std::vector<std::string>{});
    EXPECT_EQ(c.sink.events(), std::vector<std::string>{});
}

TEST(HostileLines, FiftyOwnJoinsAreAllSavedAndAQuitPartsEachOfThem) {
    FakeIrcServer server;
    RecordingSink sink;
    FakeClock clock;
    IRC irc(sink);
    clock.drive(irc);
    struct Closer {
        IRC& irc;
        ~Closer() {
            irc.disconnect();
            irc.reset();
        }
    } closer{irc};
    irc.connid = 1;
    ASSERT_EQ(irc.start("127.0.0.1", server.port(), "velkbot"), 2);
    std::string bytes = ":irc.example.net 001 velkbot :Welcome\r\n";
    std::vector<std::string> names;
    std::vector<std::string> joins;
    std::vector<std::string> parts;
    for (int i = 1; i <= 50; ++i) {
        const std::string channel = "#c" + std::to_string(i);
        bytes += ":velkbot!u@h JOIN :" + channel + "\r\n";
        bytes += ":irc.example.net 353 velkbot = " + channel + " :@op velkbot guest n" + std::to_string(i) + "\r\n";
        names.push_back("NAMES " + channel);
        joins.push_back("join 1 " + channel + " velkbot");
        parts.push_back("part 1 " + channel + " guest");
    }
    {
        std::lock_guard<std::recursive_mutex> hold(irc.connLock);
        irc.split_to_replies(bytes.data(), bytes.size());
        ASSERT_EQ(irc.server.channelcount, 50);
        ASSERT_EQ(irc.server.channels.size(), 50u);
        for (int i = 1; i <= 50; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(irc.GetChanName(i), "#c" + std::to_string(i));
            EXPECT_EQ(irc.nickList(i), (std::vector<std::string>{"@op", "velkbot", "guest", "n" + std::to_string(i)}));
        }
    }
    EXPECT_EQ(sink.events(), joins);
    sink.clear();
    clock.advance(NamesRefresh::kWindow);
    const std::string quit = ":guest!g@h QUIT :bye\r\n";
    {
        std::lock_guard<std::recursive_mutex> hold(irc.connLock);
        irc.split_to_replies(quit.data(), quit.size());
        for (int i = 1; i <= 50; ++i) {
            EXPECT_EQ(irc.nickList(i), (std::vector<std::string>{"@op", "velkbot", "n" + std::to_string(i)})) << i;
        }
    }
    EXPECT_EQ(sink.events(), parts);
    // NICK, USER, the MODE released by the welcome, 50 NAMES for the joins;
    // the quit's refreshes are the same NAMES lines, which still wait in the
    // queue, so they are not queued twice
    const std::vector<std::string> sent = takeSentLines(irc);
    ASSERT_EQ(sent.size(), 3u + 50) << ::testing::PrintToString(sent);
    EXPECT_EQ(std::vector<std::string>(sent.begin() + 3, sent.end()), names);
}

// What a server sends can never grow the registry without end: each own
// JOIN of a new channel took one more entry, parted channels included, and
// every NAMES piece one more member (a reply may repeat a nick), so a
// server that kept sending them took the process's memory, and every line
// that names a channel searched the whole registry with the lock held.
TEST(HostileLines, OwnJoinsAndNamesRepliesWithoutEndStayWithinTheRegistrysBounds) {
    const std::size_t kMore = 10;
    struct Row {
        const char* what;
        bool parted;  // each channel parted again before the next join
        std::size_t kept;
    };
    const Row kRows[] = {
        {"joined and parted: the newest take the places of parted ones", true, IRC::kMaxChannels},
        {"all joined: the ones past the bound are not kept", false, IRC::kMaxChannels},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        Joined c;
        std::string bytes;
        const std::size_t joins = IRC::kMaxChannels + kMore;
        for (std::size_t i = 1; i <= joins; ++i) {
            const std::string channel = "#n" + std::to_string(i);
            bytes += ":velkbot!u@h JOIN " + channel + "\r\n";
            if (row.parted) bytes += ":velkbot!u@h PART " + channel + "\r\n";
        }
        c.read(bytes);
        const Registry registry = c.registry();
        EXPECT_EQ(registry.channels.size(), row.kept);
        EXPECT_EQ(registry.nickLists[1], (std::vector<std::string>{"@op", "+voice", "plain", "velkbot"})) << "#chan kept";
        const std::string last = "#n" + std::to_string(joins);
        const bool lastKept = std::find(registry.channels.begin(), registry.channels.end(), last) != registry.channels.end();
        EXPECT_EQ(lastKept, row.parted);
        EXPECT_EQ(c.sink.startingWith("join ").size(), joins) << "every join is still an event";
    }
    Joined c;
    std::string names;
    for (std::size_t listed = 0; listed <= IRC::kMaxListedNicks; listed += 3000) {
        names += ":irc.example.net 353 velkbot = #other :" + repeated("d ", 3000) + "\r\n";
    }
    c.read(names);
    c.read(":newcomer!n@h JOIN #chan\r\n");
    const Registry registry = c.registry();
    std::size_t listed = 0;
    for (const std::vector<std::string>& list : registry.nickLists) listed += list.size();
    EXPECT_EQ(listed, IRC::kMaxListedNicks);
    EXPECT_EQ(registry.nickLists[1], (std::vector<std::string>{"@op", "+voice", "plain", "velkbot"}));
    EXPECT_TRUE(c.sink.contains("join 1 #chan newcomer"));
}

// Rows whose outcome the event records and their delivery decide: the
// built plugin in the stand-in host, slot 1 joined to #chan. Each row's
// bytes are followed by a marker message; the callbacks before the
// marker's are the row's.
struct DeliveredLine {
    const char* what;
    std::string bytes;
    std::vector<std::string> callbacks;
};

const DeliveredLine kDeliveredLines[] = {
    {"CTCP", ":guest!g@h PRIVMSG #chan :\x01" "ACTION waves\x01\r\n", {"say 1 #chan guest ", "action 1 #chan guest waves"}},
    {"CTCP to the bot", ":guest!g@h PRIVMSG velkbot :\x01VERSION\x01\r\n", {"say 1 velkbot guest "}},
    {"0x01 inside the text", ":guest!g@h PRIVMSG #chan :a\x01" "b\r\n", {"say 1 #chan guest a"}},
    {"0x01 inside the sender", ":gu\x01" "est!g@h PRIVMSG #chan :hi\r\n", {"say 1 #chan gu hi"}},
    {"0x01 inside the target", ":guest!g@h PRIVMSG #ch\x01" "an :hi\r\n", {"say 1 #ch guest hi"}},
    {"0x01 inside a joined channel", ":guest!g@h JOIN #ch\x01" "an\r\n", {"join 1 #ch guest"}},
    {"0x01 inside a parting nick", ":gu\x01" "est!g@h PART #chan\r\n", {"part 1 #chan gu"}},
    {"format characters in the text", ":guest!g@h PRIVMSG #chan :%s %n %x %%\r\n", {"say 1 #chan guest #s #n #x ##"}},
    {"format characters in sender and target", ":g%sst!g@h PRIVMSG #c%n :50%\r\n", {"say 1 #c%n g%sst 50#"}},
    {"an empty sender", ": PRIVMSG #chan :hi\r\n", {"say 1 #chan  hi"}},
    {"a message of 254 bytes", ":guest!g@h PRIVMSG #chan :" + std::string(253, '%') + "\r\n",
     {"say 1 #chan guest " + std::string(253, '#')}},
};

class HostileLinesDelivered : public PluginFixture {};

TEST_F(HostileLinesDelivered, RecordsKeepEveryFieldInItsPlace) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    server.send(":velkbot!u@h JOIN :#chan\r\n");
    ASSERT_TRUE(pollUntil(2)) << recorded();
    for (const DeliveredLine& row : kDeliveredLines) {
        SCOPED_TRACE(row.what);
        const std::size_t before = callbacks.size();
        server.send(row.bytes + ":marker!m@h PRIVMSG #chan :end of row\r\n");
        ASSERT_TRUE(pollUntil(before + row.callbacks.size() + 1)) << recorded();
        const std::vector<std::string> got(callbacks.begin() + static_cast<long>(before), callbacks.end());
        std::vector<std::string> wanted = row.callbacks;
        wanted.push_back("say 1 #chan marker end of row");
        EXPECT_EQ(got, wanted) << recorded();
    }
}

TEST_F(HostileLinesDelivered, AListOfThousandsOfNicksIsCutAt2023CharactersForTheScript) {
    FakeIrcServer server;
    ASSERT_EQ(connect(server), 1);
    server.send(":velkbot!u@h JOIN :#chan\r\n");
    ASSERT_TRUE(pollUntil(2)) << recorded();
    const std::vector<std::string> nicks = nickNames(1, 3000);
    std::string bytes;
    for (std::size_t i = 0; i < nicks.size(); i += 500) {
        const std::vector<std::string> part(nicks.begin() + static_cast<long>(i), nicks.begin() + static_cast<long>(i + 500));
        bytes += ":irc.example.net 353 velkbot = #chan :" + joined(part) + "\r\n";
    }
    bytes += ":irc.example.net 353 velkbot = #chan :@last\r\n:marker!m@h PRIVMSG #chan :end\r\n";
    server.send(bytes);
    ASSERT_TRUE(pollUntil(3)) << recorded();
    const host::NativeResult list = callFull("ircGetUserList", {num(1), str("#chan"), array(4000), num(4000)});
    EXPECT_EQ(list.value, 1);
    EXPECT_EQ(list.text(0), joined(nicks).substr(0, 2023));
    // the last nick of the last reply is in the list too
    const host::NativeResult level = callFull("ircGetUserLevel", {num(1), str("#chan"), str("LAST"), array(4)});
    EXPECT_EQ(level.value, 1);
    EXPECT_EQ(level.text(0), "@");
}

}  // namespace
