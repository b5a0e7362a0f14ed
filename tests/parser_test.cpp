// The inbound side of one connection: each case hands the parser reads as a
// server's bytes would arrive, and checks the lines it queued to send, the
// registry afterwards, the events it reported and a few of its traces.
#include "irc/IRC.h"
#include "support/FakeIrcServer.h"
#include "support/RecordingSink.h"
#include "support/SentLines.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char kNick[] = "velkbot";

// A registry to start a case from.
struct Channel {
    std::string name;
    std::vector<std::string> nicks;
};
struct Registry {
    int channelcount;
    std::vector<Channel> channels;
};
const Registry kEmpty{0, {}};
const Registry kOne{1, {{"#chan", {"velkbot", "guest"}}}};
const Registry kTwo{2, {{"#chan", {"a"}}, {"#other", {"b"}}}};
const Registry kParted{0, {{"#chan", {}}}};  // joined, then parted

// "<channelcount> <channel>[<nick>,...] ..."
std::string describe(const IRC& irc) {
    std::string out = std::to_string(irc.server.channelcount);
    for (std::size_t i = 0; i < irc.server.channels.size(); ++i) {
        out += " " + irc.server.channels[i] + "[";
        const std::vector<std::string>& nicks = irc.nickList(static_cast<int>(i + 1));
        for (std::size_t n = 0; n < nicks.size(); ++n) out += (n ? "," : "") + nicks[n];
        out += "]";
    }
    return out;
}

std::string describe(const Registry& registry) {
    std::string out = std::to_string(registry.channelcount);
    for (const Channel& channel : registry.channels) {
        out += " " + channel.name + "[";
        for (std::size_t n = 0; n < channel.nicks.size(); ++n) out += (n ? "," : "") + channel.nicks[n];
        out += "]";
    }
    return out;
}

// Text for a failure message: a run of 8 or more equal bytes is shown as
// "<count*byte>", so that long lines stay readable.
std::string shortened(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = 1;
        while (i + run < text.size() && text[i + run] == text[i]) ++run;
        out += run >= 8 ? "<" + std::to_string(run) + "*" + text[i] + ">" : text.substr(i, run);
        i += run;
    }
    return out;
}
std::vector<std::string> shortened(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) out.push_back(shortened(line));
    return out;
}

// A text with NUL bytes in it: the whole literal but its terminating NUL.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// True when every expected piece occurs in text, in the order given.
bool tracedInOrder(const std::string& text, const std::vector<std::string>& expected) {
    std::size_t at = 0;
    for (const std::string& piece : expected) {
        at = text.find(piece, at);
        if (at == std::string::npos) return false;
        at += piece.size();
    }
    return true;
}

// One IRC object connected to a fake server as slot 1, welcomed unless told
// otherwise. No listener runs: the test hands the parser each read itself
// and takes the lines it queued from the send queue, where the listener
// would take them.
class Connection {
public:
    explicit Connection(bool welcome = true) {
        irc.connid = 1;
        started = irc.start("127.0.0.1", server.port(), kNick) == 2;
        if (welcome) read(":srv 001 velkbot :Welcome\r\n");
        sent();  // the registration is not part of a case
    }
    ~Connection() {
        irc.disconnect();
        irc.reset();
    }

    void set(const Registry& registry) {
        std::lock_guard<std::recursive_mutex> hold(irc.connLock);
        for (std::size_t i = 0; i < registry.channels.size(); ++i) {
            std::string name = registry.channels[i].name;
            irc.SaveChannel(&name[0]);
            for (const std::string& nick : registry.channels[i].nicks) irc.AppendPlayerlist(static_cast<int>(i + 1), nick.c_str());
        }
        irc.server.channelcount = registry.channelcount;
        // the bot is in the first channelcount channels, and has parted the rest
        for (int i = 0; i < registry.channelcount; ++i) irc.enterChannel(registry.channels[static_cast<std::size_t>(i)].name.c_str());
    }

    // The parser takes bytes as one read.
    void read(const std::string& bytes) {
        std::lock_guard<std::recursive_mutex> hold(irc.connLock);  // as the listener holds it
        irc.split_to_replies(bytes.data(), bytes.size());
    }

    // The lines queued since the last call, in the order they go out, without CR LF.
    std::vector<std::string> sent() { return takeSentLines(irc); }
    std::vector<std::string> events() const { return sink.events(); }

    RecordingSink sink;
    FakeIrcServer server;
    IRC irc{sink};
    bool started = false;
};

// One case: the registry before, the reads (each piece arrives as one
// read), then the lines sent, the events, the registry after (null: as
// before) and traces that must appear in this order.
struct LineCase {
    const char* name;
    Registry before;
    std::vector<std::string> reads;
    std::vector<std::string> sent;
    std::vector<std::string> events;
    const char* after;
    std::vector<std::string> traces;
};

void run(const LineCase& c) {
    SCOPED_TRACE(c.name);
    Connection connection;
    ASSERT_TRUE(connection.started);
    connection.set(c.before);
    connection.sink.clear();
    std::string traces;
    {
        StdoutCapture capture;
        for (const std::string& piece : c.reads) connection.read(piece);
        traces = capture.text();
    }
    const std::vector<std::string> sent = connection.sent();
    const std::vector<std::string> events = connection.events();
    EXPECT_TRUE(sent == c.sent) << "sent " << ::testing::PrintToString(shortened(sent)) << "\nwanted "
                                << ::testing::PrintToString(shortened(c.sent));
    EXPECT_TRUE(events == c.events) << "events " << ::testing::PrintToString(shortened(events)) << "\nwanted "
                                    << ::testing::PrintToString(shortened(c.events));
    EXPECT_EQ(describe(connection.irc), c.after ? std::string(c.after) : describe(c.before));
    EXPECT_TRUE(tracedInOrder(traces, c.traces)) << "traces:\n" << shortened(traces);
    EXPECT_STREQ(connection.irc.szNick.get(), kNick);
}

const std::string kLongArgument(6000, 'p');

TEST(Parser, AnswersPings) {
    const LineCase kCases[] = {
        {"with colon", kEmpty, {"PING :abc\r\n"}, {"PONG abc"}, {}, nullptr, {"*** Ping? Pong!\n"}},
        {"without colon", kEmpty, {"PING abc\r\n"}, {"PONG abc"}, {}, nullptr, {"*** Ping? Pong!\n"}},
        {"only the first colon goes", kEmpty, {"PING ::abc\r\n"}, {"PONG :abc"}, {}, nullptr, {}},
        {"empty argument", kEmpty, {"PING :\r\n"}, {"PONG "}, {}, nullptr, {"*** Ping? Pong!\n"}},
        {"argument longer than any buffer", kEmpty, {"PING :" + kLongArgument + "\r\n"}, {"PONG " + kLongArgument}, {}, nullptr, {}},
        {"with a prefix: not answered", kEmpty, {":irc.example PING :abc\r\n"}, {}, {}, nullptr, {"PARSING CMD PING\n"}},
        {"lowercase command", kEmpty, {"ping :abc\r\n"}, {}, {}, nullptr, {}},
        {"other unprefixed lines", kEmpty, {"NOTICE AUTH :*** Looking up your hostname\r\n"}, {}, {}, nullptr, {}},
    };
    for (const LineCase& c : kCases) run(c);
}

TEST(Parser, FollowsJoinsPartsQuitsAndNickChanges) {
    const LineCase kCases[] = {
        {"own join", kEmpty, {":velkbot!u@h JOIN :#Chan\r\n"}, {"NAMES #chan"}, {"join 1 #chan velkbot"}, "1 #chan[]",
         {"Received cmd JOIN from server, updating channelcount and calling SaveChannel(#Chan)",
          "[join] getting channel index", "[join] syncing playerlist",
          "[join] calling OnUserJoin, channel #chan nick velkbot"}},
        {"another user's join", kOne, {":guest!u@h JOIN #Chan\r\n"}, {"NAMES #chan"}, {"join 1 #chan guest"}, "1 #chan[]",
         {"[join] calling OnUserJoin, channel #chan nick guest"}},
        {"another user's join of an unknown channel", kOne, {":guest!u@h JOIN :#Else\r\n"}, {}, {"join 1 #else guest"}, nullptr,
         {"GetChanIndex: channel #else not found"}},
        {"own join again after a part", kParted, {":velkbot!u@h JOIN :#chan\r\n"}, {"NAMES #chan"}, {"join 1 #chan velkbot"},
         "1 #chan[] #chan[]", {}},
        {"own join beyond the ninth channel", {9, {{"#c1", {}}, {"#c2", {}}, {"#c3", {}}, {"#c4", {}}, {"#c5", {}},
                                                   {"#c6", {}}, {"#c7", {}}, {"#c8", {}}, {"#c9", {}}}},
         {":velkbot!u@h JOIN :#c10\r\n", ":srv 353 velkbot = #c10 :velkbot\r\n"}, {"NAMES #c10"}, {"join 1 #c10 velkbot"},
         "10 #c1[] #c2[] #c3[] #c4[] #c5[] #c6[] #c7[] #c8[] #c9[] #c10[velkbot]", {}},
        {"join without a channel", kOne, {":guest!u@h JOIN\r\n", ":guest!u@h JOIN :\r\n"}, {}, {}, nullptr, {}},
        {"part with a reason", kOne, {":guest!u@h PART #Chan :gone for now\r\n"}, {"NAMES #chan"}, {"part 1 #chan guest"}, "1 #chan[]", {}},
        {"part with an empty registry keeps the case", kEmpty, {":guest!u@h PART #Chan\r\n"}, {}, {"part 1 #Chan guest"}, nullptr,
         {"GetChanIndex: channel #Chan not found"}},
        {"part without a channel", kOne, {":guest!u@h PART\r\n", ":guest!u@h PART :\r\n"}, {}, {}, nullptr, {}},
        {"quit with two channels", kTwo, {":guest!u@h QUIT :bye\r\n"}, {"NAMES #chan", "NAMES #other"},
         {"part 1 #chan guest", "part 1 #other guest"}, "2 #chan[] #other[]", {}},
        {"quit without a reason", kTwo, {":guest!u@h QUIT\r\n"}, {"NAMES #chan", "NAMES #other"},
         {"part 1 #chan guest", "part 1 #other guest"}, "2 #chan[] #other[]", {}},
        {"quit after the bot parted one of two channels", kTwo, {":velkbot!u@h PART #Chan\r\n", ":guest!u@h QUIT :bye\r\n"},
         {"NAMES #chan", "NAMES #other"}, {"part 1 #chan velkbot", "part 1 #other guest"}, "2 #chan[] #other[]", {}},
        {"quit with no channel", kEmpty, {":guest!u@h QUIT :bye\r\n"}, {}, {}, nullptr, {}},
        {"nick change", kTwo, {":guest!u@h NICK :guest2\r\n"}, {"NAMES #chan", "NAMES #other"}, {}, "2 #chan[] #other[]", {}},
        {"own nick change keeps szNick", kOne, {":velkbot!u@h NICK :newbot\r\n:newbot!u@h JOIN #chan\r\n"},
         {"NAMES #chan"}, {"join 1 #chan newbot"}, "1 #chan[]", {}},  // the second NAMES while the first waits: not queued
        {"mode on a channel", kOne, {":op!u@h MODE #Chan +o guest\r\n"}, {"NAMES #chan"}, {}, "1 #chan[]", {}},
        {"mode on a nick", kOne, {":velkbot MODE velkbot :+B\r\n"}, {}, {}, nullptr, {}},
    };
    for (const LineCase& c : kCases) run(c);
}

TEST(Parser, FillsNickListsFromNamesReplies) {
    const LineCase kCases[] = {
        {"status signs kept, in order", kOne, {":srv 353 velkbot = #chan :@op +voice plain\r\n"}, {}, {},
         "1 #chan[velkbot,guest,@op,+voice,plain]", {"Syncing playerlist...\n"}},
        {"channel lowercased, extra colon and runs of spaces", kOne, {":srv 353 velkbot @ #Chan ::a  b \r\n"}, {}, {},
         "1 #chan[velkbot,guest,a,b]", {}},
        {"channel not registered", kOne, {":srv 353 velkbot = #nope :a b\r\n"}, {}, {}, nullptr,
         {"Syncing playerlist...\n", "GetChanIndex: channel #nope not found",
          "FATAL ERROR: Could not retrieve channel index for #nope!"}},
        {"no '#'", kOne, {":srv 353 velkbot = &local :a b\r\n"}, {}, {}, nullptr, {"Syncing playerlist...\n"}},
        {"no ' :'", kOne, {":srv 353 velkbot = #chan a b\r\n"}, {}, {}, nullptr, {"Syncing playerlist...\n"}},
        {"after the own join, both replies are appended", kEmpty,
         {":velkbot!u@h JOIN :#chan\r\n:srv 353 velkbot = #chan :@velkbot guest\r\n:srv 353 velkbot = #chan :@velkbot guest\r\n"},
         {"NAMES #chan"}, {"join 1 #chan velkbot"}, "1 #chan[@velkbot,guest,@velkbot,guest]", {}},
    };
    for (const LineCase& c : kCases) run(c);
}

const std::string kText253(253, 't');
const std::string kText254(254, 't');

TEST(Parser, ReportsMessages) {
    const LineCase kCases[] = {
        {"channel message", kOne, {":guest!u@h PRIVMSG #chan :hi there\r\n"}, {}, {"say 1 #chan guest hi there"}, nullptr, {}},
        {"sender without user and host", kOne, {":guest PRIVMSG #chan :hi\r\n"}, {}, {"say 1 #chan guest hi"}, nullptr, {}},
        {"target and text as sent", kEmpty, {":guest!u@h PRIVMSG #Chan :Hi\r\n"}, {}, {"say 1 #Chan guest Hi"}, nullptr, {}},
        {"private message", kOne, {":guest!u@h PRIVMSG velkbot :psst\r\n"}, {}, {"say 1 velkbot guest psst"}, nullptr, {}},
        {"private message from NickServ dropped", kOne, {":NickServ!s@services PRIVMSG velkbot :This nick is registered\r\n"},
         {}, {}, nullptr, {}},
        {"private message from nickserv delivered", kOne, {":nickserv!s@h PRIVMSG velkbot :hello\r\n"}, {},
         {"say 1 velkbot nickserv hello"}, nullptr, {}},
        {"channel message from ChanServ delivered", kOne, {":ChanServ!s@services PRIVMSG #chan :welcome\r\n"}, {},
         {"say 1 #chan ChanServ welcome"}, nullptr, {}},
        {"253 characters delivered", kEmpty, {":g!u@h PRIVMSG #c :" + kText253 + "\r\n"}, {}, {"say 1 #c g " + kText253}, nullptr, {}},
        {"254 characters dropped", kEmpty, {":g!u@h PRIVMSG #c :" + kText254 + "\r\n"}, {}, {}, nullptr, {}},
        {"253 without colon delivered", kEmpty, {":g!u@h PRIVMSG #c " + kText253 + "\r\n"}, {}, {"say 1 #c g " + kText253}, nullptr, {}},
        {"254 without colon dropped, as with one", kEmpty, {":g!u@h PRIVMSG #c " + kText254 + "\r\n"}, {}, {}, nullptr, {}},
        {"text without colon whole", kEmpty, {":g!u@h PRIVMSG #c hi there\r\n"}, {}, {"say 1 #c g hi there"}, nullptr, {}},
        {"a lone colon is an empty text", kEmpty, {":g!u@h PRIVMSG #c :\r\n"}, {}, {"say 1 #c g "}, nullptr, {}},
        {"no text", kOne, {":g!u@h PRIVMSG #chan\r\n", ":g!u@h PRIVMSG #chan \r\n", ":g!u@h PRIVMSG\r\n"}, {}, {}, nullptr, {}},
    };
    for (const LineCase& c : kCases) run(c);
}

TEST(Parser, IgnoresWhatItDoesNotHandle) {
    const LineCase kCases[] = {
        {"nick in use", kOne, {":srv 433 * velkbot :Nickname is already in use\r\n"}, {}, {}, nullptr,
         {"PARSING CMD 433\n", "*** * velkbot :Nickname is already in use"}},
        {"other error numeric", kOne, {":srv 482 velkbot #chan :You're not channel operator\r\n"}, {}, {}, nullptr,
         {"*** velkbot #chan :You're not channel operator"}},
        {"message of the day", kOne, {":srv 372 velkbot :- be nice\r\n"}, {}, {}, nullptr, {"*** velkbot :- be nice"}},
        {"prefix without a space", kOne, {":lonelyprefix\r\n"}, {}, {}, nullptr, {}},
        {"unknown command", kOne, {":srv FOO bar baz\r\n"}, {}, {}, nullptr, {"PARSING CMD FOO\n"}},
        {"unknown command on a channel looks it up", kOne, {":srv TOPIC #Nope\r\n"}, {}, {}, nullptr,
         {"GetChanIndex: channel #nope not found"}},
        {"empty lines", kOne, {"\r\n\r\n:\r\n: \r\n"}, {}, {}, nullptr, {}},
    };
    for (const LineCase& c : kCases) run(c);
}

// How reads cut lines: the unfinished tail of a read waits for the next.
TEST(Parser, JoinsLinesAcrossReads) {
    const std::string read6024 = "PING :" + std::string(IRC::kReadSize - 6, 'r');
    const LineCase kCases[] = {
        {"a line in three reads", kEmpty, {"PI", "NG :x\r", "\n"}, {"PONG x"}, {}, nullptr, {}},
        {"CR LF cut between two reads", kEmpty, {"PING :a\r", "\nPING :b\r\n"}, {"PONG a", "PONG b"}, {}, nullptr, {}},
        {"a message cut inside the prefix", kOne, {":gue", "st!u@h PRIVMSG #chan :hi\r\n:guest!u@h PART #chan\r\n"}, {"NAMES #chan"},
         {"say 1 #chan guest hi", "part 1 #chan guest"}, "1 #chan[]", {}},
        {"many lines in one read", kTwo,
         {"PING :1\r\n:g!u@h PRIVMSG #chan :one\r\n:g!u@h JOIN #other\r\n:srv 353 velkbot = #other :g\r\n"
          ":g!u@h PRIVMSG #other :two\r\nPING :2\r\n"},
         {"PONG 1", "PONG 2", "NAMES #other"}, {"say 1 #chan g one", "join 1 #other g", "say 1 #other g two"}, "2 #chan[a] #other[g]", {}},
        {"a lone LF or CR does not end a line", kEmpty, {"PING :a\nb\r\n", "PING :c\rd\r\n", ":g!u@h PRIVMSG #c :e\nf\rg\r\n"},
         {"PONG ab", "PONG cd"}, {"say 1 #c g e\nf\rg"}, nullptr, {}},
        {"a NUL ends its line, the next lines still count", kEmpty,
         {bytes("PING :ab\0cd\r\nPING :next\r\n"), bytes(":g!u@h PRIVMSG #c :x\0y\r\n")},
         {"PONG ab", "PONG next"}, {"say 1 #c g x"}, nullptr, {}},
        {"a full read without CR LF", kEmpty, {read6024, "end\r\n"}, {"PONG " + read6024.substr(6) + "end"}, {}, nullptr, {}},
    };
    for (const LineCase& c : kCases) run(c);
}

// A line over 8 KiB is discarded whole, whichever reads it came in, and the
// line after its CR LF is parsed.
TEST(Parser, ALineOver8KiBIsDiscardedWhateverTheReadBoundaries) {
    const std::string longest = "PING :" + std::string(IRC::kMaxPendingLine - 6, 'x');  // 8192 bytes
    const std::string tooLong = longest + "x";
    const std::string answer = "PONG " + longest.substr(6);
    const char* discarded = "*** line longer than 8192 bytes discarded\n";
    const LineCase kCases[] = {
        {"in three reads without CR LF", kEmpty, {tooLong.substr(0, 3000), tooLong.substr(3000, 3000), tooLong.substr(6000), "\r\nPING :after\r\n"},
         {"PONG after"}, {}, nullptr, {discarded}},
        {"CR at the end of a read", kEmpty, {tooLong.substr(0, 5000), tooLong.substr(5000) + "yyy\r", "\nPING :after\r\n"},
         {"PONG after"}, {}, nullptr, {discarded}},
        {"more of it in the next reads", kEmpty, {tooLong, std::string(7000, 'z'), "z\r\nPING :after\r\n"},
         {"PONG after"}, {}, nullptr, {discarded}},
        {"completed in the read that passes 8 KiB", kEmpty, {tooLong.substr(0, 5000), tooLong.substr(5000) + "\r\nPING :after\r\n"},
         {"PONG after"}, {}, nullptr, {discarded}},
        {"8192 bytes are kept", kEmpty, {longest.substr(0, 5000), longest.substr(5000), "\r\nPING :after\r\n"},
         {answer, "PONG after"}, {}, nullptr, {}},
        {"8192 bytes and a CR are kept", kEmpty, {longest.substr(0, 5000), longest.substr(5000) + "\r", "\nPING :after\r\n"},
         {answer, "PONG after"}, {}, nullptr, {}},
    };
    for (const LineCase& c : kCases) run(c);
}

TEST(Parser, TheWelcomeReleasesTheHeldLines) {
    Connection connection(false);
    ASSERT_TRUE(connection.started);
    EXPECT_EQ(connection.irc.join("#held"), 0);
    EXPECT_EQ(connection.sent(), std::vector<std::string>{});
    connection.read(":srv 001 velkbot :Welcome\r\n");
    EXPECT_TRUE(connection.irc.welcomed());
    EXPECT_EQ(connection.sent(), (std::vector<std::string>{"MODE velkbot :+B", "JOIN #held"}));
}

// The unfinished line of one connection is not joined to what the next
// connection of the same object receives.
TEST(Parser, TheUnfinishedLineDoesNotOutliveTheConnection) {
    Connection connection;
    ASSERT_TRUE(connection.started);
    connection.read("PING :old");
    connection.irc.disconnect();
    connection.irc.reset();
    ASSERT_EQ(connection.irc.start("127.0.0.1", connection.server.port(), kNick), 2);
    connection.read("PING :new\r\n");
    EXPECT_EQ(connection.sent(), (std::vector<std::string>{"NICK velkbot", "USER velkbot * 0 :Corvane", "PONG new"}));
}

}  // namespace
