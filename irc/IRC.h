// IRC: one client connection to one IRC server, and its channel registry.
// Threads: the script thread calls start, disconnect, reset, the commands
// and the channel queries; the connection's listener thread calls
// message_loop, which splits and parses what the server sends. Every member
// is guarded by the connection lock (connLock, recursive). The listener
// holds it while it parses one received chunk, never while it waits in the
// read. The lock is taken before the event queue lock of the sink, never
// after it. The registry operations take no lock of their own: their
// callers hold it.
#pragma once

#include "AnswerLimiter.h"
#include "EventSink.h"
#include "NamesRefresh.h"
#include "NickList.h"
#include "OutboundLine.h"
#include "ServerFeatures.h"
#include "Socket.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One channel of the registry: its members and how its list is kept.
struct ChannelData {
    NickList nicks;
    NamesRefresh refresh;
    bool joined = false;     // the bot is in the channel: from its JOIN to its PART or KICK
    bool listKnown = false;  // a NAMES reply has ended since the bot's JOIN
};

// The channel registry of one connection.
struct _server_data {
    // One entry per channel index; element 0 is never used. The entries
    // grow with the channel list, so every saved channel has one.
    std::vector<ChannelData> playerlist = std::vector<ChannelData>(1);
    // Channels joined in this connection: set to 0 by start, +1 for each own
    // JOIN the server confirms, -1 for each PART sent; may fall below 0.
    int channelcount = 0;
    // Lowercase names of the channels joined since the last reset, parted
    // ones included, each once, in the order of the server's confirmations.
    std::vector<std::string> channels;
};

class IRC {
public:
    // Sizes of the line buffers, terminating NUL included.
    static constexpr std::size_t kCommandLineSize = 528;
    static constexpr std::size_t kQuitLineSize = 1024;
    static constexpr std::size_t kReadSize = 6024;  // one read takes at most this
    // A line longer than this, CR LF not counted, is discarded whole.
    static constexpr std::size_t kMaxPendingLine = 8 * 1024;
    // Lines held until the server's welcome are bounded to this many bytes.
    static constexpr std::size_t kMaxHeldBytes = 64 * 1024;

    explicit IRC(EventSink& events);
    ~IRC();
    IRC(const IRC&) = delete;
    IRC& operator=(const IRC&) = delete;

    // 2 when connected and the registration lines went out, 1 otherwise.
    int start(const char* host, int port, const char* nick);
    // QUIT, the sending direction ended, the listener's read woken, not
    // connected. The descriptor itself is released by releaseSocket (or
    // reset), once no listener can read it; the close then waits a little
    // for the server to close its end.
    void disconnect();
    void quit();
    // Frees the nick copy, empties the registry, releases the descriptor.
    void reset();
    void releaseSocket();

    // Outbound commands: 0 when the line was sent (or held until the
    // welcome), 1 when the connection is not open. raw returns the bytes
    // sent, the line's length when held, or -1.
    int privmsg(const char* target, const char* text);
    int join(const char* channel);
    int part(const char* channel);
    int kick(const char* channel, const char* nick);
    int kick(const char* channel, const char* nick, const char* reason);
    int mode(const char* target, const char* modes, const char* argument);
    int mode(const char* modes);
    int nick(const char* newnick);
    int raw(const char* text);

    // Inbound: one read and its parsing. -5 when not connected, else 0.
    int message_loop();
    // Joins data to the unfinished line of the last read and parses every
    // complete CR LF line once.
    void split_to_replies(const char* data, std::size_t length);
    // One line without its CR LF, worked on in place.
    void parse_irc_reply(char* line);

    // The channel list of a JOIN without its keys, for traces and logs; "" for null.
    static std::string channelsWithoutKeys(const char* channels);

    // The registry. Channel names are compared, and nicks looked up, by the
    // server's case rules; the texts handed to scripts are lowercased in
    // ASCII only, as they always were.
    static bool equal(const char* a, const char* b);
    int GetChanIndex(char* channel);
    const char* GetChanName(int n) const;
    void SaveChannel(char* channel);
    // One piece of a NAMES reply (status characters and nick) added to the list.
    void AppendPlayerlist(int index, const char* nick);
    // Asks for a refresh of the channel's list: a NAMES line, unless one is
    // outstanding or went out within the refresh window (then it goes later).
    void syncplayerlist(char* channel);
    // The nick's highest status character in the channel, or "-".
    std::string getuserlevel(int index, char* nick);
    // The members of a channel index, none for an index without a list.
    const NickList& nicks(int index) const;
    // The list as ircGetUserList shows it: highest status, then the nick.
    std::vector<std::string> nickList(int index) const { return nicks(index).shown(features_); }
    const ServerFeatures& features() const { return features_; }

    // The time source of the refresh window and the answer limit; tests
    // set one they move by hand.
    using ClockSource = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(ClockSource clock);

    bool welcomed() const;

    bool bConnected;
    _server_data server;
    int connid;
    net::SocketHandle sock;
    std::unique_ptr<char[]> szNick;
    mutable std::recursive_mutex connLock;  // guards every member of this object

private:
    void sendNow(const std::string& line);
    // Sends now when welcomed, else holds the line; the bytes sent or held.
    long sendOrHold(const std::string& line);
    void onWelcome();
    void parseUnprefixed(char* line);
    void parseCommand(const char* sender, const char* command, char* params);
    void onJoin(const char* sender, char* channel);
    void onPart(const char* sender, char* params);
    void onKick(const char* sender, char* params);
    void onQuit(const char* sender);
    void onNick(const char* sender, char* params);
    void onMode(char* params);
    void onNames(char* params);
    void onNamesEnd(char* params);
    void onPrivMsg(const char* sender, char* params);
    void onNotice(const char* sender, char* params);
    void onCtcp(const char* sender, const char* target, char* body);
    // The message text of a PRIVMSG or NOTICE after the target, or null when
    // the filters drop it (no text, services to the bot, too long).
    char* deliverableText(const char* sender, char* params);
    void clearLineState();

    // The nick lists.
    int findChannel(const char* channel) const;  // GetChanIndex without its trace and lowercasing
    bool isOwnNick(const char* nick) const { return features_.sameName(nick, szNick.get()); }
    ChannelData* joinedChannel(char* channel);
    void leaveChannel(ChannelData& channel);
    void closeNamesReply();
    void askRefresh(int index);
    void sendRefresh(int index);
    void sendDueRefreshes();
    std::chrono::steady_clock::time_point now() const { return clock_(); }

    EventSink& events_;
    std::string pending_;          // the unfinished line of the last read
    bool discardingLine_ = false;  // an overlong line is being skipped
    bool welcomed_ = false;        // the server's 001 has arrived
    std::string held_;             // lines waiting for the welcome
    net::ReadWaker reader_;        // the listener's read, which disconnect ends

    ServerFeatures features_;      // from the server's 005 lines; defaults until then
    int namesOpen_ = 0;            // the channel index whose NAMES reply is arriving, 0: none
    AnswerLimiter answers_;        // CTCP answers given recently
    ClockSource clock_ = [] { return std::chrono::steady_clock::now(); };
};
