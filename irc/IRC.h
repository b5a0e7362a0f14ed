// IRC: one client connection to one IRC server, and its channel registry.
// Threads: the script thread calls start, disconnect, reset, the commands
// and the channel queries; the connection's own thread (the listener)
// calls run, whose passes (message_loop) are the only code that reads or
// writes the socket. Commands put their lines into the send queue and wake
// that thread; they never wait on the network. The connection lock
// (connLock, recursive) guards what is marked GUARDED_BY; no thread holds
// it across a network call or a wait. The listener holds it while it parses
// one received chunk and while it plans its next wait. The lock is taken
// before the event queue lock of the sink, never after it. The registry
// operations take no lock of their own: their callers hold it. Members
// marked "listener only" are touched by the connection's thread alone (and
// by start, before that thread begins).
// A connection that ends by itself (the server closed it, an error, an
// ERROR line, silence, a refused registration) is reported once to the
// sink and, as the options and ReconnectPolicy allow, made again by the
// listener: it waits the policy's delay, connects and registers, rejoins
// the channels it was in after the welcome, and reports that it came back.
// The slot's connection object stays in use (bConnected) all the while;
// commands queue their lines, held until the next welcome. One that does
// not come back is no longer connected: its commands answer 1 until the
// script's disconnect and reset.
#pragma once

#include "AnswerLimiter.h"
#include "CapNegotiation.h"
#include "ConnectionEnd.h"
#include "ConnectionOptions.h"
#include "EventSink.h"
#include "LossDetector.h"
#include "NamesRefresh.h"
#include "NickChooser.h"
#include "NickList.h"
#include "NickRegain.h"
#include "OutboundLine.h"
#include "ReconnectPolicy.h"
#include "SendQueue.h"
#include "ServerFeatures.h"
#include "Socket.h"
#include "Trace.h"
#include "Transport.h"

#include "../threads/ThreadSafety.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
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
    using Clock = SendQueue::Clock;

    // Sizes of the line buffers, terminating NUL included.
    static constexpr std::size_t kCommandLineSize = 528;
    static constexpr std::size_t kQuitLineSize = 1024;
    static constexpr std::size_t kReadSize = 6024;  // one read takes at most this
    static constexpr int kReadPauseMs = 50;         // then the next read waits this long
    // A line longer than this, CR LF not counted, is discarded whole.
    static constexpr std::size_t kMaxPendingLine = 8 * 1024;
    // The registry's bounds, whatever the server sends: channels kept
    // (joined and parted ones; once full, a new channel takes the place of
    // a parted one), and members listed in all channels together.
    static constexpr std::size_t kMaxChannels = 1000;
    static constexpr std::size_t kMaxListedNicks = 250000;
    // Lines held until the server's welcome are bounded to this many bytes.
    static constexpr std::size_t kMaxHeldBytes = SendQueue::kMaxHeldBytes;
    // Name lookup and connect together.
    static constexpr int kConnectTimeoutMs = 5000;
    // A TLS connection's handshake, from the end of the connect; the
    // registration lines wait in the queue until it is over.
    static constexpr int kTlsHandshakeMs = 10000;
    // After disconnect: queued lines go out as pacing allows until the
    // first mark, the QUIT until the second, and the server's end of the
    // connection is awaited until the third; then the listener ends.
    static constexpr int kCloseFlushMs = 400;
    static constexpr int kCloseQuitMs = 600;
    static constexpr int kCloseLingerMs = 850;

    explicit IRC(EventSink& events);
    ~IRC();
    IRC(const IRC&) = delete;
    IRC& operator=(const IRC&) = delete;

    // 2 when connected, with the registration lines queued first; 1
    // otherwise. Waits at most kConnectTimeoutMs, holding no lock meanwhile.
    // The options are copied; the registration (sendRegistration) goes out
    // with them.
    int start(const char* host, int port, const char* nick, const ConnectionOptions& options = ConnectionOptions());
    // Not connected from now on; the listener sends what the queue allows
    // within kCloseFlushMs, then the QUIT, ends the sending direction and
    // ends itself by kCloseLingerMs. The descriptor itself is released by
    // releaseSocket (or reset), once no listener can use it.
    void disconnect();
    // The QUIT, to go after the queued lines when the connection closes.
    void quit();
    // Frees the nick copy, empties the registry and the queue, releases the descriptor.
    void reset();
    void releaseSocket();

    // Outbound commands: 0 when the line was queued (or held until the
    // welcome, or dropped for the queue's bound), 1 when the connection is
    // not open. raw returns the line's length when queued or held, -1 when
    // not connected or dropped.
    int privmsg(const char* target, const char* text);
    int join(const char* channel);
    int part(const char* channel);
    int kick(const char* channel, const char* nick);
    int kick(const char* channel, const char* nick, const char* reason);
    int mode(const char* target, const char* modes, const char* argument);
    int mode(const char* modes);
    int nick(const char* newnick);
    int raw(const char* text);

    // The connection's thread: passes until the connection has closed. No
    // exception leaves it: 0, or 1 after one.
    std::uint32_t run();
    // One pass: waits for the socket (readable unless the read pause runs,
    // writable while bytes wait), a wake-up or a timer; then reads at most
    // kReadSize bytes and parses them, and sends what the pacing allows.
    // -5 once the connection has closed (or was never open), else 0.
    int message_loop();
    // Joins data to the unfinished line of the last read and parses every
    // complete CR LF line once.
    void split_to_replies(const char* data, std::size_t length) REQUIRES(connLock);
    // One line without its CR LF, worked on in place.
    void parse_irc_reply(char* line) REQUIRES(connLock);

    // The address and port the last start connected to, as numbers:
    // "127.0.0.1:6667", "[::1]:6667".
    std::string peer() const;

    // The login negotiation's timer, on the object's clock: acts on its
    // deadline once that has passed (the server or its services did not
    // answer). Each pass of the listener calls it; tests call it after
    // moving a fake clock. The wait begins once the registration lines
    // leave the queue: with TLS, when the handshake is over.
    void pollNegotiation() REQUIRES(connLock);
    // The account the SASL login of this connection gave; empty when it
    // did not log in (or asked for no login).
    std::string loginAccount() const;

    // The channel list of a JOIN without its keys, for traces and logs; "" for null.
    static std::string channelsWithoutKeys(const char* channels);

    // The registry. Channel names are compared, and nicks looked up, by the
    // server's case rules; the texts handed to scripts are lowercased in
    // ASCII only, as they always were.
    static bool equal(const char* a, const char* b);
    int GetChanIndex(char* channel) REQUIRES(connLock);
    const char* GetChanName(int n) const REQUIRES(connLock);
    // Keeps a new channel, lowercased; within kMaxChannels (then in the place
    // of a parted channel, or not at all while every kept one is joined).
    void SaveChannel(char* channel) REQUIRES(connLock);
    // One piece of a NAMES reply (status characters and nick) added to the list.
    void AppendPlayerlist(int index, const char* nick) REQUIRES(connLock);
    // Asks for a refresh of the channel's list: a NAMES line, unless one is
    // outstanding or went out within the refresh window (then it goes later).
    void syncplayerlist(char* channel) REQUIRES(connLock);
    // The nick's highest status character in the channel, or "-".
    std::string getuserlevel(int index, char* nick) REQUIRES(connLock);
    // The members of a channel index, none for an index without a list.
    const NickList& nicks(int index) const REQUIRES(connLock);
    // The list as ircGetUserList shows it: highest status, then the nick.
    std::vector<std::string> nickList(int index) const REQUIRES(connLock) { return nicks(index).shown(features_); }
    const ServerFeatures& features() const REQUIRES(connLock) { return features_; }

    // The time source of the refresh window, the answer limit, the loss
    // detection, the nick regain and the reconnect delay (the pacing and
    // the close run on the steady clock); tests set one they move by hand,
    // before the listener runs, and call timeMoved after each move.
    using ClockSource = std::function<Clock::time_point()>;
    void setClock(ClockSource clock);
    void timeMoved() { waker_.wake(); }

    // The nick the server knows the bot by: the welcome's, then its own
    // NICK lines'; before the welcome the one last sent. "" when not open.
    std::string currentNick() const;
    // Down after a loss and waiting for the time of its next attempt, so
    // that only a wake ends the wait before that time (tests wait for it
    // before they move a fake clock).
    bool waitingToRetry() const;

    bool welcomed() const;
    // Why the connection ended, when the connection found the end itself
    // (the server closed it, an error, a failed handshake or login); none
    // while it is open or after the script's own disconnect.
    std::optional<ConnectionEnd> endFound() const;
    // After disconnect: waits until the listener has sent the QUIT (or given
    // up on it) or deadline passed; whether it has.
    bool waitUntilQuitSent(Clock::time_point deadline) NO_THREAD_SAFETY_ANALYSIS;
    // A send of the listener failed (the server went away): nothing more is written.
    bool sendingFailed() const { return sendFailed_.load(std::memory_order_relaxed); }

    // Takes the lines waiting in the send queue, urgent first, as the
    // listener would send them with no pacing; held lines stay. The seam
    // through which parser tests and fuzz targets see what was sent.
    std::vector<std::string> takeQueuedLines();
    // True while the listener waits (from the moment it planned its wait);
    // a wake-up sent meanwhile is never lost.
    bool listenerWaiting() const;
    // For the script thread's host log: lines dropped for the queue's bound
    // in runs that ended (checked without a lock), and the lines the close
    // left unsent once the listener has ended.
    bool hasDropReport() const { return dropReport_.load(std::memory_order_relaxed); }
    std::size_t takeDropReport();
    std::size_t takeDroppedAtClose();

    bool bConnected GUARDED_BY(connLock);
    _server_data server GUARDED_BY(connLock);
    int connid;  // set by the script thread while no listener runs
    net::SocketHandle sock GUARDED_BY(connLock);
    std::unique_ptr<char[]> szNick GUARDED_BY(connLock);
    mutable ConnMutex connLock;  // guards what is marked GUARDED_BY

private:
    enum class Phase : std::uint8_t { kIdle, kOpen, kFlushing, kQuitting, kLingering };
    // What one pass waits for, planned under the lock.
    struct Pass {
        net::SocketHandle socket = net::kNoSocket;
        bool read = false;
        bool write = false;
        bool endSending = false;
        bool handshake = false;     // a TLS handshake step is due, not reads or writes
        bool readBuffered = false;  // TLS holds received bytes: read without waiting
        int timeoutMs = -1;
    };

    // The one seam every outbound line goes through: sendNow is never
    // paced and goes ahead of the queued lines; sendOrHold is paced, and
    // held until the welcome. sendOrHold gives the line's length, or -1
    // when the queue's bound dropped it.
    void sendNow(const std::string& line) REQUIRES(connLock);
    long sendOrHold(const std::string& line) REQUIRES(connLock);
    void afterQueueing(bool queued) REQUIRES(connLock);
    // The registration of a new connection: a new login negotiation (so a
    // login runs again on every connection) and its first lines, then
    // PASS, NICK and USER, all unpaced and ahead of every queued line; the
    // MODE +B is held until the welcome. Every (re)connect calls it once
    // its socket is open.
    void sendRegistration() REQUIRES(connLock);
    // A received line, before the parser cuts it, for the login
    // negotiation while it has one; true when the parser must not see it
    // (the negotiation's own line, or one after the negotiation ended the
    // connection).
    bool negotiationTakes(const char* line) REQUIRES(connLock);
    // Sends what the negotiation answered; ends the connection when the
    // login it requires failed.
    void afterNegotiation(const CapNegotiation::Lines& answer) REQUIRES(connLock);
    // The negotiation's deadline; none while the TLS handshake runs.
    Clock::time_point loginDeadline() const REQUIRES(connLock);
    // The connection found its own end: the first one is kept, and the
    // connection closes without a QUIT, dropping what the queue holds.
    void endConnection(ConnectionEnd end) REQUIRES(connLock);
    // A socket connected to the server at used: the registration lines of
    // a new attempt queued, its per-attempt state fresh.
    void openAttempt(net::SocketHandle connected, const net::Address& used) REQUIRES(connLock);
    void setNick(const std::string& nick) REQUIRES(connLock);
    void onWelcome(const char* params) REQUIRES(connLock);
    void askForBotMode() REQUIRES(connLock);
    void splitLines(const char* data, std::size_t length) REQUIRES(connLock);
    void rejoinChannels() REQUIRES(connLock);
    // The channel is joined or parted: no longer one to rejoin.
    void forgetRejoin(const std::string& channel) REQUIRES(connLock);
    // The script's JOIN "#a,#b ka,kb": the keys kept for a rejoin.
    void rememberKeys(const char* channels) REQUIRES(connLock);
    std::string keyOf(const std::string& channel) const REQUIRES(connLock);
    // 432, 433, 436 or 437 before the welcome: the next nick, or the end.
    void onNickRefused(long numeric, char* params) REQUIRES(connLock);
    // The error numerics that end a connection (465, 464) and the others.
    void onErrorNumeric(long numeric, char* params) REQUIRES(connLock);
    void onIsupport(char* params) REQUIRES(connLock);
    void onRegainReply(long numeric, char* params) REQUIRES(connLock);
    void parseUnprefixed(char* line) REQUIRES(connLock);
    void parseCommand(const char* sender, const char* command, char* params) REQUIRES(connLock);
    void onJoin(const char* sender, char* channel) REQUIRES(connLock);
    void onPart(const char* sender, char* params) REQUIRES(connLock);
    void onKick(const char* sender, char* params) REQUIRES(connLock);
    void onQuit(const char* sender) REQUIRES(connLock);
    void onNick(const char* sender, char* params) REQUIRES(connLock);
    void onMode(char* params) REQUIRES(connLock);
    void onNames(char* params) REQUIRES(connLock);
    void onNamesEnd(char* params) REQUIRES(connLock);
    void onPrivMsg(const char* sender, char* params) REQUIRES(connLock);
    void onNotice(const char* sender, char* params) REQUIRES(connLock);
    void onCtcp(const char* sender, const char* target, char* body) REQUIRES(connLock);
    // The message text of a PRIVMSG or NOTICE after the target, or null when
    // the filters drop it (no text, services to the bot, too long).
    char* deliverableText(const char* sender, char* params) REQUIRES(connLock);
    void clearLineState() REQUIRES(connLock);

    bool plan(Clock::time_point now, Pass& pass) REQUIRES(connLock);
    // The login negotiation's deadline, the loss detection and the nick
    // regain, due or not; when they are next due.
    Clock::time_point runTimers() REQUIRES(connLock);
    // After a pass found the connection closed: whether another attempt
    // opened (the listener goes on) or the listener ends.
    bool comeBack();
    // Reports the end (once per loss) and asks the policy; false when the
    // connection does not come back.
    bool afterEnd() REQUIRES(connLock);
    bool waitToRetry();
    bool retry();
    // The name lookup (both families) and the connect within
    // kConnectTimeoutMs, IPv6 addresses first unless preferIPv4; used gets
    // the address connected to. A wake of abort, when given, ends the
    // lookup or the connect at once.
    static net::SocketHandle connectTo(const std::string& host, int port, bool preferIPv4, const net::Waker* abort,
                                       net::Address& used);
    void advanceClose(Clock::time_point now, Pass& pass) REQUIRES(connLock);
    void readOnce(net::SocketHandle socket, Clock::time_point now);
    void writeOutbox(net::SocketHandle socket);
    // TLS, when the options ask for it: a session of its own starts on each
    // attempt's first pass, and its handshake steps take the place of reads
    // and writes until it is over.
    void startTransport();
    void afterHandshakeStep(Transport::Io io);
    void endBroken(ConnectionEnd socketEnd);
    void resetListenerState() REQUIRES(connLock);

    // The nick lists.
    int findChannel(const char* channel) const REQUIRES(connLock);  // GetChanIndex without its trace and lowercasing
    bool isOwnNick(const char* nick) const REQUIRES(connLock) { return features_.sameName(nick, szNick.get()); }
    ChannelData* joinedChannel(char* channel) REQUIRES(connLock);
    // How many more members the lists may take within kMaxListedNicks.
    std::size_t roomForNicks() const REQUIRES(connLock);
    void leaveChannel(ChannelData& channel) REQUIRES(connLock);
    void closeNamesReply() REQUIRES(connLock);
    void askRefresh(int index) REQUIRES(connLock);
    void sendRefresh(int index) REQUIRES(connLock);
    void sendDueRefreshes() REQUIRES(connLock);
    Clock::time_point now() const { return clock_(); }

    EventSink& events_;
    ConnectionOptions options_ GUARDED_BY(connLock);  // the copy of the last start's options
    std::string peer_ GUARDED_BY(connLock);             // see peer()
    std::string pending_ GUARDED_BY(connLock);          // the unfinished line of the last read
    TraceBuffer traces_ GUARDED_BY(connLock);           // the parser's traces: one write per chunk
    bool discardingLine_ GUARDED_BY(connLock) = false;  // an overlong line is being skipped
    bool welcomed_ GUARDED_BY(connLock) = false;        // the server's 001 has arrived
    SendQueue queue_ GUARDED_BY(connLock);
    Phase phase_ GUARDED_BY(connLock) = Phase::kIdle;
    Clock::time_point closeStarted_ GUARDED_BY(connLock);
    std::string quitLine_ GUARDED_BY(connLock);          // goes last when the connection closes
    std::size_t droppedAtClose_ GUARDED_BY(connLock) = 0;
    std::optional<ConnectionEnd> end_ GUARDED_BY(connLock);  // the end the connection found, if any
    // Per slot connection, across its attempts: where to, as whom, how to
    // come back, what to rejoin, the nick to regain.
    std::string host_ GUARDED_BY(connLock);  // also TLS's SNI and the name its certificate must carry
    int port_ GUARDED_BY(connLock) = 0;
    std::string wantedNick_ GUARDED_BY(connLock);
    std::mt19937 random_ GUARDED_BY(connLock);  // the policy's jitter
    ReconnectPolicy policy_ GUARDED_BY(connLock){true, nullptr};  // made by start
    ServerFeatures lastFeatures_ GUARDED_BY(connLock);  // the last 005s: NICKLEN before the next welcome
    bool lossReported_ GUARDED_BY(connLock) = false;    // the sink knows of the current loss
    bool cameBack_ GUARDED_BY(connLock) = false;        // an attempt after a loss: its welcome is reported
    Clock::time_point retryAt_ GUARDED_BY(connLock);    // on clock_
    bool retryPending_ GUARDED_BY(connLock) = false;    // retryAt_ is set, the attempt not made
    bool retryWaiting_ GUARDED_BY(connLock) = false;    // in waitToRetry's wait, or about to be
    std::vector<std::pair<std::string, std::string>> keys_ GUARDED_BY(connLock);  // channel, key
    // The channels to rejoin: those joined when the connection was lost, and
    // those a rejoin asked for that the server has not confirmed yet (a
    // loss before the confirmation keeps them for the next connection).
    std::vector<std::string> rejoin_ GUARDED_BY(connLock);
    // Per attempt.
    std::optional<LossDetector> loss_ GUARDED_BY(connLock);
    std::optional<NickChooser> chooser_ GUARDED_BY(connLock);  // until the welcome
    bool handshakePending_ GUARDED_BY(connLock) = false;       // TLS: the registration lines wait for it
    // The listener's wait, as the commands see it: whether it waits, for
    // writable, and until when; a command wakes it only when its line may
    // go sooner, and once per wait.
    bool loopWaiting_ GUARDED_BY(connLock) = false;
    bool loopWaitsWritable_ GUARDED_BY(connLock) = false;
    bool wakeSent_ GUARDED_BY(connLock) = false;
    Clock::time_point loopWakesAt_ GUARDED_BY(connLock);
    std::atomic<bool> dropReport_{false};  // queue_ has a report; set under the lock
    net::Waker waker_;                     // wakes the listener's wait
    std::condition_variable_any quitSent_;  // the close has passed its QUIT; with connLock
    ServerFeatures features_ GUARDED_BY(connLock);  // from the server's 005 lines; defaults until then
    NickRegain regain_ GUARDED_BY(connLock){"", features_};
    int namesOpen_ GUARDED_BY(connLock) = 0;        // the channel index whose NAMES reply is arriving, 0: none
    AnswerLimiter answers_ GUARDED_BY(connLock);    // CTCP answers given recently
    std::unique_ptr<CapNegotiation> caps_ GUARDED_BY(connLock);  // this connection's; null before the first start
    ClockSource clock_ = [] { return Clock::now(); };  // set only while no listener runs

    // Listener only.
    std::string outbox_;     // bytes taken from the queue, not all sent yet
    std::size_t outboxSent_ = 0;
    Clock::time_point readPauseUntil_{};
    bool peerEnded_ = false;   // end of file or an error: nothing more to read
    Transport transport_;      // the socket, or a TLS session over it
    bool readWantsWrite_ = false;  // TLS: the last read waits for writable
    bool writeWantsRead_ = false;  // TLS: the last write waits for readable
    std::atomic<bool> sendFailed_{false};  // written by the listener only
};
