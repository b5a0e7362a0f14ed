// ConnectionEnd: why a connection ended, as the code that finds the end
// names it, with the reason ircOnDisconnect gives the script. Every reason
// text is made here and nowhere else. A plain value: the connection's own
// thread makes it; no lock of its own.
#pragma once

#include <cstdint>
#include <string>

struct ConnectionEnd {
    enum class Cause : std::uint8_t {
        kScriptDisconnect,  // ircDisconnect: the script is not told
        kConnectFailed,     // a (re)connect attempt found no server
        kClosedByServer,    // end of stream
        kReadError,
        kSendError,
        kNoReply,           // silence, the PING unanswered
        kServerError,       // an ERROR line (a KILL, a flood limit, ...)
        kBanned,            // 465
        kPasswordRefused,   // 464, or an ERROR that names the password
        kNickRejected,      // every nick tried before the welcome refused
        kTlsNotTrusted,     // the server's certificate failed verification
        // A login the options require did not happen. kLoginRefused is
        // permanent and must not reconnect: the credentials or the
        // certificate were refused (904), the account is locked (902), the
        // login is too long (905), or the server offers no SASL, not the
        // mechanism, or no CAP at all. kLoginFailed may mend itself: the
        // login was aborted (906), or the server or its services did not
        // answer in time.
        kLoginRefused,
        kLoginFailed,
        kTlsFailed,         // the TLS handshake or session failed (timeout, refused, reset): may pass
        kTlsSetupFailed,    // our own TLS settings or files, or a plain-text port: no retry helps
    };

    Cause cause;
    std::string reason;  // for ircOnDisconnect; empty for kScriptDisconnect

    static ConnectionEnd scriptDisconnect();
    static ConnectionEnd connectFailed(const std::string& systemText);
    static ConnectionEnd closedByServer();
    static ConnectionEnd readError(const std::string& systemText);
    static ConnectionEnd sendError(const std::string& systemText);
    static ConnectionEnd noReply(int silentSeconds);
    // The text of an ERROR line, its leading ':' removed. Before the welcome,
    // after a PASS went out, an ERROR that names the password is a refused
    // password: some servers answer a bad PASS with nothing but ERROR.
    static ConnectionEnd serverError(const std::string& text, bool welcomed, bool passwordSent);
    // 465 and 464 with the server's text (its trailing parameter).
    static ConnectionEnd banned(const std::string& serverText);
    static ConnectionEnd passwordRefused(const std::string& serverText);
    // tries nicks refused, the last by this numeric (433, 432, 436 or 437).
    static ConnectionEnd nickRejected(int tries, int lastNumeric);
    // verifyText says what is wrong with the certificate, whole
    // ("certificate expired on 2021-01-01"): it is the reason as it is.
    static ConnectionEnd tlsNotTrusted(const std::string& verifyText);
    // why: the negotiation's failure text, which names what to check.
    static ConnectionEnd loginFailed(const std::string& why, bool permanent);
    static ConnectionEnd tlsFailed(const std::string& tlsText);
    static ConnectionEnd tlsSetupFailed(const std::string& tlsText);
};
