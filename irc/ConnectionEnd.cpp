/*
 * Turns each way a connection can end into a cause paired with a reason text. The factories share
 * no state and call one another nowhere; those that take a detail from the system, the server or
 * TLS join it to a fixed phrase. serverError and loginFailed also choose the cause, from their
 * flags and, for serverError, the text.
 */
#include "ConnectionEnd.h"

#include <algorithm>
#include <cctype>

namespace {

using Cause = ConnectionEnd::Cause;

// "what: detail", or "what" alone when there is no detail.
std::string withDetail(const char* what, const std::string& detail) {
    // what becomes a std::string first, since + cannot join two char pointers.
    return detail.empty() ? std::string(what) : std::string(what) + ": " + detail;
}

bool mentionsPassword(const std::string& text) {
    std::string lower = text;
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 0x7F have where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("password") != std::string::npos;
}

}  // namespace

ConnectionEnd ConnectionEnd::scriptDisconnect() { return {Cause::kScriptDisconnect, ""}; }

ConnectionEnd ConnectionEnd::connectFailed(const std::string& systemText) {
    return {Cause::kConnectFailed, withDetail("could not connect", systemText)};
}

ConnectionEnd ConnectionEnd::closedByServer() { return {Cause::kClosedByServer, "connection closed by the server"}; }

ConnectionEnd ConnectionEnd::readError(const std::string& systemText) {
    return {Cause::kReadError, withDetail("read error", systemText)};
}

ConnectionEnd ConnectionEnd::sendError(const std::string& systemText) {
    return {Cause::kSendError, withDetail("send error", systemText)};
}

ConnectionEnd ConnectionEnd::noReply(int silentSeconds) {
    return {Cause::kNoReply, "no reply from the server for " + std::to_string(silentSeconds) + " s"};
}

ConnectionEnd ConnectionEnd::serverError(const std::string& text, bool welcomed, bool passwordSent) {
    // All three must hold: "Bad Password" before the welcome, with a PASS sent, gives "server
    // password refused: Bad Password"; after the welcome the same text stays a kServerError.
    if (!welcomed && passwordSent && mentionsPassword(text)) {
        return {Cause::kPasswordRefused, withDetail("server password refused", text)};
    }
    // The server's words go out without a prefix; the fallback keeps the reason from being empty.
    return {Cause::kServerError, text.empty() ? "ERROR from the server" : text};
}

ConnectionEnd ConnectionEnd::banned(const std::string& serverText) {
    return {Cause::kBanned, withDetail("banned from the server (465)", serverText)};
}

ConnectionEnd ConnectionEnd::passwordRefused(const std::string& serverText) {
    return {Cause::kPasswordRefused, withDetail("server password refused (464)", serverText)};
}

ConnectionEnd ConnectionEnd::nickRejected(int tries, int lastNumeric) {
    // For example, 3 tries ending in 433 read "nick rejected 3 times (last: 433)".
    return {Cause::kNickRejected,
            "nick rejected " + std::to_string(tries) + " times (last: " + std::to_string(lastNumeric) + ")"};
}

ConnectionEnd ConnectionEnd::tlsNotTrusted(const std::string& verifyText) {
    return {Cause::kTlsNotTrusted, verifyText.empty() ? "server certificate not trusted" : verifyText};
}

ConnectionEnd ConnectionEnd::tlsFailed(const std::string& tlsText) {
    return {Cause::kTlsFailed, withDetail("TLS failed", tlsText)};
}

ConnectionEnd ConnectionEnd::tlsSetupFailed(const std::string& tlsText) {
    return {Cause::kTlsSetupFailed, withDetail("TLS not set up", tlsText)};
}

ConnectionEnd ConnectionEnd::loginFailed(const std::string& why, bool permanent) {
    // permanent changes only the cause; the text is the same either way, so a caller must tell the
    // two apart by cause.
    return {permanent ? Cause::kLoginRefused : Cause::kLoginFailed, withDetail("login failed", why)};
}
