// CapNegotiation: the capability negotiation (CAP LS 302, REQ, END) and the
// SASL login (PLAIN or EXTERNAL) of one registration, with no socket and no
// clock of its own. The owner sends what begin() gives before PASS, NICK
// and USER, hands it every line received until the negotiation is over,
// calls poll() when deadline() has passed, and sends every line it gets
// back, in order and unpaced. The server holds the registration (and so
// the welcome) until the CAP END this class sends; a server that does not
// speak CAP registers without it.
// Threads: used by one thread only, the connection's; no lock of its own.
// One object per registration attempt: a reconnect makes a new one, so the
// login runs again on every connection.
#pragma once

#include "ConnectionOptions.h"

#include <chrono>
#include <string>
#include <vector>

class CapNegotiation {
public:
    using Clock = std::chrono::steady_clock;
    using Lines = std::vector<std::string>;  // each line ends with CR LF

    // How long the server may take to answer a CAP command, and its SASL
    // service to answer a login step, before the connection goes on
    // without them.
    static constexpr std::chrono::seconds kCapAnswerTimeout{5};
    static constexpr std::chrono::seconds kSaslAnswerTimeout{15};

    enum class State {
        kOff,          // nothing asked for: no CAP line is ever sent
        kNegotiating,  // the registration waits for this negotiation
        kDone,         // over; the registration goes on (logged in or not)
        kFailed,       // the login the options require failed: see failure()
    };

    // wantedCaps: capabilities requested besides sasl where the server
    // offers them (e.g. "multi-prefix"). Copies what it needs.
    CapNegotiation(const ConnectionOptions& options, std::vector<std::string> wantedCaps = {});

    // The lines that go before PASS, NICK and USER: CAP LS 302, or none
    // when the options ask for no login and no capability.
    Lines begin(Clock::time_point now);
    // The lines of begin() left for the server only at now (they waited in
    // the queue for a TLS handshake): the wait for CAP LS's answer counts
    // from then. Nothing once the server has answered.
    void linesSent(Clock::time_point now);
    // One received line without its CR LF. True when it belonged to the
    // negotiation (the parser need not see it); the lines to send are
    // appended to out. The welcome (001) and nick replies are never taken.
    bool onLine(const std::string& line, Clock::time_point now, Lines& out);
    // Acts on a deadline that has passed; nothing otherwise.
    void poll(Clock::time_point now, Lines& out);
    // When poll next has something to do; Clock::time_point::max() for never.
    Clock::time_point deadline() const;

    State state() const;
    // Why the login failed, for the host log and the disconnect reason;
    // names what to check. Never holds the password.
    const std::string& failure() const;
    // True for a failure that a reconnect cannot mend by itself (refused
    // credentials, SASL or the mechanism not offered).
    bool failureIsPermanent() const;
    bool loggedIn() const;
    const std::string& account() const;  // as the server's 900 gave it
    bool enabled(const std::string& capability) const;

    // A line as a trace may show it: AUTHENTICATE payloads masked,
    // mechanism names and the lone "+" and "*" kept; other lines unchanged.
    static std::string traceText(const std::string& line);

    // The AUTHENTICATE lines that carry a payload: base64 cut into
    // 400-byte pieces, and a lone "+" after a last piece of exactly 400
    // bytes (or for an empty payload).
    static Lines authenticateLines(const std::string& payload);

private:
    enum class Step { kNone, kWaitLs, kWaitAck, kWaitChallenge, kWaitResult };
    struct Message;

    void onCap(const Message& message, Clock::time_point now, Lines& out);
    void onLs(const Message& message, Clock::time_point now, Lines& out);
    void onAckOrNak(const Message& message, bool acked, Clock::time_point now, Lines& out);
    void onAuthenticate(const Message& message, Clock::time_point now, Lines& out);
    void onSaslNumeric(int numeric, const Message& message, Lines& out);
    void onUnknownCommand(const Message& message, Lines& out);
    void afterRequests(Clock::time_point now, Lines& out);
    void startSasl(Clock::time_point now, Lines& out);
    // The login did not happen: fails when it is required, else ends the
    // negotiation without it (CAP END when endCap).
    void withoutLogin(const std::string& reason, bool permanent, bool endCap, Lines& out);
    void finish(Lines& out);  // CAP END, done
    void end(State state);     // no more waiting
    void waitFor(Step step, Clock::time_point now);
    bool inSasl() const;
    std::string plainPayload() const;
    const char* mechanism() const;
    // False only when the server named its mechanisms (CAP LS or 908)
    // without ours.
    bool mechanismOffered() const;
    std::string mechanismNotOffered() const;

    ConnectionOptions::Sasl sasl_;
    std::string saslAccount_;
    std::string saslPassword_;
    bool saslRequired_;
    std::vector<std::string> wanted_;   // sasl first when a login is asked for

    State state_ = State::kOff;
    Step step_ = Step::kNone;
    Clock::time_point deadline_ = Clock::time_point::max();
    std::vector<std::string> offered_;  // the wanted names that CAP LS offered
    int lsLines_ = 0;                   // CAP LS lines received
    std::string saslMechanisms_;        // sasl's value in CAP LS, or 908's list
    std::vector<std::string> pending_;  // requested, not yet ACKed or NAKed
    std::vector<std::string> enabled_;
    std::string failure_;
    bool failurePermanent_ = false;
    bool loggedIn_ = false;
    std::string account_;
};
