// ConnectionOptions: how one connection registers, paces its sending,
// notices that it is lost and comes back. A plain value: the script thread
// fills it, IRC::start copies it, and from then on only the connection's
// own thread reads its copy. The defaults are what ircConnect gives.
#pragma once

#include <cstdint>
#include <string>

struct ConnectionOptions {
    // Registration.
    std::string serverPassword;  // PASS before NICK; empty sends none (never traced)
    std::string userName;        // empty: made from the nick
    std::string realName = "Corvane";
    std::string alternateNick;   // tried first when the nick is taken; empty: none

    // Paced sending: a burst of sendBurst lines, then one line every
    // sendIntervalMs; a line's cost grows with its length. 0 turns pacing off.
    int sendBurst = 5;
    int sendIntervalMs = 1000;

    // Loss detection and reconnecting.
    int reconnect = 1;                  // 1: a lost connection comes back; 0: it does not
    int pingAfterSilenceSeconds = 120;  // no data this long: the plugin sends PING
    int lostAfterPingSeconds = 60;      // no data this much longer: lost

    // TLS.
    bool tls = false;
    bool tlsVerify = true;
    std::string tlsCaFile;       // empty: the system's trusted CAs
    std::string tlsFingerprint;  // SHA-256 of the server certificate, hex; replaces CA checks
    std::string tlsCertFile;     // client certificate (PEM)
    std::string tlsKeyFile;      // its key (PEM)

    // Capabilities and SASL.
    enum class Sasl : std::uint8_t { kNone, kPlain, kExternal };
    Sasl sasl = Sasl::kNone;
    std::string saslAccount;
    std::string saslPassword;  // never traced
    bool saslRequired = true;  // a failed login ends the connection

    // Addresses: IPv6 addresses are tried first unless this is set.
    bool preferIPv4 = false;
};
