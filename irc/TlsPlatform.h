// TlsPlatform: what a TLS session needs from the system: the trusted CAs,
// and reads and writes on a non-blocking socket in the form mbedTLS calls
// them. Threads: any; the functions keep no state, and each call touches
// only the chain or socket it is given.
#pragma once

#include <mbedtls/x509_crt.h>

#include <cstddef>
#include <string>

namespace tls {
namespace platform {

// Adds the system's trusted CAs to chain: on Linux the first CA bundle
// found (of the usual paths, in order); on Windows the system's ROOT store.
// False when none was found; where says what was read, or what was tried.
bool loadSystemTrust(mbedtls_x509_crt* chain, std::string* where);

// mbedTLS's send and receive: context points at the net::SocketHandle.
// They return the byte count, 0 at the peer's end of file (receive),
// MBEDTLS_ERR_SSL_WANT_READ / _WANT_WRITE when the socket would wait,
// and MBEDTLS_ERR_NET_SEND_FAILED / _RECV_FAILED / _CONN_RESET on errors.
int send(void* context, const unsigned char* data, std::size_t length);
int receive(void* context, unsigned char* buffer, std::size_t capacity);

}  // namespace platform
}  // namespace tls
