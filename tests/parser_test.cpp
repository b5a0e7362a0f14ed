// The inbound side of one connection: each case hands the parser reads as a
// server's bytes would arrive, and checks the lines it queued to send, the
// registry afterwards, the events it reported and a few of its traces.
#include "irc/IRC.h"
#include "support/FakeClock.h"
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

// The case rows spell this nick out in their reads and expected lists, so a change here has to be
// made in them too.
const char kNick[] = "velkbot";

// A registry to start a case from. A joined channel is set up as the
// server reports it (the bot's JOIN, a NAMES reply of the nicks), a parted
// one is only saved.
struct Channel {
    std::string name;
    std::vector<std::string> nicks;
    // When false, set() only saves the name and ignores the nicks.
    bool joined = true;
};
struct Registry {
    // The count is kept apart from the channel list because the two can differ: kParted has a
    // count of 0 with one channel saved, and a case below expects a count of 2 with one entry
    // after the bot joins a listed channel again.
    int channelcount;
    std::vector<Channel> channels;
};
const Registry kEmpty{0, {}};
const Registry kOne{1, {{"#chan", {"velkbot", "guest"}}}};
const Registry kTwo{2, {{"#chan", {"a"}}, {"#other", {"b"}}}};
// The guest stands last in one list and first in the other, so a removal or a rename is tried at
// both ends of a list.
const Registry kGuestInTwo{2, {{"#chan", {"a", "guest"}}, {"#other", {"guest", "b"}}}};
const Registry kGuestInOne{2, {{"#chan", {"a", "guest"}}, {"#other", {"b"}}}};
const Registry kParted{0, {{"#chan", {}, false}}};  // joined, then parted
// An op, a voiced nick and a plain one let the status cases give, take and hide a status from the
// same start.
const Registry kStatuses{1, {{"#chan", {"@op", "+voice", "plain", "velkbot"}}}};

// "<channelcount> <channel>[<nick>,...] ..."
std::string describe(const IRC& irc) {
    std::string out = std::to_string(irc.server.channelcount);
    for (std::size_t i = 0; i < irc.server.channels.size(); ++i) {
        out += " " + irc.server.channels[i] + "[";
        // nickList counts channels from 1 while the vector counts from 0, hence i + 1.
        const std::vector<std::string>& nicks = irc.nickList(static_cast<int>(i + 1));
        for (std::size_t n = 0; n < nicks.size(); ++n) out += (n ? "," : "") + nicks[n];
        out += "]";
    }
    return out;
}

// Has to write the same form as the overload for IRC, since run() compares the two strings when a
// case expects no change. kTwo becomes "2 #chan[a] #other[b]" in both, with the channels and nicks
// in list order.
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
        // 253 times 't' becomes "<253*t>", while a run of seven stays as it is. Only failure
        // messages use this text: the comparisons are made on the full strings, so two lines that
        // differ inside a run still differ.
        out += run >= 8 ? "<" + std::to_string(run) + "*" + text[i] + ">" : text.substr(i, run);
        // A run is at least 1, so the loop moves on at each pass and ends at the end of the text.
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
    // The length is passed because a string built from the pointer alone would stop at the first
    // NUL, and the case would lose the bytes whose handling it checks.
    return std::string(literal, N - 1);
}

// True when every expected piece occurs in text, in the order given.
bool tracedInOrder(const std::string& text, const std::vector<std::string>& expected) {
    // The search for each piece starts behind the one before it, so a piece listed twice must
    // occur twice. An empty list is true for whatever was traced, which is how most rows leave
    // their traces unchecked.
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
    // Connects first and then reads the welcome, as a server would send it after the registration.
    // With welcome false the connection stays at the point before 001, for the cases that look at
    // what the welcome itself sets off.
    explicit Connection(bool welcome = true) {
        irc.connid = 1;
        clock.drive(irc);
        // start() gives 2 for a connection that was made. A fatal gtest assertion cannot be used
        // in a constructor, so the result is kept in started and the test checks it before doing
        // anything else.
        started = irc.start("127.0.0.1", server.port(), kNick) == 2;
        if (welcome) read(":srv 001 velkbot :Welcome\r\n");
        // Takes the NICK and USER lines, and after a welcome the MODE line for the bot mode, out
        // of the queue. Left there, they would show up in the first list of sent lines a case
        // compares.
        sent();  // the registration is not part of a case
    }
    ~Connection() {
        // The connection is closed while the sink, the clock and the server it works with are
        // still there.
        irc.disconnect();
        irc.reset();
    }

    // Sets the registry up, then lets the refresh window of its joins pass;
    // what was queued meanwhile is not counted.
    void set(const Registry& registry) {
        for (const Channel& channel : registry.channels) {
            if (!channel.joined) {
                // SaveChannel takes a pointer to writable characters, so it gets a copy and the
                // constant registry stays untouched.
                std::string name = channel.name;
                std::lock_guard<std::recursive_mutex> hold(irc.connLock);
                irc.SaveChannel(&name[0]);
                continue;
            }
            std::string names;
            for (const std::string& nick : channel.nicks) names += (names.empty() ? "" : " ") + nick;
            // The three lines go through the parser itself, so the start state is built the way a
            // server would build it. The 353 replaces the list the JOIN began with the bot's nick,
            // which is why kTwo can hold lists without the bot. The 366 closes the reply, so that
            // no NAMES request is still outstanding when the case begins.
            read(":velkbot!u@h JOIN " + channel.name + "\r\n:srv 353 velkbot = " + channel.name + " :" + names +
                 "\r\n:srv 366 velkbot " + channel.name + " :End of /NAMES list.\r\n");
        }
        {
            std::lock_guard<std::recursive_mutex> hold(irc.connLock);
            // The joins above have counted channels on their own. Writing the row's number last
            // makes the case start from exactly the count it names, as with the parted channel
            // whose count is 0.
            irc.server.channelcount = registry.channelcount;
        }
        // Each join above has sent a NAMES request. Without this step a first change in the case
        // would fall inside the window of that request, and the refresh the case expects would be
        // held back.
        clock.advance(NamesRefresh::kWindow);
        // Drops the NAMES lines of the setup, as the clear below drops its join events; a case
        // then sees only what its own reads caused.
        sent();
        sink.clear();
    }

    // The parser takes bytes as one read.
    void read(const std::string& bytes) {
        std::lock_guard<std::recursive_mutex> hold(irc.connLock);  // as the listener holds it
        // Data and size are passed together, so a NUL inside the read reaches the parser like any
        // other byte.
        irc.split_to_replies(bytes.data(), bytes.size());
    }

    // The lines queued since the last call, in the order they go out, without CR LF.
    std::vector<std::string> sent() { return takeSentLines(irc); }
    std::vector<std::string> events() const { return sink.events(); }

    // Members are built in this order and destroyed in the reverse one. irc gets a reference to
    // sink, so sink has to stand before it; irc also goes first at the end, while the others still
    // exist.
    RecordingSink sink;
    FakeIrcServer server;
    FakeClock clock;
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
    // When given, this is written in the form describe() produces: "1 #chan[velkbot,guest]" is a
    // count of 1 and one channel with two nicks, status characters included.
    const char* after;
    std::vector<std::string> traces;
    // Being last and having a default, it can be left out of a row; the bot's nick is then still
    // checked, against kNick.
    const char* nickAfter = nullptr;  // the bot's nick after the reads; null: kNick
};

void run(const LineCase& c) {
    SCOPED_TRACE(c.name);
    // Each row gets a connection of its own. Refresh windows, the limits on CTCP answers and
    // unfinished lines of one row therefore cannot change the result of the next, and rows may be
    // added or moved freely.
    Connection connection;
    // A failure returns from run() only; the loop in the test goes on with its next row.
    ASSERT_TRUE(connection.started);
    connection.set(c.before);
    connection.sink.clear();
    std::string traces;
    {
        // The capture covers the reads alone, so a trace from the setup, such as that of the JOIN
        // lines in set(), cannot satisfy an expected one. The text is taken before the capture
        // ends with its block.
        StdoutCapture capture;
        for (const std::string& piece : c.reads) connection.read(piece);
        traces = capture.text();
    }
    const std::vector<std::string> sent = connection.sent();
    const std::vector<std::string> events = connection.events();
    // A plain comparison with a message of its own is used because EXPECT_EQ would print both
    // lists in full, and some lines here are thousands of characters long.
    EXPECT_TRUE(sent == c.sent) << "sent " << ::testing::PrintToString(shortened(sent)) << "\nwanted "
                                << ::testing::PrintToString(shortened(c.sent));
    EXPECT_TRUE(events == c.events) << "events " << ::testing::PrintToString(shortened(events)) << "\nwanted "
                                    << ::testing::PrintToString(shortened(c.events));
    EXPECT_EQ(describe(connection.irc), c.after ? std::string(c.after) : describe(c.before));
    EXPECT_TRUE(tracedInOrder(traces, c.traces)) << "traces:\n" << shortened(traces);
    EXPECT_STREQ(connection.irc.szNick.get(), c.nickAfter ? c.nickAfter : kNick);
}

// Well past the 525 characters that fit a 528-byte line, yet short enough for the parser to accept
// as one line. The PONG must carry it whole.
const std::string kLongArgument(6000, 'p');

TEST(Parser, AnswersPings) {
    // Exactly one colon is taken from the argument: "::abc" is answered with ":abc", and a lone
    // colon leaves "PONG " with its space. A PING behind a prefix goes the way of the prefixed
    // commands, which traces it and sends nothing. The command is matched by case, so "ping" is
    // not answered.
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

// Each row follows one change through the nick list, the event and the NAMES request. A request
// goes out for a channel in the registry when a user joins it or a listed nick leaves or changes.
// Removing a nick that is not listed, or a channel that is not registered, still gives the event
// but asks nothing. The bot's own part or kick empties the list and asks nothing either, while the
// channel keeps its entry.
TEST(Parser, FollowsJoinsPartsQuitsAndNickChanges) {
    // Channel names in events are lowercased, except with an empty registry, where a part keeps
    // "#Chan". A quit becomes one part event for each channel that listed the user, and also for
    // one whose first NAMES reply has not come, since nobody can tell yet who is there: #new
    // reports guest. A nick change onto another entry's nick removes that entry: in
    // "@op,+voice,plain,velkbot", plain becoming VOICE leaves "@op,VOICE,velkbot", without the old
    // voice status.
    const LineCase kCases[] = {
        {"own join", kEmpty, {":velkbot!u@h JOIN :#Chan\r\n"}, {"NAMES #chan"}, {"join 1 #chan velkbot"}, "1 #chan[velkbot]",
         {"Received cmd JOIN from server, updating channelcount and calling SaveChannel(#Chan)",
          "[join] getting channel index", "[join] syncing playerlist",
          "[join] calling OnUserJoin, channel #chan nick velkbot"}},
        {"another user's join", kOne, {":newbie!u@h JOIN #Chan\r\n"}, {"NAMES #chan"}, {"join 1 #chan newbie"},
         "1 #chan[velkbot,guest,newbie]", {"[join] calling OnUserJoin, channel #chan nick newbie"}},
        {"a join of a listed nick adds no second entry", kOne, {":GUEST!u@h JOIN #chan\r\n"}, {"NAMES #chan"},
         {"join 1 #chan GUEST"}, nullptr, {}},
        {"another user's join of an unknown channel", kOne, {":guest!u@h JOIN :#Else\r\n"}, {}, {"join 1 #else guest"}, nullptr,
         {"GetChanIndex: channel #else not found"}},
        {"an extended join names the channel alone", kOne, {":newbie!u@h JOIN #chan acct :Real Name\r\n"}, {"NAMES #chan"},
         {"join 1 #chan newbie"}, "1 #chan[velkbot,guest,newbie]", {}},
        {"own join again after a part reuses the channel", kParted, {":velkbot!u@h JOIN :#chan\r\n"}, {"NAMES #chan"},
         {"join 1 #chan velkbot"}, "1 #chan[velkbot]", {}},
        {"own join beyond the ninth channel", {9, {{"#c1", {}}, {"#c2", {}}, {"#c3", {}}, {"#c4", {}}, {"#c5", {}},
                                                   {"#c6", {}}, {"#c7", {}}, {"#c8", {}}, {"#c9", {}}}},
         {":velkbot!u@h JOIN :#c10\r\n", ":srv 353 velkbot = #c10 :velkbot\r\n"}, {"NAMES #c10"}, {"join 1 #c10 velkbot"},
         "10 #c1[] #c2[] #c3[] #c4[] #c5[] #c6[] #c7[] #c8[] #c9[] #c10[velkbot]", {}},
        {"join without a channel", kOne, {":guest!u@h JOIN\r\n", ":guest!u@h JOIN :\r\n"}, {}, {}, nullptr, {}},
        {"part with a reason", kOne, {":guest!u@h PART #Chan :gone for now\r\n"}, {"NAMES #chan"}, {"part 1 #chan guest"},
         "1 #chan[velkbot]", {}},
        {"own part empties the list and asks nothing", kOne, {":velkbot!u@h PART #chan\r\n"}, {}, {"part 1 #chan velkbot"},
         "1 #chan[]", {}},
        {"part with an empty registry keeps the case", kEmpty, {":guest!u@h PART #Chan\r\n"}, {}, {"part 1 #Chan guest"}, nullptr,
         {"GetChanIndex: channel #Chan not found"}},
        {"part without a channel", kOne, {":guest!u@h PART\r\n", ":guest!u@h PART :\r\n"}, {}, {}, nullptr, {}},
        {"kick with a reason", kOne, {":op!u@h KICK #Chan guest :behave\r\n"}, {"NAMES #chan"},
         {"kick 1 #chan guest op behave"}, "1 #chan[velkbot]", {}},
        {"kick without a reason", kOne, {":op!u@h KICK #chan GUEST\r\n"}, {"NAMES #chan"}, {"kick 1 #chan GUEST op "},
         "1 #chan[velkbot]", {}},
        {"kick of the bot empties the list", kOne, {":op!u@h KICK #chan velkbot :bye\r\n"}, {},
         {"kick 1 #chan velkbot op bye"}, "1 #chan[]", {}},
        {"kick of an unlisted nick", kOne, {":op!u@h KICK #chan nobody :x\r\n"}, {}, {"kick 1 #chan nobody op x"}, nullptr, {}},
        {"kick without a nick", kOne, {":op!u@h KICK #chan\r\n"}, {}, {}, nullptr, {}},
        {"quit from two channels", kGuestInTwo, {":guest!u@h QUIT :bye\r\n"}, {"NAMES #chan", "NAMES #other"},
         {"part 1 #chan guest", "part 1 #other guest"}, "2 #chan[a] #other[b]", {}},
        {"quit without a reason", kGuestInTwo, {":guest!u@h QUIT\r\n"}, {"NAMES #chan", "NAMES #other"},
         {"part 1 #chan guest", "part 1 #other guest"}, "2 #chan[a] #other[b]", {}},
        {"quit parts only where the user was listed", kGuestInOne, {":guest!u@h QUIT :bye\r\n"}, {"NAMES #chan"},
         {"part 1 #chan guest"}, "2 #chan[a] #other[b]", {}},
        {"quit after the bot parted the other channel", kGuestInTwo, {":velkbot!u@h PART #chan\r\n:guest!u@h QUIT :bye\r\n"},
         {"NAMES #other"}, {"part 1 #chan velkbot", "part 1 #other guest"}, "2 #chan[] #other[b]", {}},
        {"quit from a channel whose list has not come yet", kOne, {":velkbot!u@h JOIN #new\r\n:guest!u@h QUIT\r\n"},
         {"NAMES #new", "NAMES #chan"}, {"join 1 #new velkbot", "part 1 #chan guest", "part 1 #new guest"},
         "2 #chan[velkbot] #new[velkbot]", {}},
        {"quit with no channel", kEmpty, {":guest!u@h QUIT :bye\r\n"}, {}, {}, nullptr, {}},
        {"nick change", kGuestInTwo, {":guest!u@h NICK :guest2\r\n"}, {"NAMES #chan", "NAMES #other"},
         {"nick 1 guest guest2"}, "2 #chan[a,guest2] #other[guest2,b]", {}},
        {"nick change keeps the status", kStatuses, {":op!u@h NICK Boss\r\n"}, {"NAMES #chan"}, {"nick 1 op Boss"},
         "1 #chan[@Boss,+voice,plain,velkbot]", {}},
        {"nick change of an unlisted nick", kOne, {":stranger!u@h NICK :other\r\n"}, {}, {"nick 1 stranger other"}, nullptr, {}},
        {"nick change to the case of another listed nick replaces it", kStatuses, {":plain!u@h NICK :VOICE\r\n"},
         {"NAMES #chan"}, {"nick 1 plain VOICE"}, "1 #chan[@op,VOICE,velkbot]", {}},
        {"own nick change: the bot's nick follows, a JOIN under it is its own", kOne,
         {":velkbot!u@h NICK :newbot\r\n:newbot!u@h JOIN #chan\r\n"},
         {"NAMES #chan"}, {"nick 1 velkbot newbot", "join 1 #chan newbot"}, "2 #chan[newbot]", {}, "newbot"},
        {"mode on a nick", kOne, {":velkbot MODE velkbot :+B\r\n"}, {}, {}, nullptr, {}},
    };
    for (const LineCase& c : kCases) run(c);
}

// Status modes change the status characters of the nick they name; the
// other modes use up their parameters as CHANMODES says (defaults here:
// b e I k always, l when set).
TEST(Parser, ModeLinesChangeStatuses) {
    // Modes are read left to right, each taking the next parameter if it needs one. In "+kbl-lo
    // key *!*@h 5 op", k takes key, b the mask and l the 5; -l takes none, so -o gets op. With
    // "+oo plain" the second o finds no parameter and changes nothing. All statuses a nick holds
    // are remembered but only the highest shows: giving op a voice leaves "@op", and taking the op
    // then leaves "+op".
    const LineCase kCases[] = {
        {"op given", kStatuses, {":op!u@h MODE #Chan +o plain\r\n"}, {"NAMES #chan"}, {}, "1 #chan[@op,+voice,@plain,velkbot]", {}},
        {"op taken", kStatuses, {":op!u@h MODE #chan -o op\r\n"}, {"NAMES #chan"}, {}, "1 #chan[op,+voice,plain,velkbot]", {}},
        {"voice under op shows when op goes", kStatuses, {":x MODE #chan +v op\r\n:x MODE #chan -o op\r\n"}, {"NAMES #chan"},
         {}, "1 #chan[+op,+voice,plain,velkbot]", {}},
        {"a lower status under a higher one stays hidden", kStatuses, {":x MODE #chan +v op\r\n"}, {"NAMES #chan"}, {},
         nullptr, {}},
        {"several modes, trailing nick", kStatuses, {":x MODE #chan +ov-v plain PLAIN :voice\r\n"}, {"NAMES #chan"}, {},
         "1 #chan[@op,voice,@plain,velkbot]", {}},
        {"half-op, owner and admin", kStatuses, {":x MODE #chan +hqa plain voice velkbot\r\n"}, {"NAMES #chan"}, {},
         "1 #chan[@op,~voice,%plain,&velkbot]", {}},
        {"parameters of other modes are skipped", kStatuses, {":x MODE #chan +kbl-lo key *!*@h 5 op\r\n"}, {"NAMES #chan"},
         {}, "1 #chan[op,+voice,plain,velkbot]", {}},
        {"a mode without status asks nothing", kStatuses, {":x MODE #chan +mnt\r\n"}, {}, {}, nullptr, {}},
        {"an unlisted nick", kStatuses, {":x MODE #chan +o nobody\r\n"}, {}, {}, nullptr, {}},
        {"a missing parameter", kStatuses, {":x MODE #chan +oo plain\r\n"}, {"NAMES #chan"}, {},
         "1 #chan[@op,+voice,@plain,velkbot]", {}},
        {"a channel the bot is not in", kStatuses, {":x MODE #else +o plain\r\n"}, {}, {}, nullptr, {}},
    };
    for (const LineCase& c : kCases) run(c);
}

// A 353 either continues the reply in progress for its channel or starts a new list. 366 ends a
// reply, and so does a line of another kind or a 353 for another channel. So "a b" followed by "c"
// gives three nicks, but with the 366 between them only c remains, and x is gone when z comes
// after the 353 for #other.
TEST(Parser, FillsNickListsFromNamesReplies) {
    // Status characters before a nick are collected and the highest is shown, so "+@op" is listed
    // as "@op"; a piece made of them alone is no nick and is skipped. The last row has two full
    // replies after one join, and the list must hold two nicks, not four.
    const LineCase kCases[] = {
        {"a reply replaces the list", kOne, {":srv 353 velkbot = #chan :@op +voice plain\r\n"}, {}, {},
         "1 #chan[@op,+voice,plain]", {"Syncing playerlist...\n"}},
        {"channel lowercased, extra colon and runs of spaces", kOne, {":srv 353 velkbot @ #Chan ::a  b \r\n"}, {}, {},
         "1 #chan[a,b]", {}},
        {"a reply in several lines", kOne,
         {":srv 353 velkbot = #chan :a b\r\n:srv 353 velkbot = #chan :c\r\n:srv 366 velkbot #chan :End\r\n"}, {}, {},
         "1 #chan[a,b,c]", {}},
        {"two replies in a row", kOne,
         {":srv 353 velkbot = #chan :a b\r\n:srv 366 velkbot #chan :End\r\n:srv 353 velkbot = #chan :c\r\n"}, {}, {},
         "1 #chan[c]", {}},
        {"a reply without its end ends at the next line", kOne,
         {":srv 353 velkbot = #chan :a\r\n:srv NOTICE velkbot :hi\r\n:srv 353 velkbot = #chan :b\r\n"}, {},
         {"notice 1 velkbot srv hi"}, "1 #chan[b]", {}},
        {"replies for two channels", kTwo,
         {":srv 353 velkbot = #chan :x\r\n:srv 353 velkbot = #other :y\r\n:srv 353 velkbot = #chan :z\r\n"}, {}, {},
         "2 #chan[z] #other[y]", {}},
        {"several status characters: the highest shows", kOne, {":srv 353 velkbot = #chan :+@op %+half ~&@owner\r\n"}, {}, {},
         "1 #chan[@op,%half,~owner]", {}},
        {"a piece of status characters alone", kOne, {":srv 353 velkbot = #chan :@ + plain\r\n"}, {}, {}, "1 #chan[plain]", {}},
        {"a reply without channel type", kOne, {":srv 353 velkbot #chan :a\r\n"}, {}, {}, "1 #chan[a]", {}},
        {"a list without ':'", kOne, {":srv 353 velkbot = #chan a b\r\n"}, {}, {}, "1 #chan[a,b]", {}},
        {"channel not registered", kOne, {":srv 353 velkbot = #nope :a b\r\n"}, {}, {}, nullptr,
         {"Syncing playerlist...\n", "GetChanIndex: channel #nope not found",
          "FATAL ERROR: Could not retrieve channel index for #nope!"}},
        {"a channel sign the server did not announce", kOne, {":srv 353 velkbot = &local :a b\r\n"}, {}, {}, nullptr,
         {"Syncing playerlist...\n"}},
        {"after the own join both replies replace: no duplicate", kEmpty,
         {":velkbot!u@h JOIN :#chan\r\n:srv 353 velkbot = #chan :@velkbot guest\r\n:srv 366 velkbot #chan :End\r\n"
          ":srv 353 velkbot = #chan :@velkbot guest\r\n:srv 366 velkbot #chan :End\r\n"},
         {"NAMES #chan"}, {"join 1 #chan velkbot"}, "1 #chan[@velkbot,guest]", {}},
    };
    for (const LineCase& c : kCases) run(c);
}

// 253 characters is the longest text that is reported and 254 the shortest that is dropped, so the
// two strings stand on either side of the limit. The colon before the text is not counted.
const std::string kText253(253, 't');
const std::string kText254(254, 't');

// Target, sender and text are reported as they were sent, without lowercasing. A text over the
// limit is dropped whole and not cut. Without a colon the text runs to the end of the line, spaces
// included, so "hi there" stays one text. A lone colon is an empty text and gives an event,
// whereas a line with no text gives none.
TEST(Parser, ReportsMessages) {
    // The filter for services looks at the exact spelling and at private messages only: NickServ
    // is dropped when writing to the bot, nickserv is not, and ChanServ is heard in a channel.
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

// These lines must send nothing, report nothing and leave the registry alone. run() also compares
// the nick, so the 433 row shows that a refused nick does not change it. An unknown command may
// still cause a channel lookup, which shows in the traces as a name not found.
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

// The version macro is a string literal that the compiler joins with its neighbours. The text must
// match the queued line byte for byte, closing \x01 included.
const std::string kVersionAnswer = "NOTICE guest :\x01VERSION velkirc " VELKIRC_VERSION "\x01";

TEST(Parser, ReportsNoticesAndActionsAndAnswersCtcp) {
    // "NOTICE " takes 7, the sender 480, " :" 2 and the answer 47 bytes, together 536. The request
    // itself has only 47 bytes of text, so it is still reported as a message.
    const std::string kLongSender(480, 'g');  // with a PING of 40 digits, past the 525 bytes a line holds
    // "\x01" and "ACTION" are separate literals because a hex escape takes in all hex digits after
    // it: in "\x01ACTION" the A and C would become part of the escape. VERSION and PING begin with
    // letters that are no hex digits and need no such split.
    const LineCase kCases[] = {
        {"channel notice", kOne, {":guest!u@h NOTICE #chan :hey there\r\n"}, {}, {"notice 1 #chan guest hey there"}, nullptr, {}},
        {"server notice", kOne, {":irc.example NOTICE velkbot :*** Looking up\r\n"}, {}, {"notice 1 velkbot irc.example *** Looking up"},
         nullptr, {}},
        {"private notice from NickServ dropped", kOne, {":NickServ!s@h NOTICE velkbot :This nick is registered\r\n"}, {}, {},
         nullptr, {}},
        {"notice of 253 characters delivered, 254 dropped", kEmpty,
         {":g!u@h NOTICE #c :" + kText253 + "\r\n", ":g!u@h NOTICE #c :" + kText254 + "\r\n"}, {}, {"notice 1 #c g " + kText253},
         nullptr, {}},
        {"a CTCP answer in a notice is no notice", kOne, {":guest!u@h NOTICE velkbot :\x01VERSION other 1.0\x01\r\n"}, {}, {},
         nullptr, {}},
        {"action", kOne, {":guest!u@h PRIVMSG #chan :\x01" "ACTION waves\x01\r\n"}, {},
         {"say 1 #chan guest \x01" "ACTION waves\x01", "action 1 #chan guest waves"}, nullptr, {}},
        {"action without its closing byte", kOne, {":guest!u@h PRIVMSG velkbot :\x01" "ACTION waves at you\r\n"}, {},
         {"say 1 velkbot guest \x01" "ACTION waves at you", "action 1 velkbot guest waves at you"}, nullptr, {}},
        {"empty action", kOne, {":guest!u@h PRIVMSG #chan :\x01" "ACTION\x01\r\n"}, {},
         {"say 1 #chan guest \x01" "ACTION\x01", "action 1 #chan guest "}, nullptr, {}},
        {"private action from a services nick dropped", kOne, {":NickServ!s@h PRIVMSG velkbot :\x01" "ACTION x\x01\r\n"}, {}, {},
         nullptr, {}},
        {"action of 254 bytes dropped", kEmpty, {":g!u@h PRIVMSG #c :\x01" "ACTION " + std::string(245, 'a') + "\x01\r\n"}, {}, {},
         nullptr, {}},
        {"VERSION answered", kOne, {":guest!u@h PRIVMSG velkbot :\x01VERSION\x01\r\n"}, {kVersionAnswer},
         {"say 1 velkbot guest \x01VERSION\x01"}, nullptr, {}},
        {"VERSION to a channel answered to the sender", kOne, {":guest!u@h PRIVMSG #chan :\x01VERSION\x01\r\n"}, {kVersionAnswer},
         {"say 1 #chan guest \x01VERSION\x01"}, nullptr, {}},
        {"PING answered with its argument", kOne, {":guest!u@h PRIVMSG velkbot :\x01PING 1735 551\x01\r\n"},
         {"NOTICE guest :\x01PING 1735 551\x01"}, {"say 1 velkbot guest \x01PING 1735 551\x01"}, nullptr, {}},
        {"PING without an argument", kOne, {":guest!u@h PRIVMSG velkbot :\x01PING\r\n"}, {"NOTICE guest :\x01PING\x01"},
         {"say 1 velkbot guest \x01PING"}, nullptr, {}},
        {"one answer per sender, whatever its case", kOne,
         {":guest!u@h PRIVMSG velkbot :\x01VERSION\x01\r\n:GUEST!u@h PRIVMSG velkbot :\x01PING 1\x01\r\n"
          ":guest!u@h PRIVMSG #chan :\x01VERSION\x01\r\n"},
         {kVersionAnswer},
         {"say 1 velkbot guest \x01VERSION\x01", "say 1 velkbot GUEST \x01PING 1\x01", "say 1 #chan guest \x01VERSION\x01"},
         nullptr, {}},
        {"two senders, an answer each", kOne,
         {":guest!u@h PRIVMSG velkbot :\x01VERSION\x01\r\n:other!u@h PRIVMSG velkbot :\x01PING 2\x01\r\n"},
         {kVersionAnswer, "NOTICE other :\x01PING 2\x01"},
         {"say 1 velkbot guest \x01VERSION\x01", "say 1 velkbot other \x01PING 2\x01"}, nullptr, {}},
        // the answer goes out whole or not at all: cut short or without a
        // byte of the sender's it would go to another nick
        {"no answer whose line would be cut short", kEmpty,
         {":" + kLongSender + "!u@h PRIVMSG velkbot :\x01PING " + std::string(40, '1') + "\x01\r\n"}, {},
         {"say 1 velkbot " + kLongSender + " \x01PING " + std::string(40, '1') + "\x01"}, nullptr, {}},
        {"no answer to a sender with a lone CR", kEmpty, {":gu\rest!u@h PRIVMSG velkbot :\x01VERSION\x01\r\n"}, {},
         {"say 1 velkbot gu\rest \x01VERSION\x01"}, nullptr, {}},
        {"no answer to a PING whose argument has a lone LF", kEmpty,
         {":guest!u@h PRIVMSG velkbot :\x01PING 1\n2\x01\r\n"}, {}, {"say 1 velkbot guest \x01PING 1\n2\x01"}, nullptr,
         {}},
        {"no answer to the own nick, to no sender, to other requests", kOne,
         {":velkbot!u@h PRIVMSG #chan :\x01VERSION\x01\r\n: PRIVMSG velkbot :\x01VERSION\x01\r\n"
          ":guest!u@h PRIVMSG velkbot :\x01TIME\x01\r\n:guest!u@h PRIVMSG velkbot :\x01version\x01\r\n"},
         {},
         {"say 1 #chan velkbot \x01VERSION\x01", "say 1 velkbot  \x01VERSION\x01", "say 1 velkbot guest \x01TIME\x01",
          "say 1 velkbot guest \x01version\x01"},
         nullptr, {}},
    };
    // An action is reported twice, first as a message with its control bytes and then as an action
    // without them. Its 253-byte limit covers the wrapping too: 1 + 7 + 245 + 1 makes 254, and
    // neither event comes. Requests are answered with a NOTICE to the sender, even when sent to a
    // channel, and a CTCP in a notice gets neither an event nor an answer, so two clients cannot
    // keep answering each other.
    for (const LineCase& c : kCases) run(c);
}

// What a server's 005 changes for the lists: ngIRCd's '&' channels and
// half-ops, InspIRCd's case rules, where [ ] \ ^ are the capitals of { } | ~.
TEST(Parser, UsesWhatTheServerAnnounced) {
    // The lists use other rules once this line is read, so the rows put it in a read of its own
    // before the lines that depend on it. The macro-like prefix string pairs letters with
    // characters by position: h with %, v with +.
    const std::string ngircd =
        ":ngircd.test 005 velkbot CASEMAPPING=ascii PREFIX=(qaohv)~&@%+ CHANTYPES=#&+ CHANMODES=beI,k,l,imMnOPQRstVz "
        ":are supported on this server\r\n";
    // PREFIX lists only o and v here, and h is in no group of CHANMODES either. In "+hv guest" the
    // h therefore takes no parameter, and guest is left for the v.
    const std::string inspircd =
        ":inspircd.test 005 velkbot CASEMAPPING=rfc1459 CHANMODES=b,k,l,imnpst CHANTYPES=# PREFIX=(ov)@+ "
        ":are supported by this server\r\n";
    // Under ascii {X} finds no listed nick, so +v changes nothing and [x] stays plain. Under
    // rfc1459 one nick is followed through three spellings: [x] joins, {x} becomes y^, and Y~
    // parts, which leaves velkbot and guest. Channels are matched the same way, so #CHAN[1] finds
    // #chan{1}, though the event shows the brackets as the server sent them.
    const LineCase kCases[] = {
        {"an '&' channel on ngIRCd", kEmpty,
         {ngircd, ":velkbot!u@h JOIN :&Local\r\n:srv 353 velkbot = &local :@velkbot %half +v\r\n:srv 366 velkbot &local :End\r\n"},
         {"NAMES &local"}, {"join 1 &local velkbot"}, "1 &local[@velkbot,%half,+v]", {}},
        {"half-op given on ngIRCd", kOne, {ngircd, ":op!u@h MODE #chan +h guest\r\n"}, {"NAMES #chan"}, {},
         "1 #chan[velkbot,%guest]", {}},
        {"'&' is no channel without the announcement: saved, never listed", kEmpty,
         {":velkbot!u@h JOIN :&Local\r\n:srv 353 velkbot = &local :@velkbot\r\n"}, {}, {"join 1 &local velkbot"}, "1 &local[]",
         {}},
        {"ngIRCd's ASCII rules: [x] and {x} differ", kOne,
         {ngircd, ":[x]!u@h JOIN #chan\r\n:op!u@h MODE #chan +v {X}\r\n"}, {"NAMES #chan"}, {"join 1 #chan [x]"},
         "1 #chan[velkbot,guest,[x]]", {}},
        {"InspIRCd's rules: {X} is [x]", kOne,
         {inspircd, ":[x]!u@h JOIN #chan\r\n:op!u@h MODE #chan +v {X}\r\n:{x}!u@h NICK :y^\r\n:Y~!u@h PART #chan\r\n"},
         {"NAMES #chan"}, {"join 1 #chan [x]", "nick 1 {x} y^", "part 1 #chan Y~"}, "1 #chan[velkbot,guest]", {}},
        {"InspIRCd has no half-op: +h takes no nick", kOne, {inspircd, ":op!u@h MODE #chan +hv guest\r\n"}, {"NAMES #chan"}, {},
         "1 #chan[velkbot,+guest]", {}},
        {"InspIRCd's rules for channels", kOne,
         {inspircd, ":velkbot!u@h JOIN #chan{1}\r\n:guest!u@h JOIN #CHAN[1]\r\n:guest!u@h PART #Chan[1]\r\n"},
         {"NAMES #chan{1}"}, {"join 1 #chan{1} velkbot", "join 1 #chan[1] guest", "part 1 #chan[1] guest"},
         "2 #chan[velkbot,guest] #chan{1}[velkbot]", {}},
    };
    for (const LineCase& c : kCases) run(c);
}

// One step of a timed case: the clock moves, the server sends, and these
// lines are queued by the end of the step.
struct TimedStep {
    int seconds;  // the clock moves this far first
    std::string reads;
    std::vector<std::string> sent;
};

// Unlike run(), this keeps one connection through all steps, so requests and answers of earlier
// steps still count in later ones, and the order of the steps matters. Times add up: steps of 29
// and 1 seconds end 30 seconds after the start.
void runTimed(const char* name, const Registry& before, const std::vector<TimedStep>& steps) {
    SCOPED_TRACE(name);
    Connection connection;
    ASSERT_TRUE(connection.started);
    connection.set(before);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + steps[i].reads);
        // The clock moves before the read, so the lines of a step are judged at the time the step
        // has reached.
        connection.clock.advance(std::chrono::seconds(steps[i].seconds));
        connection.read(steps[i].reads);  // a read, empty or not, sends the refreshes that are due
        // The queue is emptied at each step, which ties a line to the step that sent it; one that
        // goes too early fails there and not at a later step.
        EXPECT_EQ(connection.sent(), steps[i].sent);
    }
}

// A refresh goes when none is outstanding for the channel and none went
// within the window; one asked for meanwhile goes once both hold, at the
// next read. The own join's always goes.
TEST(Parser, RefreshesAreCoalescedPerChannel) {
    // In seconds from the start: #chan is asked at 0, answered, and asked again at 30, when the
    // window ends. g2's part at 30 then waits, as that request has no reply yet. #other, asked at
    // 0 and not answered, goes again at 120, and #chan at 150. #new is without a reply as well,
    // but nobody asked for it a second time, so its request is not repeated.
    runTimed("window and outstanding reply", kTwo, {
        {0, ":g1!u@h JOIN #chan\r\n", {"NAMES #chan"}},
        {0, ":g2!u@h JOIN #chan\r\n:g3!u@h JOIN #other\r\n", {"NAMES #other"}},
        {0, ":srv 353 velkbot = #chan :a g1 g2\r\n:srv 366 velkbot #chan :End\r\n", {}},
        {29, ":g1!u@h PART #chan\r\n", {}},
        {1, "", {"NAMES #chan"}},  // the window has passed: the kept request goes
        {0, ":g2!u@h PART #chan\r\n", {}},
        {0, ":velkbot!u@h JOIN #new\r\n", {"NAMES #new"}},  // the own join's request always goes
        {30, ":g4!u@h JOIN #other\r\n", {}},               // #other's reply is still outstanding
        {59, "", {}},
        {1, "", {"NAMES #other"}},  // an outstanding reply is given up after two minutes
        {29, "", {}},
        {1, "", {"NAMES #chan"}},   // so is #chan's, which g2's part asked for again
    });
    // Neither a message nor a mode without a status asks for a refresh, and there is no periodic
    // one: five minutes pass and the queue stays empty.
    runTimed("nothing asked, nothing sent", kOne, {
        {0, ":guest!u@h PRIVMSG #chan :hi\r\n:op!u@h MODE #chan +m\r\n", {}},
        {300, "", {}},
    });
    // The guest's part has a request outstanding and its window still open, which would hold back
    // a refresh of the ordinary kind. The bot's own join goes regardless of both, and the part and
    // join in one read lead to a single NAMES.
    runTimed("a rejoin after a part asks again at once", kOne, {
        {0, ":guest!u@h PART #chan\r\n", {"NAMES #chan"}},
        {0, ":velkbot!u@h PART #chan\r\n:velkbot!u@h JOIN #chan\r\n", {"NAMES #chan"}},
    });
}

// At most one answer per sender every five seconds, and answers to at
// most sixteen senders in such a time.
TEST(Parser, CtcpAnswersAreLimited) {
    // Sixteen requests from n1 to n16 in one read fill the limit on senders exactly; answers holds
    // the lines expected for them, in the same order.
    std::string sixteen, seventeenth;
    std::vector<std::string> answers;
    for (int i = 1; i <= 16; ++i) {
        sixteen += ":n" + std::to_string(i) + "!u@h PRIVMSG velkbot :\x01PING x\x01\r\n";
        answers.push_back("NOTICE n" + std::to_string(i) + " :\x01PING x\x01");
    }
    // The second request comes 4 seconds after the answer and is refused, the third 5 seconds
    // after it and is answered. The refused one did not start the five seconds anew.
    runTimed("per sender", kOne, {
        {0, ":guest!u@h PRIVMSG velkbot :\x01PING 1\x01\r\n", {"NOTICE guest :\x01PING 1\x01"}},
        {4, ":guest!u@h PRIVMSG velkbot :\x01PING 2\x01\r\n", {}},
        {1, ":guest!u@h PRIVMSG velkbot :\x01PING 3\x01\r\n", {"NOTICE guest :\x01PING 3\x01"}},
    });
    // n17 has had no answer of its own, so only the sixteen others keep it from getting one. Five
    // seconds later their answers no longer count and the same request goes through.
    runTimed("many senders", kOne, {
        {0, sixteen, answers},
        {0, ":n17!u@h PRIVMSG velkbot :\x01PING x\x01\r\n", {}},
        {5, ":n17!u@h PRIVMSG velkbot :\x01PING x\x01\r\n", {"NOTICE n17 :\x01PING x\x01"}},
    });
}

// How reads cut lines: the unfinished tail of a read waits for the next.
TEST(Parser, JoinsLinesAcrossReads) {
    // "PING :" is 6 characters, so the string fills a read of kReadSize to its last byte and
    // leaves no place for CR LF. The line has to be completed by the next read.
    const std::string read6024 = "PING :" + std::string(IRC::kReadSize - 6, 'r');
    // In the row with many lines, PONG 1 and PONG 2 come before NAMES #other although the JOIN
    // stood between the two PINGs: answers are queued as their lines are parsed, and refreshes at
    // the end of the read.
    const LineCase kCases[] = {
        {"a line in three reads", kEmpty, {"PI", "NG :x\r", "\n"}, {"PONG x"}, {}, nullptr, {}},
        {"CR LF cut between two reads", kEmpty, {"PING :a\r", "\nPING :b\r\n"}, {"PONG a", "PONG b"}, {}, nullptr, {}},
        {"a message cut inside the prefix", kOne, {":gue", "st!u@h PRIVMSG #chan :hi\r\n:guest!u@h PART #chan\r\n"}, {"NAMES #chan"},
         {"say 1 #chan guest hi", "part 1 #chan guest"}, "1 #chan[velkbot]", {}},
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
    // The 6 characters of "PING :" are part of the 8192; the CR LF is not counted. This is the
    // longest line that is still parsed, and its PONG is the argument from position 6 on.
    const std::string longest = "PING :" + std::string(IRC::kMaxPendingLine - 6, 'x');  // 8192 bytes
    const std::string tooLong = longest + "x";
    const std::string answer = "PONG " + longest.substr(6);
    // The number is written out here, so this text has to follow a change of kMaxPendingLine.
    const char* discarded = "*** line longer than 8192 bytes discarded\n";
    // The first row passes the limit in its third read, with 3000 + 3000 + 2193 = 8193 bytes. From
    // then on bytes are thrown away up to the next CR LF, even if that pair is split between
    // reads, so "PING :after" is answered. In the last row 8193 bytes are waiting, but the last is
    // a CR that may begin the line's end; it must not count until the next byte is known.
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
    // Before the welcome the join is accepted but held. The empty queue below shows that nothing
    // of it went out early.
    EXPECT_EQ(connection.irc.join("#held"), 0);
    EXPECT_EQ(connection.sent(), std::vector<std::string>{});
    connection.read(":srv 001 velkbot :Welcome\r\n");
    EXPECT_TRUE(connection.irc.welcomed());
    // The order is part of the check: the bot mode is asked for first and the held JOIN follows
    // it.
    EXPECT_EQ(connection.sent(), (std::vector<std::string>{"MODE velkbot :+B", "JOIN #held"}));
}

// The welcome's nick becomes the bot's, and the bot mode is asked for it
// only when the line names it as it is: cut short, or without the CR or
// LF an argument loses, the line would name another nick or none.
TEST(Parser, TheWelcomeAsksForTheBotModeOfTheNickItNames) {
    struct WelcomeCase {
        const char* what;
        std::string nick;
        std::vector<std::string> sent;
    };
    // With the nick alone as long as the command line size, there is no room for "MODE " and "
    // :+B" around it, so the line could not go out whole.
    const std::string tooLong(IRC::kCommandLineSize, 'n');
    // Lone CR and LF do not end the line, so they reach the parser as part of the nick. Removing
    // them for the MODE line would turn "vel\rkbot" into "velkbot", which is somebody else, and
    // "\r" into no nick at all.
    const WelcomeCase kCases[] = {
        {"the nick asked for", "velkbot", {"MODE velkbot :+B"}},
        {"another nick", "velkbot_", {"MODE velkbot_ :+B"}},
        {"a nick too long for one line", tooLong, {}},
        {"a nick with a lone CR", "vel\rkbot", {}},
        {"a nick with a lone LF", "vel\nkbot", {}},
        {"a nick that is a lone CR", "\r", {}},
    };
    for (const WelcomeCase& c : kCases) {
        SCOPED_TRACE(c.what);
        Connection connection(false);
        ASSERT_TRUE(connection.started);
        connection.read(":srv 001 " + c.nick + " :Welcome\r\n");
        // The welcome counts in each row, with or without a MODE line: leaving out that line must
        // not leave the connection waiting. The nick below is likewise stored as the server named
        // it, with its CR or LF.
        EXPECT_TRUE(connection.irc.welcomed());
        EXPECT_EQ(connection.sent(), c.sent);
        EXPECT_EQ(std::string(connection.irc.szNick.get()), c.nick);
    }
}

// The unfinished line of one connection is not joined to what the next
// connection of the same object receives.
TEST(Parser, TheUnfinishedLineDoesNotOutliveTheConnection) {
    Connection connection;
    ASSERT_TRUE(connection.started);
    // No CR LF follows, so these bytes wait in the parser when the connection ends.
    connection.read("PING :old");
    connection.irc.disconnect();
    connection.irc.reset();
    // The same object connects again to the same fake server. Had the old bytes survived, the next
    // read would complete "PING :oldPING :new" and the answer would be "PONG oldPING :new".
    ASSERT_EQ(connection.irc.start("127.0.0.1", connection.server.port(), kNick), 2);
    connection.read("PING :new\r\n");
    // start() was called here directly, so its registration lines are still in the queue and
    // belong to the expected result. No 001 has been read on this second connection, and the PONG
    // is queued all the same.
    EXPECT_EQ(connection.sent(), (std::vector<std::string>{"NICK velkbot", "USER velkbot * 0 :Corvane", "PONG new"}));
}

// Notes how the parser hands on the events of each read: the bracket calls,
// the events in between, and how many lines the read had traced by the
// time it ended.
class ReadNotingSink final : public EventSink {
public:
    // Only a reference is kept, so the capture has to outlive the sink.
    explicit ReadNotingSink(StdoutCapture& capture) : capture_(capture) {}
    void OnPrivMsg(int, const char*, const char*, const char* text) override { notes.push_back(std::string("say ") + text); }
    void OnUserJoin(int, const char*, const char* nick) override { notes.push_back(std::string("join ") + nick); }
    void OnUserPart(int, const char*, const char* nick) override { notes.push_back(std::string("part ") + nick); }
    void OnUserKick(int, const char*, const char* nick, const char*, const char*) override {
        notes.push_back(std::string("kick ") + nick);
    }
    void OnUserNick(int, const char*, const char* newnick) override { notes.push_back(std::string("nick ") + newnick); }
    void OnNotice(int, const char*, const char*, const char* text) override { notes.push_back(std::string("notice ") + text); }
    void OnAction(int, const char*, const char*, const char* text) override { notes.push_back(std::string("action ") + text); }
    void OnDisconnect(int, const char* reason) override { notes.push_back(std::string("lost ") + reason); }
    void OnReconnect(int) override { notes.push_back("back"); }
    void beginRead(int slot) override { notes.push_back("begin " + std::to_string(slot)); }
    // Runs when the parser closes the read and counts the command traces made so far. The count is
    // written into the same list as the events, which fixes both the place of the call and what
    // had been traced before it.
    void endRead(int slot) override {
        const std::string traced = capture_.text();
        std::size_t lines = 0;
        // Starting one character behind the last hit finds the next occurrence and keeps the loop
        // from finding the same one again.
        for (std::size_t at = traced.find("PARSING CMD "); at != std::string::npos; at = traced.find("PARSING CMD ", at + 1)) ++lines;
        notes.push_back("end " + std::to_string(slot) + ", " + std::to_string(lines) + " traced");
    }

    std::vector<std::string> notes;

private:
    StdoutCapture& capture_;
};

// A sink may hold a read's events until the read ends: by then every line
// of the read has been traced, so no callback's output comes before the
// trace of the line it answers.
TEST(Parser, AReadIsTracedBeforeItsEventsAreHandedOn) {
    // The capture is declared first because the sink refers to it, and the sink before the IRC
    // object for the same reason. It runs from before the connection, but no command line has been
    // parsed by then, so the count covers this read alone.
    StdoutCapture capture;
    ReadNotingSink sink(capture);
    FakeIrcServer server;
    IRC irc{sink};
    // A slot other than 1, so the numbers in the begin and end notes show that the slot set here
    // is passed on.
    irc.connid = 2;
    ASSERT_EQ(irc.start("127.0.0.1", server.port(), kNick), 2);
    {
        std::lock_guard<std::recursive_mutex> hold(irc.connLock);  // as the listener holds it
        // Three prefixed lines in one read give three traces. The JOIN between two messages checks
        // that events of different kinds keep the order of their lines.
        const std::string bytes = ":guest!u@h PRIVMSG #c :one\r\n:guest!u@h JOIN #c\r\n:guest!u@h PRIVMSG #c :two\r\n";
        irc.split_to_replies(bytes.data(), bytes.size());
    }
    // Compared before disconnect(), so that nothing reported while closing can get into the notes.
    EXPECT_EQ(sink.notes, (std::vector<std::string>{"begin 2", "say one", "join guest", "say two", "end 2, 3 traced"}));
    irc.disconnect();
    irc.reset();
}

}  // namespace
