// TlsPlatform on POSIX: the CA bundle that the distribution keeps, and
// socket calls that neither wait nor raise SIGPIPE.
#include "TlsPlatform.h"

#include "Socket.h"

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tls {
namespace platform {

namespace {

// Debian and Ubuntu, Fedora and RHEL, openSUSE, Alpine and the BSDs.
const char* const kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

int fd(void* context) { return static_cast<int>(*static_cast<const net::SocketHandle*>(context)); }

int failure(int wouldWait, int otherwise) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return wouldWait;
    if (errno == ECONNRESET || errno == EPIPE) return MBEDTLS_ERR_NET_CONN_RESET;
    return otherwise;
}

}  // namespace

bool loadSystemTrust(mbedtls_x509_crt* chain, std::string* where) {
    where->clear();
    for (const char* bundle : kBundles) {
        if (::access(bundle, R_OK) != 0) continue;
        // A positive result counts certificates that did not parse (an
        // algorithm left out of the library); the rest are in the chain.
        if (mbedtls_x509_crt_parse_file(chain, bundle) >= 0 && chain->version != 0) {
            *where = bundle;
            return true;
        }
    }
    for (const char* bundle : kBundles) *where += std::string(where->empty() ? "" : ", ") + bundle;
    return false;
}

int send(void* context, const unsigned char* data, std::size_t length) {
    const ssize_t n = ::send(fd(context), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n >= 0 ? static_cast<int>(n) : failure(MBEDTLS_ERR_SSL_WANT_WRITE, MBEDTLS_ERR_NET_SEND_FAILED);
}

int receive(void* context, unsigned char* buffer, std::size_t capacity) {
    const ssize_t n = ::recv(fd(context), buffer, capacity, MSG_DONTWAIT);
    return n >= 0 ? static_cast<int>(n) : failure(MBEDTLS_ERR_SSL_WANT_READ, MBEDTLS_ERR_NET_RECV_FAILED);
}

}  // namespace platform
}  // namespace tls
