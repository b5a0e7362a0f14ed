// TlsSession over mbedTLS. The library's random generator is PSA's, seeded
// from the system's own source (getrandom or BCryptGenRandom) on first use.
#include "TlsSession.h"

#include "TlsPlatform.h"

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>
extern "C" {  // this header of the library's lacks its own
#include <mbedtls/psa_util.h>
}

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace tls {

namespace {

// Runs the client side of TLS over a socket that never blocks. start() configures mbedTLS and
// takes the first handshake step; after kWantRead or kWantWrite the caller waits for the socket
// and calls the same method again, until handshake() gives kDone and read() and write() may begin.
// Context holds the library's objects, the bytes read ahead, and what recordPeer saw of the
// server's certificate, from which the pin check and the failure texts are made. Failures are kept
// in failure_, and a handshake that failed is not resumed.
constexpr std::size_t kShownNames = 3;  // a certificate may carry hundreds
constexpr std::size_t kInboxBytes = 16384 + 2048;  // a TLS record at most, with its header and expansion

std::once_flag libraryOnce;
// Stays at this error when stopLibrary() uses up the once flag first, so that startLibrary() then
// reports failure.
psa_status_t libraryStatus = PSA_ERROR_BAD_STATE;
std::atomic<bool> libraryStopped{false};

bool startLibrary() {
    // call_once holds concurrent callers back until the initialisation is over, so libraryStatus
    // can be read without a lock.
    std::call_once(libraryOnce, [] { libraryStatus = psa_crypto_init(); });
    return libraryStatus == PSA_SUCCESS && !libraryStopped.load();
}

}  // namespace

bool available() { return true; }

void stopLibrary() {
    // only when it started: call_once after this makes it never start
    std::call_once(libraryOnce, [] {});
    // The exchange lets just the first caller free the library, however often this is called.
    // Sessions must be finished by then, since they draw on the generator that is freed here.
    if (!libraryStopped.exchange(true) && libraryStatus == PSA_SUCCESS) mbedtls_psa_crypto_free();
}

namespace {

std::string libraryError(int error) {
    char text[160];
    mbedtls_strerror(error, text, sizeof text);
    return text;
}

// The bytes 0xAB 0x0C become "AB:0C"; a SHA-256 digest of 32 bytes gives 64 digits and 31 colons.
std::string hexWithColons(const unsigned char* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::size_t i = 0; i < length; ++i) {
        if (i != 0) hex += ':';
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

// "ab:CD:..." or "abcd...": the hex digits in upper case; empty unless it
// is exactly a SHA-256 fingerprint.
std::string normalisedFingerprint(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == ' ') continue;
        // One foreign character spoils the whole text. The cast matters: isxdigit is undefined for
        // a negative char.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return digits.size() == 64 ? digits : "";
}

// Brings a fingerprint from hexWithColons into the form of a normalised pin; the digits are in
// upper case already.
std::string withoutColons(std::string hex) {
    std::string digits;
    for (char c : hex)
        if (c != ':') digits += c;
    return digits;
}

std::string date(const mbedtls_x509_time& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", time.year, time.mon, time.day);
    return text;
}

// The length is passed because ASN.1 strings end without a zero byte.
std::string bytesText(const unsigned char* bytes, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// The first common name in the list wins; a name without one gives an empty string.
std::string commonName(const mbedtls_x509_name* name) {
    for (; name != nullptr; name = name->next) {
        if (MBEDTLS_OID_CMP(MBEDTLS_OID_AT_CN, &name->oid) == 0) return bytesText(name->val.p, name->val.len);
    }
    return "";
}

std::string ipAddress(const mbedtls_x509_buf& address) {
    char text[48] = "";
    if (address.len == 4) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.p[0], address.p[1], address.p[2], address.p[3]);
    } else if (address.len == 16) {
        // Eight groups without leading zeros and without the "::" short form: the bytes 20 01 0d
        // b8 start the text as "2001:db8", and the loopback address reads "0:0:0:0:0:0:0:1".
        std::string hex;
        for (std::size_t i = 0; i < 16; i += 2) {
            char group[8];
            std::snprintf(group, sizeof group, "%s%x", i ? ":" : "", (address.p[i] << 8) | address.p[i + 1]);
            hex += group;
        }
        return hex;
    }
    return text;
}

// The names a certificate is for: its DNS and IP alternative names, or
// else its common name.
std::vector<std::string> certificateNames(const mbedtls_x509_crt& crt) {
    std::vector<std::string> names;
    // The list's head lies inside the certificate itself, so an empty list shows as a head without
    // data and not as a null pointer.
    for (const mbedtls_x509_sequence* entry = &crt.subject_alt_names; entry != nullptr && entry->buf.p != nullptr;
         entry = entry->next) {
        mbedtls_x509_subject_alternative_name san{};
        if (mbedtls_x509_parse_subject_alt_name(&entry->buf, &san) != 0) continue;
        if (san.type == MBEDTLS_X509_SAN_DNS_NAME) {
            names.push_back(bytesText(san.san.unstructured_name.p, san.san.unstructured_name.len));
        } else if (san.type == MBEDTLS_X509_SAN_IP_ADDRESS) {
            names.push_back(ipAddress(san.san.unstructured_name));
        }
        // Frees what the parsing allocated; the names pushed above are copies and stay good.
        mbedtls_x509_free_subject_alt_name(&san);
    }
    // The common name also steps in when there are alternative names but none of them is a DNS or
    // IP name.
    if (names.empty()) {
        const std::string cn = commonName(&crt.subject);
        if (!cn.empty()) names.push_back(cn);
    }
    return names;
}

// Five names a to e give "a, b, c and 2 more".
std::string listed(const std::vector<std::string>& names) {
    if (names.empty()) return "no name";
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kShownNames; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > kShownNames) text += " and " + std::to_string(names.size() - kShownNames) + " more";
    return text;
}

// What the verification saw of the server's own certificate.
struct Peer {
    std::string fingerprint;  // SHA-256, hex with colons
    std::vector<std::string> names;
    std::string issuer;
    bool selfSigned = false;
    mbedtls_x509_time validFrom{};
    mbedtls_x509_time validTo{};
};

// mbedTLS calls this for each certificate of the chain, the server's own
// last (depth 0); the flags stay as the library set them.
int recordPeer(void* context, mbedtls_x509_crt* crt, int depth, std::uint32_t* /*flags*/) {
    // The CAs above the server's certificate are passed over; the pin and the failure texts
    // concern the server's own.
    if (depth != 0) return 0;
    Peer& peer = *static_cast<Peer*>(context);
    unsigned char digest[32];
    // The hash covers the whole DER form, which is what common tools print as a certificate's
    // fingerprint. If hashing fails the fingerprint stays empty, and no pin can match it.
    if (mbedtls_sha256(crt->raw.p, crt->raw.len, digest, 0) == 0) peer.fingerprint = hexWithColons(digest, sizeof digest);
    peer.names = certificateNames(*crt);
    peer.issuer = commonName(&crt->issuer);
    // Compares the encoded names, not the signature. The lengths must be equal first, or
    // std::equal would read past the shorter subject.
    peer.selfSigned = crt->issuer_raw.len == crt->subject_raw.len &&
                      std::equal(crt->issuer_raw.p, crt->issuer_raw.p + crt->issuer_raw.len, crt->subject_raw.p);
    peer.validFrom = crt->valid_from;
    peer.validTo = crt->valid_to;
    // Anything but 0 would break off the handshake; the verdict is left to the flags and to
    // verified().
    return 0;
}

}  // namespace

// mbedTLS keeps plain pointers between these members: ssl to config, config to trust, ownCert,
// ownKey and peer, and the bio to the Context itself. The object must therefore stay at one
// address for the session's whole life, which is why it sits behind a unique_ptr and cannot be
// copied.
struct TlsSession::Context {
    // The options' TLS part.
    bool verify;
    std::string caFile;
    std::string pin;  // normalised; empty: none
    // The text as the user gave it; configure() needs it to tell a malformed pin from none, as
    // both leave pin empty.
    std::string pinGiven;
    std::string certFile;
    std::string keyFile;

    net::SocketHandle socket = net::kNoSocket;  // the bio's context points here
    // What one read from the socket brought and mbedTLS has not taken yet:
    // it asks for a record's header and then its body, and two system
    // calls a record would double the reading cost of many short records.
    std::vector<unsigned char> inbox = std::vector<unsigned char>(kInboxBytes);
    // Bytes from inboxStart up to inboxEnd are still to be handed over; when the two are equal the
    // inbox is empty.
    std::size_t inboxStart = 0;
    std::size_t inboxEnd = 0;
    // One read from the socket per call of the session: mbedTLS goes on
    // reading while records come that carry no plaintext (TLS 1.3 session
    // tickets, which it drops), so a server that sent nothing else could
    // otherwise keep the call, and the connection's thread, for as long as
    // it liked.
    bool socketReadThisCall = false;
    // Filled by recordPeer during the handshake, and kept afterwards for verified(),
    // verificationReason() and peerFingerprint().
    Peer peer;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config config;
    mbedtls_x509_crt trust;
    mbedtls_x509_crt ownCert;
    mbedtls_pk_context ownKey;

    explicit Context(const ConnectionOptions& options)
        : verify(options.tlsVerify),
          caFile(options.tlsCaFile),
          pin(normalisedFingerprint(options.tlsFingerprint)),
          pinGiven(options.tlsFingerprint),
          certFile(options.tlsCertFile),
          keyFile(options.tlsKeyFile) {
        // Initialising all five here, before anything can fail, lets the destructor free them even
        // if configure() stopped early or never ran.
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&config);
        mbedtls_x509_crt_init(&trust);
        mbedtls_x509_crt_init(&ownCert);
        mbedtls_pk_init(&ownKey);
    }
    ~Context() {
        // The session goes before the configuration it points to, and that before the certificates
        // and key it refers to.
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&config);
        mbedtls_x509_crt_free(&trust);
        mbedtls_x509_crt_free(&ownCert);
        mbedtls_pk_free(&ownKey);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

namespace {

// The bio's context is the Context, while platform::send expects a pointer to the socket handle,
// so the member's address is passed on.
int sendToSocket(void* context, const unsigned char* data, std::size_t length) {
    return platform::send(&static_cast<TlsSession::Context*>(context)->socket, data, length);
}

int receiveThroughInbox(void* context, unsigned char* buffer, std::size_t capacity) {
    TlsSession::Context& c = *static_cast<TlsSession::Context*>(context);
    if (c.inboxStart == c.inboxEnd) {
        // Looks to mbedTLS like a socket with nothing to read, so the running call returns and its
        // caller gets control back. Bytes still in the inbox are served without regard to this
        // flag.
        if (c.socketReadThisCall) return MBEDTLS_ERR_SSL_WANT_READ;
        c.socketReadThisCall = true;
        const int n = platform::receive(&c.socket, c.inbox.data(), c.inbox.size());
        // End of file (0), would-wait and errors go to mbedTLS as they are, and the inbox stays
        // empty.
        if (n <= 0) return n;
        c.inboxStart = 0;
        c.inboxEnd = static_cast<std::size_t>(n);
    }
    // Suppose 300 bytes arrived and mbedTLS asks for a 5-byte header: it gets 5, inboxStart moves
    // to 5, and the next request for 295 is met from memory without a system call.
    const std::size_t taken = std::min(capacity, c.inboxEnd - c.inboxStart);
    std::memcpy(buffer, c.inbox.data() + c.inboxStart, taken);
    c.inboxStart += taken;
    return static_cast<int>(taken);
}

}  // namespace

TlsSession::TlsSession(std::string serverName, const ConnectionOptions& options, Now now)
    : serverName_(std::move(serverName)), now_(std::move(now)), context_(std::make_unique<Context>(options)) {}

TlsSession::~TlsSession() = default;

// Returns kFailed so that a caller can record the failure and return in one statement; a later
// failure replaces an earlier one.
Step TlsSession::fail(Failure::Kind kind, std::string reason) {
    failure_.kind = kind;
    failure_.reason = std::move(reason);
    return Step::kFailed;
}

bool TlsSession::setupFailed(std::string reason) {
    fail(Failure::Kind::kSetup, std::move(reason));
    return false;
}

// Everything before the first byte goes out; false with failure_ set.
bool TlsSession::configure() {
    Context& c = *context_;
    if (!startLibrary()) return setupFailed("cannot start the TLS library's random generator");
    // A malformed pin stops the connection. Taken as no pin, it would quietly leave the decision
    // to the CAs, or to nobody with verification off.
    if (!c.pinGiven.empty() && c.pin.empty())
        return setupFailed("the TLS fingerprint must be a SHA-256 fingerprint: 64 hex digits, colons allowed");
    int rc = mbedtls_ssl_config_defaults(&c.config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0) return setupFailed("cannot set up TLS: " + libraryError(rc));
    mbedtls_ssl_conf_rng(&c.config, mbedtls_psa_get_random, MBEDTLS_PSA_RANDOM_STATE);
    mbedtls_ssl_conf_min_tls_version(&c.config, MBEDTLS_SSL_VERSION_TLS1_2);
    mbedtls_ssl_conf_verify(&c.config, recordPeer, &c.peer);
    // Trust and client certificate go into the configuration before mbedtls_ssl_setup, which binds
    // the session to it; the configuration is not changed after that.
    if (!configureTrust() || !configureClientCertificate()) return false;
    if ((rc = mbedtls_ssl_setup(&c.ssl, &c.config)) != 0) return setupFailed("cannot set up TLS: " + libraryError(rc));
    // The name is sent to the server in the handshake (SNI) and is also what its certificate is
    // checked against.
    if ((rc = mbedtls_ssl_set_hostname(&c.ssl, serverName_.c_str())) != 0)
        return setupFailed("cannot use " + serverName_ + " as the TLS server name: " + libraryError(rc));
    // The null is the receive call with a timeout: the library never waits by itself, and
    // handshake() keeps the deadline.
    mbedtls_ssl_set_bio(&c.ssl, &c, sendToSocket, receiveThroughInbox, nullptr);
    return true;
}

// A pin decides after the handshake (verified()); otherwise the CAs decide
// in it, unless verification is off.
bool TlsSession::configureTrust() {
    Context& c = *context_;
    const bool byCa = c.verify && c.pin.empty();
    // With verify on and no pin this is REQUIRED, and a bad chain ends the handshake. A pin gives
    // OPTIONAL whatever verify says: the certificate is examined and recorded, but a failed CA
    // check does not stop the handshake. With neither it is NONE.
    mbedtls_ssl_conf_authmode(&c.config, byCa            ? MBEDTLS_SSL_VERIFY_REQUIRED
                                         : c.pin.empty() ? MBEDTLS_SSL_VERIFY_NONE
                                                         : MBEDTLS_SSL_VERIFY_OPTIONAL);
    // With a pin the CA file is not even read, so a wrong path there goes unnoticed.
    if (!byCa) return true;
    std::string where;
    if (!c.caFile.empty()) {
        const int rc = mbedtls_x509_crt_parse_file(&c.trust, c.caFile.c_str());
        // A version of 0 means that no certificate reached the chain. A file with three good and
        // two unreadable ones returns 2 and is accepted.
        if (rc < 0 || c.trust.version == 0)  // a positive count: certificates that did not parse
            return setupFailed("cannot read the CA file " + c.caFile + ": " +
                               libraryError(rc < 0 ? rc : MBEDTLS_ERR_X509_INVALID_FORMAT));
    } else if (!platform::loadSystemTrust(&c.trust, &where)) {
        return setupFailed("no trusted CAs found (looked in " + where + "); give a CA file or pin the server's fingerprint");
    }
    // Stores just the pointer, so trust has to outlive the configuration. The null says that no
    // revocation list is used.
    mbedtls_ssl_conf_ca_chain(&c.config, &c.trust, nullptr);
    return true;
}

bool TlsSession::configureClientCertificate() {
    Context& c = *context_;
    if (c.certFile.empty() && c.keyFile.empty()) return true;
    const std::string& keyFile = c.keyFile.empty() ? c.certFile : c.keyFile;  // one PEM file may hold both
    int rc = mbedtls_x509_crt_parse_file(&c.ownCert, c.certFile.c_str());
    // Stricter than for the CA file: a positive count, some certificates unreadable, fails too,
    // since the server would get an incomplete chain.
    if (rc != 0)
        return setupFailed("cannot read the client certificate " + c.certFile + ": " +
                           libraryError(rc < 0 ? rc : MBEDTLS_ERR_X509_INVALID_FORMAT));
    rc = mbedtls_pk_parse_keyfile(&c.ownKey, keyFile.c_str(), nullptr, mbedtls_psa_get_random, MBEDTLS_PSA_RANDOM_STATE);
    if (rc == MBEDTLS_ERR_PK_PASSWORD_REQUIRED)
        return setupFailed("the client key " + keyFile + " is encrypted; give it without a password");
    if (rc != 0) return setupFailed("cannot read the client key " + keyFile + ": " + libraryError(rc));
    // Finds a mismatched pair here, with both file names at hand, before anything is sent to the
    // server.
    if (mbedtls_pk_check_pair(&c.ownCert.pk, &c.ownKey, mbedtls_psa_get_random, MBEDTLS_PSA_RANDOM_STATE) != 0)
        return setupFailed("the client key " + keyFile + " is not the key of the certificate " + c.certFile);
    rc = mbedtls_ssl_conf_own_cert(&c.config, &c.ownCert, &c.ownKey);
    if (rc != 0) return setupFailed("cannot use the client certificate: " + libraryError(rc));
    return true;
}

// A setup failure returns before any byte is sent. Otherwise the first handshake step runs at
// once, so the result is already one to act on.
Step TlsSession::start(net::SocketHandle socket, Clock::time_point deadline) {
    context_->socket = socket;
    deadline_ = deadline;
    if (!configure()) return Step::kFailed;
    return handshake();
}

Step TlsSession::handshake() {
    // Keeps the first reason: a repeated call after a failure neither touches mbedTLS again nor
    // overwrites failure_.
    if (failure_.kind != Failure::Kind::kNone) return Step::kFailed;
    context_->socketReadThisCall = false;
    const int rc = mbedtls_ssl_handshake(&context_->ssl);
    if (rc == 0) return verified();
    if (rc != MBEDTLS_ERR_SSL_WANT_READ && rc != MBEDTLS_ERR_SSL_WANT_WRITE) return handshakeFailed(rc);
    // Looked at just when the handshake would wait, so a step that completes late still counts.
    // Nothing here wakes at the deadline; the caller must limit its wait and call again for the
    // timeout to be noticed.
    if (now_() >= deadline_) return fail(Failure::Kind::kTransient, "the TLS handshake timed out");
    return rc == MBEDTLS_ERR_SSL_WANT_READ ? Step::kWantRead : Step::kWantWrite;
}

Step TlsSession::verified() {
    const Context& c = *context_;
    // "AB:CD:..." is compared as "ABCD...". A recorded fingerprint that is empty never equals a
    // pin, which has 64 digits.
    if (c.pin.empty() || withoutColons(c.peer.fingerprint) == c.pin) return Step::kDone;
    return fail(Failure::Kind::kVerification,
                "certificate does not match the pinned fingerprint; the server's SHA-256 is " + c.peer.fingerprint);
}

// Gives the errors peculiar to a handshake a text and kind of their own; the rest are treated as
// in read() and write().
Step TlsSession::handshakeFailed(int error) {
    switch (error) {
        case MBEDTLS_ERR_X509_CERT_VERIFY_FAILED:
            return fail(Failure::Kind::kVerification, verificationReason(mbedtls_ssl_get_verify_result(&context_->ssl)));
        case MBEDTLS_ERR_SSL_BAD_CERTIFICATE:
            return fail(Failure::Kind::kVerification, "certificate refused: not meant for a TLS server");
        case MBEDTLS_ERR_SSL_INVALID_RECORD:
        case MBEDTLS_ERR_SSL_UNEXPECTED_RECORD:
            return fail(Failure::Kind::kSetup, "the server did not answer in TLS: is this a plain-text port?");
        case MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE:
            return fail(Failure::Kind::kTransient, "the server refused the TLS handshake");
        case MBEDTLS_ERR_SSL_CONN_EOF:
            return fail(Failure::Kind::kTransient, "the server closed the connection during the TLS handshake");
        default:
            return ioFailed(error);
    }
}

std::string TlsSession::verificationReason(unsigned flags) const {
    const Peer& peer = context_->peer;
    // Several flags can be set at once and the first test that matches gives the text: an expired
    // self-signed certificate is reported as not trusted, with the fingerprint, and not as
    // expired.
    if (flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED) {
        // the fingerprint in the reason is what a person pins
        const std::string pin = "pin its fingerprint (SHA-256 " + peer.fingerprint + ")";
        if (peer.selfSigned) return "certificate not trusted: self-signed; " + pin + " or give a CA file";
        return "certificate not trusted: issued by " + (peer.issuer.empty() ? std::string("an unknown CA") : peer.issuer) +
               ", which is not a trusted CA; give a CA file or " + pin;
    }
    if (flags & MBEDTLS_X509_BADCERT_EXPIRED) return "certificate expired on " + date(peer.validTo);
    if (flags & MBEDTLS_X509_BADCERT_FUTURE) return "certificate not valid before " + date(peer.validFrom) + "; check the clock";
    if (flags & MBEDTLS_X509_BADCERT_CN_MISMATCH) return "certificate is for " + listed(peer.names) + ", not " + serverName_;
    if (flags & MBEDTLS_X509_BADCERT_REVOKED) return "certificate revoked";
    char text[256];
    // The library ends each reason with a line break. "X\nY\n" loses its last break above the
    // loop's work and then becomes "X;Y", so the reason stays on one line.
    const int n = mbedtls_x509_crt_verify_info(text, sizeof text, "", flags);
    std::string info = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string("unknown reason");
    while (!info.empty() && (info.back() == '\n' || info.back() == ' ')) info.pop_back();
    for (char& ch : info)
        if (ch == '\n') ch = ';';
    return "certificate refused: " + info;
}

// Whatever arrives here is recorded as kTransient; just the text differs.
Step TlsSession::ioFailed(int error) {
    switch (error) {
        case MBEDTLS_ERR_NET_CONN_RESET:
            return fail(Failure::Kind::kTransient, "the server reset the connection");
        case MBEDTLS_ERR_NET_RECV_FAILED:
        case MBEDTLS_ERR_NET_SEND_FAILED:
            return fail(Failure::Kind::kTransient, "the connection failed");
        default:
            return fail(Failure::Kind::kTransient, libraryError(error));
    }
}

// received is 0 unless the result is kDone, so the buffer's content counts only then. One call
// returns at most one record's plaintext.
Step TlsSession::read(char* buffer, std::size_t capacity, std::size_t* received) {
    *received = 0;
    // Each call of the session gets a fresh allowance of one socket read; without this reset an
    // empty inbox would yield kWantRead forever.
    context_->socketReadThisCall = false;
    const int rc = mbedtls_ssl_read(&context_->ssl, reinterpret_cast<unsigned char*>(buffer), capacity);
    if (rc > 0) {
        *received = static_cast<std::size_t>(rc);
        return Step::kDone;
    }
    switch (rc) {
        case MBEDTLS_ERR_SSL_WANT_READ: return Step::kWantRead;
        case MBEDTLS_ERR_SSL_WANT_WRITE: return Step::kWantWrite;
        // A TLS goodbye and a bare end of the connection both come out as kClosed.
        case 0:
        case MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY:
        case MBEDTLS_ERR_SSL_CONN_EOF: return Step::kClosed;
        default: return ioFailed(rc);
    }
}

// kDone may cover less than length; the caller sends the rest from data + *sent. After kWantRead
// or kWantWrite mbedTLS expects the same data and length again, as part of the record may be out
// already.
Step TlsSession::write(const char* data, std::size_t length, std::size_t* sent) {
    *sent = 0;
    context_->socketReadThisCall = false;
    const int rc = mbedtls_ssl_write(&context_->ssl, reinterpret_cast<const unsigned char*>(data), length);
    if (rc >= 0) {
        *sent = static_cast<std::size_t>(rc);
        return Step::kDone;
    }
    if (rc == MBEDTLS_ERR_SSL_WANT_WRITE) return Step::kWantWrite;
    if (rc == MBEDTLS_ERR_SSL_WANT_READ) return Step::kWantRead;
    return ioFailed(rc);
}

// To be asked before waiting on the socket. If one read brought two records, read() returns the
// first while the second lies in the inbox, and poll or select would not report it. The second
// test covers what mbedTLS itself holds.
bool TlsSession::hasBufferedInput() const {
    return context_->inboxStart != context_->inboxEnd || mbedtls_ssl_check_pending(&context_->ssl) != 0;
}

// Sends the goodbye only; the socket stays open and belongs to the caller. After kWantWrite it is
// called again, while other errors count as done because the connection is ending anyway.
Step TlsSession::close() {
    const int rc = mbedtls_ssl_close_notify(&context_->ssl);
    return rc == MBEDTLS_ERR_SSL_WANT_WRITE ? Step::kWantWrite : Step::kDone;
}

// Gives a text such as "TLSv1.2, " and the suite's name; before a suite is agreed the library
// returns null, hence the substitute.
std::string TlsSession::summary() const {
    const char* suite = mbedtls_ssl_get_ciphersuite(&context_->ssl);
    return std::string(mbedtls_ssl_get_version(&context_->ssl)) + ", " + (suite ? suite : "no cipher suite");
}

// Empty until recordPeer has run; the reference is good as long as the session lives.
const std::string& TlsSession::peerFingerprint() const { return context_->peer.fingerprint; }

}  // namespace tls
