/*
 * Runs the client side of IRC capability negotiation and the SASL login inside it as a state
 * machine that does no I/O: the caller feeds in received lines and the time, and gets back the
 * lines to send. The path is begin (CAP LS), onLs (one CAP REQ per wanted capability), onAckOrNak,
 * afterRequests, then startSasl and its numerics, or directly finish (CAP END). step_ names the
 * awaited answer and deadline_ bounds the wait, so poll must be called once deadline() has passed.
 * Paths that miss the login go through withoutLogin, which decides between failing and going on
 * without it.
 */
#include "CapNegotiation.h"

#include "OutboundLine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

// Before C++17 a static constexpr member that is bound to a reference, as duration_cast does,
// needs a definition in one source file.
constexpr std::chrono::seconds CapNegotiation::kCapAnswerTimeout;
constexpr std::chrono::seconds CapNegotiation::kSaslAnswerTimeout;

// A received line cut into its command and parameters; tags and the
// source are dropped.
struct CapNegotiation::Message {
    std::string command;
    std::vector<std::string> params;

    // The parameter at index, "" past the end.
    const std::string& param(std::size_t index) const {
        // Static because param returns a reference, which must outlive the call.
        static const std::string kNone;
        return index < params.size() ? params[index] : kNone;
    }
};

namespace {

constexpr std::size_t kAuthenticateChunk = 400;  // bytes of base64 per AUTHENTICATE line
constexpr std::size_t kShownServerText = 200;    // of a server's reason, in a failure text
constexpr std::size_t kLineBuffer = 528;         // 512 bytes with CR LF, and the NUL
constexpr int kMaxLsLines = 64;                  // a real server's list takes a few

// Numerics of the SASL exchange.
constexpr int kLoggedIn = 900, kLoggedOut = 901, kNickLocked = 902, kSaslSuccess = 903, kSaslFail = 904,
              kSaslTooLong = 905, kSaslAlready = 907, kSaslMechs = 908;

// Returns the next word and leaves at just behind it, so repeated calls walk the line; "" means
// that only spaces, or nothing, were left.
std::string nextWord(const std::string& line, std::size_t& at) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') ++at;
    return line.substr(start, at - start);
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters: tolower on a negative char, such as a byte above 0x7f where
               // char is signed, is undefined.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return equalIgnoringCase(n, name); });
}

void remove(std::vector<std::string>& names, const std::string& name) {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& n) { return equalIgnoringCase(n, name); }),
                names.end());
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::string word = nextWord(text, at); !word.empty(); word = nextWord(text, at)) out.push_back(word);
    return out;
}

// A capability name of an ACK or NAK without the modifier prefixes that
// older servers put before it.
std::string capName(std::string word) {
    // A word made only of prefixes gives "", which matches no pending name, since empty names are
    // not put into wanted_.
    const std::size_t start = word.find_first_not_of("-~=");
    return start == std::string::npos ? std::string() : word.substr(start);
}

// A server's text as a failure reason may show it: printable, bounded.
std::string shown(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (out.size() == kShownServerText) break;
        const auto u = static_cast<unsigned char>(c);
        // Control characters are dropped so that server text cannot break or disturb the line it
        // is shown in. Bytes from 0x80 up are kept, and the bound counts kept bytes only.
        if (u >= 0x20 && u != 0x7f) out += c;
    }
    return out;
}

// Takes three bytes at a time as a 24-bit group and emits four 6-bit digits, the missing bytes
// counted as zero. The single byte "M" (0x4d) gives group 0x4d0000, digits 19 and 16, hence
// "TQ==".
std::string base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned long group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // n input bytes fill n + 1 digits; the rest of the four is padding.
            out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
        }
    }
    return out;
}

std::string line(const char* fixed, const std::string& argument = std::string()) {
    return OutboundLine(kLineBuffer).text(fixed).arg(argument.c_str()).finish();
}

// Empty entries are kept: "PLAIN,,EXTERNAL" gives three entries, and an empty text gives one empty
// entry.
std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
        out.push_back(text.substr(start, comma - start));
    }
    out.push_back(text.substr(start));
    return out;
}

// Serves as "no deadline": no clock reading lies beyond it, so a poll comparing against it does
// not time out.
CapNegotiation::Clock::time_point never() { return CapNegotiation::Clock::time_point::max(); }

}  // namespace

CapNegotiation::CapNegotiation(const ConnectionOptions& options, std::vector<std::string> wantedCaps)
    : sasl_(options.sasl),
      saslAccount_(options.saslAccount),
      saslPassword_(options.saslPassword),
      saslRequired_(options.saslRequired) {
    // sasl goes in first and contains ignores case, so a "SASL" in wantedCaps does not add a
    // second request.
    if (sasl_ != ConnectionOptions::Sasl::kNone) wanted_.push_back("sasl");
    for (std::string& cap : wantedCaps) {
        if (!cap.empty() && !contains(wanted_, cap)) wanted_.push_back(std::move(cap));
    }
}

// Gives the lines that open the negotiation. With nothing wanted it gives none and leaves state_
// alone, so no wait is started.
CapNegotiation::Lines CapNegotiation::begin(Clock::time_point now) {
    Lines out;
    if (wanted_.empty()) return out;
    state_ = State::kNegotiating;
    if (sasl_ == ConnectionOptions::Sasl::kPlain && (saslAccount_.empty() || saslPassword_.empty())) {
        // endCap is false because CAP LS has not gone out yet, so there is no negotiation on the
        // server to close.
        withoutLogin("SASL PLAIN needs both an account name and a password", true, false, out);
        if (state_ == State::kFailed) return out;
        // Not required: the capabilities alone, if any are left.
        sasl_ = ConnectionOptions::Sasl::kNone;
        remove(wanted_, "sasl");
        // withoutLogin has set kDone by now; this reopens the negotiation for the remaining
        // capabilities.
        state_ = wanted_.empty() ? State::kDone : State::kNegotiating;
        if (wanted_.empty()) return out;
    }
    // Version 302 lets the server add values to the names, as in "sasl=PLAIN,EXTERNAL", and spread
    // the list over several lines; onLs handles both.
    out.push_back(line("CAP LS 302"));
    waitFor(Step::kWaitLs, now);
    return out;
}

void CapNegotiation::linesSent(Clock::time_point now) {
    // Starts the wait for the first LS answer again from the moment of sending. Once a
    // continuation line has been counted, or a later step is reached, the running deadline is left
    // alone.
    if (state_ == State::kNegotiating && step_ == Step::kWaitLs && lsLines_ == 0) waitFor(Step::kWaitLs, now);
}

// Returns true when the line belongs to the negotiation and the caller need not handle it further.
// ":srv CAP * LS * :sasl=PLAIN multi-prefix" is cut into the command CAP and the params "*", "LS",
// "*" and "sasl=PLAIN multi-prefix".
bool CapNegotiation::onLine(const std::string& text, Clock::time_point now, Lines& out) {
    Message message;
    std::size_t at = 0;
    std::string word = nextWord(text, at);
    if (!word.empty() && word[0] == '@') word = nextWord(text, at);
    if (!word.empty() && word[0] == ':') word = nextWord(text, at);
    message.command = word;
    for (;;) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at >= text.size()) break;
        if (text[at] == ':') {
            // A parameter that starts with ":" is the last one: it runs to the end of the line,
            // spaces included, and may be empty.
            message.params.push_back(text.substr(at + 1));
            break;
        }
        message.params.push_back(nextWord(text, at));
    }
    // The comparisons below are with upper-case literals.
    std::transform(message.command.begin(), message.command.end(), message.command.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

    if (message.command == "CAP") {
        // Also after the negotiation (CAP NEW, CAP DEL): nothing for the parser.
        if (state_ == State::kNegotiating) onCap(message, now, out);
        return true;
    }
    if (state_ != State::kNegotiating) return false;
    if (message.command == "AUTHENTICATE") {
        onAuthenticate(message, now, out);
        return true;
    }
    if (message.command == "001") {
        // The server registered us without waiting: it does not hold the
        // registration for CAP, so nothing more can be negotiated.
        withoutLogin("the server completed the registration before the SASL login", false, false, out);
        // False although it was acted on: 001 is also the welcome that the rest of the client
        // needs to see.
        return false;
    }
    if (message.command == "421" || message.command == "451" || message.command == "410") {
        // 421 and 451 are general errors, so they are taken only when their second parameter names
        // a command sent here. 410 is specific to CAP and is taken whatever it names.
        const std::string& about = message.param(1);
        if (equalIgnoringCase(about, "CAP") || equalIgnoringCase(about, "AUTHENTICATE") || message.command == "410") {
            onUnknownCommand(message, out);
            return true;
        }
        return false;
    }
    // atoi gives 0 for a three-letter command, which falls outside the range below.
    const int numeric = message.command.size() == 3 ? std::atoi(message.command.c_str()) : 0;
    if (numeric >= kLoggedIn && numeric <= kSaslMechs) {
        onSaslNumeric(numeric, message, out);
        return true;
    }
    return false;
}

// Ends a wait that has run out. When the login is optional, the registration then goes on without
// it instead of hanging on a silent server.
void CapNegotiation::poll(Clock::time_point now, Lines& out) {
    if (state_ != State::kNegotiating || now < deadline_) return;
    const Step timedOut = step_;
    if (timedOut == Step::kWaitChallenge || timedOut == Step::kWaitResult) {  // the SASL steps
        // Aborts the exchange on the server first, so that a CAP END that may follow does not
        // arrive in the middle of a login.
        out.push_back(line("AUTHENTICATE *"));
        // Not permanent, as are the timeouts below: a silent service may answer at a later
        // attempt, unlike a refused password.
        withoutLogin("no answer from the server's SASL service within " +
                         std::to_string(kSaslAnswerTimeout.count()) + " s",
                     false, true, out);
        return;
    }
    const char* what = timedOut == Step::kWaitLs ? "CAP LS" : "CAP REQ";
    withoutLogin(std::string("no answer to ") + what + " within " + std::to_string(kCapAnswerTimeout.count()) +
                     " s, so SASL was not possible",
                 false, true, out);
}

CapNegotiation::Clock::time_point CapNegotiation::deadline() const {
    return state_ == State::kNegotiating ? deadline_ : never();
}

CapNegotiation::State CapNegotiation::state() const { return state_; }
const std::string& CapNegotiation::failure() const { return failure_; }
bool CapNegotiation::failureIsPermanent() const { return failurePermanent_; }
bool CapNegotiation::loggedIn() const { return loggedIn_; }
const std::string& CapNegotiation::account() const { return account_; }
bool CapNegotiation::enabled(const std::string& capability) const { return contains(enabled_, capability); }

// The subcommand is the second parameter, after the target. An answer that does not fit the
// current step, such as an LS after the requests went out, is ignored.
void CapNegotiation::onCap(const Message& message, Clock::time_point now, Lines& out) {
    const std::string& sub = message.param(1);
    if (equalIgnoringCase(sub, "LS") && step_ == Step::kWaitLs) {
        onLs(message, now, out);
    } else if ((equalIgnoringCase(sub, "ACK") || equalIgnoringCase(sub, "NAK")) && step_ == Step::kWaitAck) {
        onAckOrNak(message, equalIgnoringCase(sub, "ACK"), now, out);
    }
}

void CapNegotiation::onLs(const Message& message, Clock::time_point now, Lines& out) {
    // CAP <target> LS [*] :<caps>; the "*" says more lines follow. A server
    // that never sends the last line gets an end after kMaxLsLines.
    const bool more = message.params.size() >= 4 && message.param(2) == "*" && ++lsLines_ < kMaxLsLines;
    for (const std::string& word : words(message.params.size() >= 3 ? message.params.back() : std::string())) {
        const std::size_t equals = word.find('=');
        // Without "=", equals is npos and substr gives the whole word. "sasl=PLAIN,EXTERNAL" gives
        // the name "sasl" and, below, the mechanism list "PLAIN,EXTERNAL".
        const std::string name = word.substr(0, equals);
        if (!contains(wanted_, name) || contains(offered_, name)) continue;  // only what is wanted is kept
        offered_.push_back(name);
        if (equalIgnoringCase(name, "sasl") && equals != std::string::npos) saslMechanisms_ = word.substr(equals + 1);
    }
    if (more) {
        waitFor(Step::kWaitLs, now);
        return;
    }
    for (const std::string& cap : wanted_) {
        // sasl is not asked for when the server lists its mechanisms without ours.
        if (!contains(offered_, cap) || (equalIgnoringCase(cap, "sasl") && !mechanismOffered())) continue;
        pending_.push_back(cap);
        // Each capability gets its own request because a server accepts or refuses a CAP REQ as a
        // whole; one refused name would otherwise take the others with it.
        out.push_back(line("CAP REQ :", cap));
    }
    if (pending_.empty()) {
        afterRequests(now, out);
    } else {
        waitFor(Step::kWaitAck, now);
    }
}

// Crosses the named capabilities off pending_, whether granted or refused, and goes on only when
// every request is answered. Names that were not pending are skipped, so a repeated ACK does not
// enable a capability twice.
void CapNegotiation::onAckOrNak(const Message& message, bool acked, Clock::time_point now, Lines& out) {
    for (const std::string& word : words(message.params.empty() ? std::string() : message.params.back())) {
        const std::string name = capName(word);
        if (!contains(pending_, name)) continue;
        remove(pending_, name);
        // A leading "-" in an ACK confirms that the capability was switched off, so it is answered
        // but not enabled.
        if (acked && word[0] != '-') enabled_.push_back(name);
    }
    if (pending_.empty()) {
        afterRequests(now, out);
    } else {
        // Each partial answer restarts the timeout for the rest.
        waitFor(Step::kWaitAck, now);
    }
}

// Reached when no request is open. The order of the tests picks the reason: sasl absent from the
// list, then listed without this mechanism, and what remains is a request that was refused.
void CapNegotiation::afterRequests(Clock::time_point now, Lines& out) {
    if (sasl_ == ConnectionOptions::Sasl::kNone) {
        finish(out);
    } else if (enabled("sasl")) {
        startSasl(now, out);
    } else if (!contains(offered_, "sasl")) {
        withoutLogin("the server does not offer SASL", true, true, out);
    } else if (!mechanismOffered()) {
        withoutLogin(mechanismNotOffered(), true, true, out);
    } else {
        withoutLogin("the server refused the sasl capability", true, true, out);
    }
}

void CapNegotiation::startSasl(Clock::time_point now, Lines& out) {
    out.push_back(line("AUTHENTICATE ", mechanism()));
    waitFor(Step::kWaitChallenge, now);
}

// Answers the server's "AUTHENTICATE +" with the credentials. An AUTHENTICATE in another step is
// ignored, so the payload is not sent twice for one exchange.
void CapNegotiation::onAuthenticate(const Message& message, Clock::time_point now, Lines& out) {
    if (step_ != Step::kWaitChallenge) return;
    if (message.param(0) != "+") {
        // PLAIN and EXTERNAL start with an empty challenge; anything else
        // is a mechanism this client does not speak.
        out.push_back(line("AUTHENTICATE *"));
        // The abort is not the end yet: the server's numeric for it, normally 906, arrives in
        // onSaslNumeric and closes the step, and the deadline covers a server that sends none.
        waitFor(Step::kWaitResult, now);
        return;
    }
    // EXTERNAL takes the identity from the TLS client certificate, so its payload is empty and
    // authenticateLines turns it into a single "+".
    const Lines payload = authenticateLines(sasl_ == ConnectionOptions::Sasl::kPlain ? plainPayload() : std::string());
    out.insert(out.end(), payload.begin(), payload.end());
    waitFor(Step::kWaitResult, now);
}

void CapNegotiation::onSaslNumeric(int numeric, const Message& message, Lines& out) {
    switch (numeric) {
        // 900 carries the account name as its third parameter but does not end the exchange; 903
        // does.
        case kLoggedIn:
            loggedIn_ = true;
            account_ = message.param(2);
            return;
        case kLoggedOut:
            loggedIn_ = false;
            account_.clear();
            return;
        case kSaslMechs:
            // 908 only updates the list. A 904 that follows it is then explained by the missing
            // mechanism instead of by a wrong password.
            saslMechanisms_ = message.param(1);
            return;
        case kSaslSuccess:
        case kSaslAlready:
            // Outside the SASL steps a success must not send CAP END, because other requests may
            // still be open.
            if (!inSasl()) return;
            loggedIn_ = true;
            // Without a preceding 900 the configured account name is the best one known.
            if (account_.empty()) account_ = saslAccount_;
            finish(out);
            return;
        default:
            break;
    }
    if (!inSasl()) return;
    std::string reason;
    bool permanent = true;
    const std::string serverText =
        " (" + std::to_string(numeric) + ": " + shown(message.params.empty() ? std::string() : message.params.back()) +
        ")";
    if (numeric == kSaslFail && !mechanismOffered()) {
        reason = mechanismNotOffered();
    } else if (numeric == kSaslFail && sasl_ == ConnectionOptions::Sasl::kExternal) {
        reason = "SASL EXTERNAL login refused" + serverText +
                 ": check that the client certificate's fingerprint is on the account";
    } else if (numeric == kSaslFail) {
        reason = "SASL login as " + shown(saslAccount_) + " refused" + serverText +
                 ": check the account name and the password";
    } else if (numeric == kNickLocked) {
        reason = "SASL login refused, the account is locked" + serverText;
    } else if (numeric == kSaslTooLong) {
        reason = "SASL login refused, the message was too long" + serverText;
    } else {  // 906: aborted
        reason = "SASL login aborted" + serverText;
        // An abort says nothing about the credentials, so this is the one numeric failure that is
        // not marked permanent.
        permanent = false;
    }
    withoutLogin(reason, permanent, true, out);
}

// Handles a server that rejects the negotiation's own commands. After 410 or an unknown
// AUTHENTICATE the server still knows CAP and holds the registration, so CAP END is needed to
// release it.
void CapNegotiation::onUnknownCommand(const Message& message, Lines& out) {
    if (message.command == "410") {
        withoutLogin("the server refused the CAP command (410)", true, true, out);
    } else if (equalIgnoringCase(message.param(1), "CAP")) {
        // The server does not hold the registration for CAP: it goes on
        // by itself, and CAP END would only earn another 421.
        withoutLogin("the server does not support capability negotiation, so SASL was not possible", true, false,
                     out);
    } else {
        withoutLogin("the server does not know AUTHENTICATE", true, true, out);
    }
}

// Ends the negotiation without a login. A required login makes it kFailed, with the reason and its
// permanence stored and no CAP END, so the registration is not completed unauthenticated.
// Otherwise it is kDone, and endCap says whether the server still waits for CAP END. With SASL
// off, saslRequired_ has no effect.
void CapNegotiation::withoutLogin(const std::string& reason, bool permanent, bool endCap, Lines& out) {
    if (sasl_ != ConnectionOptions::Sasl::kNone && saslRequired_) {
        failure_ = reason;
        failurePermanent_ = permanent;
        end(State::kFailed);
    } else if (endCap) {
        finish(out);
    } else {
        end(State::kDone);
    }
}

void CapNegotiation::finish(Lines& out) {
    out.push_back(line("CAP END"));
    end(State::kDone);
}

void CapNegotiation::end(State state) {
    // State, step and deadline change together, so no timeout and no SASL step survives the end.
    state_ = state;
    step_ = Step::kNone;
    deadline_ = never();
}

bool CapNegotiation::inSasl() const { return step_ == Step::kWaitChallenge || step_ == Step::kWaitResult; }

void CapNegotiation::waitFor(Step step, Clock::time_point now) {
    // step_ must be set before the deadline, since inSasl reads it to choose between the two
    // timeouts.
    step_ = step;
    deadline_ = now + (inSasl() ? std::chrono::duration_cast<Clock::duration>(kSaslAnswerTimeout)
                            : std::chrono::duration_cast<Clock::duration>(kCapAnswerTimeout));
}

std::string CapNegotiation::plainPayload() const {
    // authorization identity, authentication identity, password
    return saslAccount_ + '\0' + saslAccount_ + '\0' + saslPassword_;
}

bool CapNegotiation::mechanismOffered() const {
    // An empty list means that the server named no mechanisms, as with a plain "sasl", so the
    // login is tried and the server decides.
    return saslMechanisms_.empty() || contains(commaList(saslMechanisms_), mechanism());
}

std::string CapNegotiation::mechanismNotOffered() const {
    return std::string("the server does not offer SASL ") + mechanism() + " (it offers " + shown(saslMechanisms_) +
           ")";
}

const char* CapNegotiation::mechanism() const {
    return sasl_ == ConnectionOptions::Sasl::kExternal ? "EXTERNAL" : "PLAIN";
}

// Splits the encoded payload into lines of at most 400 characters, where a shorter line marks the
// end. 300 bytes encode to exactly 400 characters, so a "+" must follow the full line; an empty
// payload gives the "+" alone.
CapNegotiation::Lines CapNegotiation::authenticateLines(const std::string& payload) {
    const std::string encoded = base64(payload);
    Lines out;
    for (std::size_t at = 0; at < encoded.size(); at += kAuthenticateChunk) {
        out.push_back(line("AUTHENTICATE ", encoded.substr(at, kAuthenticateChunk)));
    }
    if (encoded.size() % kAuthenticateChunk == 0) out.push_back(line("AUTHENTICATE +"));
    return out;
}

// Gives the form of a line that may be written to a trace. Other commands pass unchanged, while an
// AUTHENTICATE argument becomes "***" because base64 hides nothing: the PLAIN payload holds the
// password.
std::string CapNegotiation::traceText(const std::string& text) {
    // For a text of line ends only, find_last_not_of gives npos, and adding 1 wraps it to 0, an
    // empty body.
    const std::size_t end = text.find_last_not_of("\r\n") + 1;
    const std::string body = text.substr(0, end);
    std::size_t at = 0;
    if (!equalIgnoringCase(nextWord(body, at), "AUTHENTICATE")) return text;
    std::string argument = nextWord(body, at);
    if (!argument.empty() && argument[0] == ':') argument.erase(0, 1);
    // Only these fixed words of the exchange are shown; anything else could be part of a payload.
    const bool keep = argument == "+" || argument == "*" || argument == "PLAIN" || argument == "EXTERNAL";
    // The original line ending is put back behind the masked text.
    return "AUTHENTICATE " + (keep ? argument : std::string("***")) + text.substr(end);
}
