// What the server's ISUPPORT (005) lines change: status modes and their
// characters, the parameters of channel modes, channel signs, case rules
// and the nick length. The ngIRCd and InspIRCd rows are the lines those
// servers sent to a client of ours, as run by tests/servers/irc-server.sh.
#include "irc/ServerFeatures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The first two fragments of each long line have no comma between them, so they join into one
// element; the vector holds three 005 lines, not five. The 005 prefix stays in the text because
// parameters() removes it before the parser sees the line.
const std::vector<std::string> kNgircd005 = {
    "ngircd 005 capbot NETWORK=velkirctest :is my network name",
    "ngircd 005 capbot RFC2812 IRCD=ngIRCd CHARSET=UTF-8 CASEMAPPING=ascii PREFIX=(qaohv)~&@%+ CHANTYPES=#&+ "
    "CHANMODES=beI,k,l,imMnOPQRstVz CHANLIMIT=#&+:0 :are supported on this server",
    "ngircd 005 capbot CHANNELLEN=50 NICKLEN=30 TOPICLEN=490 AWAYLEN=127 KICKLEN=400 MODES=5 MAXLIST=beI:50 "
    "EXCEPTS=e INVEX=I PENALTY FNC :are supported on this server",
};
const std::vector<std::string> kInspircd005 = {
    "capbot AWAYLEN=200 BOT=B CASEMAPPING=rfc1459 CHANLIMIT=#:20 CHANMODES=b,k,l,imnpst CHANNELLEN=60 CHANTYPES=# "
    "ELIST=CMNTU HOSTLEN=64 KEYLEN=32 KICKLEN=300 LINELEN=512 :are supported by this server",
    "capbot MAXLIST=b:100 MAXTARGETS=20 MODES=20 NAMELEN=130 NETWORK=velkirctest NICKLEN=30 PREFIX=(ov)@+ SAFELIST "
    "STATUSMSG=@+ TOPICLEN=330 USERLEN=10 USERMODES=,,s,Biow WHOX :are supported by this server",
};

// The parameter text of each line: the own nick first (the servers' lines
// above keep their prefix and numeric, which the parser has removed).
std::string parameters(const std::string& line) {
    // The spaces on both sides belong to the match, so the 5 skipped characters end right before
    // the nick: in "ngircd 005 capbot" the match is at 6 and the text from 11 on is "capbot". A
    // line without the numeric passes through whole, which the short hand-written rows rely on.
    const std::size_t numeric = line.find(" 005 ");
    return numeric == std::string::npos ? line : line.substr(numeric + 5);
}

// Everything the features answer, in one line:
//   status=<characters> modes=<mode and its character, or mode and '.'>
//   params=<per mode of "beIklmnq": A always, S when set, - none>
//   channels=<each of "#&+!" that starts a channel, else '.'>
//   case=<"[]\^" folded> nicklen=<n>
std::string describe(const ServerFeatures& f) {
    std::string out = "status=" + f.statusChars() + " modes=";
    // A mode that is no status mode gives a zero character, which is shown as '.'; appended as it
    // is, it would put a NUL into the text and no expected literal could match.
    for (char mode : std::string("qaohv")) out += std::string(1, mode) + (f.statusOfMode(mode) ? f.statusOfMode(mode) : '.');
    out += " params=";
    for (char mode : std::string("beIklmnq")) {
        // A status mode counts as one that always takes a parameter: q is A while PREFIX lists it,
        // as by default, and - once PREFIX is empty or only (ov).
        const ServerFeatures::ModeParameter use = f.parameterOf(mode);
        out += use == ServerFeatures::ModeParameter::kAlways ? 'A' : use == ServerFeatures::ModeParameter::kWhenSet ? 'S' : '-';
    }
    out += " channels=";
    // isChannel gets a whole name, such as "#x", not the bare sign. The temporary string lives
    // until the call has returned, so its c_str() stays valid for the call.
    for (char sign : std::string("#&+!")) out += f.isChannel(std::string(1, sign).append("x").c_str()) ? sign : '.';
    out += " case=";
    // Shows the case rules by their effect: unchanged for ascii, {}|~ for rfc1459 and {}|^ for
    // strict-rfc1459.
    for (char c : std::string("[]\\^")) out += f.fold(c);
    // A length of 0 means that no NICKLEN is in force.
    return out + " nicklen=" + std::to_string(f.nickLength());
}

// Each row compares the full description, so a token that changes something it should not touch
// fails the row too.
TEST(ServerFeatures, EachIsupportVariant) {
    struct FeatureCase {
        const char* name;
        std::vector<std::string> lines;
        const char* described;
    };
    // Rows that expect a fallback differ from the defaults only where their tokens were accepted.
    // With CHANMODES=b,mk the second group makes both m and k A, while l falls to - because no
    // third group names it; q stays A through the default PREFIX. The unknown mapping follows a
    // valid rfc1459, so the row shows a return to ASCII and not merely an ignored token.
    const FeatureCase kCases[] = {
        {"no 005: what the plugin always assumed", {},
         "status=~&@%+ modes=q~a&o@h%v+ params=AAAAS--A channels=#... case=[]\\^ nicklen=0"},
        {"ngIRCd", kNgircd005, "status=~&@%+ modes=q~a&o@h%v+ params=AAAAS--A channels=#&+. case=[]\\^ nicklen=30"},
        {"InspIRCd", kInspircd005, "status=@+ modes=q.a.o@h.v+ params=A--AS--- channels=#... case={}|~ nicklen=30"},
        {"strict-rfc1459 leaves ^ alone", {"me CASEMAPPING=strict-rfc1459 :are supported"},
         "status=~&@%+ modes=q~a&o@h%v+ params=AAAAS--A channels=#... case={}|^ nicklen=0"},
        {"an unknown case mapping is ASCII", {"me CASEMAPPING=rfc1459", "me CASEMAPPING=rfc7613 :are supported"},
         "status=~&@%+ modes=q~a&o@h%v+ params=AAAAS--A channels=#... case=[]\\^ nicklen=0"},
        {"an empty PREFIX: no status modes", {"me PREFIX= :are supported"},
         "status= modes=q.a.o.h.v. params=AAAAS--- channels=#... case=[]\\^ nicklen=0"},
        {"a PREFIX whose halves differ is ignored", {"me PREFIX=(ov)@ PREFIX=(ohv :are supported"},
         "status=~&@%+ modes=q~a&o@h%v+ params=AAAAS--A channels=#... case=[]\\^ nicklen=0"},
        {"a later line changes an earlier one, but for a NICKLEN not believed",
         {"me PREFIX=(ov)@+ NICKLEN=9", "me PREFIX=(yqov)!~@+ NICKLEN=x"},
         "status=!~@+ modes=q~a.o@h.v+ params=AAAAS--A channels=#... case=[]\\^ nicklen=9"},
        {"a negated token goes back to the default", {"me PREFIX=(ov)@+ CHANTYPES=& NICKLEN=9", "me -PREFIX -CHANTYPES -NICKLEN"},
         "status=~&@%+ modes=q~a&o@h%v+ params=AAAAS--A channels=#... case=[]\\^ nicklen=0"},
        {"CHANMODES with fewer groups", {"me CHANMODES=b,mk :are supported"},
         "status=~&@%+ modes=q~a&o@h%v+ params=A--A-A-A channels=#... case=[]\\^ nicklen=0"},
        {"no channel types at all", {"me CHANTYPES= :are supported"},
         "status=~&@%+ modes=q~a&o@h%v+ params=AAAAS--A channels=.... case=[]\\^ nicklen=0"},
        {"tokens in the trailing text are no tokens", {"me :are supported PREFIX=(o)@ NICKLEN=5"},
         "status=~&@%+ modes=q~a&o@h%v+ params=AAAAS--A channels=#... case=[]\\^ nicklen=0"},
        {"a line of the own nick alone", {"me", ""},
         "status=~&@%+ modes=q~a&o@h%v+ params=AAAAS--A channels=#... case=[]\\^ nicklen=0"},
    };
    for (const FeatureCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ServerFeatures features;
        // One object reads all lines of a row in order, so a later line acts on the state the
        // earlier ones left; the rows with negated or repeated tokens depend on that.
        for (const std::string& line : c.lines) features.readIsupport(parameters(line).c_str());
        EXPECT_EQ(describe(features), c.described);
        features.reset();
        // After a reset the object must describe itself like a new one, so nothing learned from
        // one server carries over to the next.
        EXPECT_EQ(describe(features), describe(ServerFeatures()));
    }
}

TEST(ServerFeatures, NamesCompareByTheServersCaseRules) {
    struct NameCase {
        const char* casemapping;
        const char* a;
        const char* b;
        bool same;
    };
    // "bob" against "bobby" guards against taking a common beginning for equality, and the two
    // empty names must still be equal.
    const NameCase kCases[] = {
        {"ascii", "Guest", "gUEST", true},
        {"ascii", "[Bob]", "{bob}", false},
        {"rfc1459", "[Bob]\\^", "{bob}|~", true},
        {"strict-rfc1459", "[Bob]\\", "{bob}|", true},
        {"strict-rfc1459", "bob^", "bob~", false},
        {"rfc1459", "bob", "bobby", false},
        {"rfc1459", "", "", true},
        {"rfc1459", "\xC3\x84", "\xC3\xA4", false},  // bytes beyond ASCII compare as they are
    };
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(std::string(c.casemapping) + " " + c.a + " " + c.b);
        ServerFeatures features;
        features.readIsupport((std::string("me CASEMAPPING=") + c.casemapping).c_str());
        EXPECT_EQ(features.sameName(c.a, c.b), c.same);
        // The swapped call checks that the order of the names does not matter; for "bob" and
        // "bobby" it puts the longer name first, so the end of either name has to be noticed.
        EXPECT_EQ(features.sameName(c.b, c.a), c.same);
    }
    // No 005 line has been read here, so the null checks hold on the defaults alone: a null name
    // on either side equals no name and must not be dereferenced.
    const ServerFeatures features;
    EXPECT_FALSE(features.sameName(nullptr, "a"));
    EXPECT_FALSE(features.sameName("a", nullptr));
}

TEST(ServerFeatures, The005LinesGiveTheNickLengthAndMonitor) {
    struct FeatureCase {
        const char* name;
        std::vector<const char*> lines;  // the parameters of each 005 line
        std::size_t nickLength;
        bool monitor;
    };
    // MONITOR counts with or without a value, and a leading minus withdraws it. In "MONITOR
    // NICKLEN=12" the first word is skipped as the nick, so only the length is set. A refused
    // length keeps the last good one: 31 survives both 99999 and -3, while abc, an empty value and
    // 0 leave the initial 0.
    const FeatureCase kCases[] = {
        {"nothing said", {"velk CHANTYPES=# :are supported by this server"}, 0, false},
        {"both on one line", {"velk NICKLEN=30 MONITOR=100 :are supported by this server"}, 30, true},
        {"on two lines", {"velk NICKLEN=9 :are supported", "velk MONITOR :are supported"}, 9, true},
        {"withdrawn", {"velk NICKLEN=9 MONITOR=10 :x", "velk -NICKLEN -MONITOR :x"}, 0, false},
        {"the trailing text is not read", {"velk CASEMAPPING=ascii :NICKLEN=30 MONITOR"}, 0, false},
        {"the first word is the bot's nick", {"MONITOR NICKLEN=12 :x"}, 12, false},
        {"runs of spaces", {"velk   NICKLEN=12  MONITOR :x"}, 12, true},
        {"values not believed", {"velk NICKLEN=abc :x", "velk NICKLEN= :x", "velk NICKLEN=0 :x"}, 0, false},
        {"a value not believed leaves the length as it was",
         {"velk NICKLEN=31 :x", "velk NICKLEN=99999 :x", "velk NICKLEN=-3 :x"}, 31, false},
        {"a longer name is another token", {"velk NICKLENGTH=5 MONITORS :x"}, 0, false},
    };
    for (const FeatureCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ServerFeatures features;
        // These lines already begin at the nick, so they go to the parser directly, without
        // parameters().
        for (const char* line : c.lines) features.readIsupport(line);
        EXPECT_EQ(features.nickLength(), c.nickLength);
        EXPECT_EQ(features.offersMonitor(), c.monitor);
    }
}

}  // namespace
