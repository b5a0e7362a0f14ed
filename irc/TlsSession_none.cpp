// TlsSession in a build without the TLS library: every session fails at
// its start, saying so; the option natives refuse TLS before it gets here.
#include "TlsSession.h"

namespace tls {

bool available() { return false; }
void stopLibrary() {}

struct TlsSession::Context {};

TlsSession::TlsSession(std::string serverName, const ConnectionOptions&, Now now)
    : serverName_(std::move(serverName)), now_(std::move(now)) {}

TlsSession::~TlsSession() = default;

Step TlsSession::start(net::SocketHandle, Clock::time_point deadline) {
    deadline_ = deadline;
    return fail(Failure::Kind::kSetup, "this build of velkirc has no TLS");
}

Step TlsSession::fail(Failure::Kind kind, std::string reason) {
    failure_.kind = kind;
    failure_.reason = std::move(reason);
    return Step::kFailed;
}

Step TlsSession::handshake() { return Step::kFailed; }
Step TlsSession::read(char*, std::size_t, std::size_t* received) {
    *received = 0;
    return Step::kFailed;
}
Step TlsSession::write(const char*, std::size_t, std::size_t* sent) {
    *sent = 0;
    return Step::kFailed;
}
bool TlsSession::hasBufferedInput() const { return false; }
Step TlsSession::close() { return Step::kDone; }
std::string TlsSession::summary() const { return ""; }
const std::string& TlsSession::peerFingerprint() const {
    static const std::string kNone;
    return kNone;
}

}  // namespace tls
