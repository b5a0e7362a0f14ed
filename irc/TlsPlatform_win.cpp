// TlsPlatform on Windows: the system's ROOT certificate store, and Windows
// Sockets calls on a socket that the owner made non-blocking.
#include "TlsPlatform.h"

#include "Socket.h"

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <climits>

namespace tls {
namespace platform {

namespace {

// Gives mbedTLS its trust and transport on Windows: loadSystemTrust copies the ROOT store's
// certificates into a chain, and send and receive wrap the Winsock calls. Both find the socket
// through the context pointer, cut the length to what an int holds, and turn a failed call's last
// error into the library's codes through failure().
SOCKET handle(void* context) { return static_cast<SOCKET>(*static_cast<const net::SocketHandle*>(context)); }

int failure(int wouldWait, int otherwise) {
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return wouldWait;
    if (error == WSAECONNRESET || error == WSAECONNABORTED) return MBEDTLS_ERR_NET_CONN_RESET;
    return otherwise;
}

int clamp(std::size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

}  // namespace

bool loadSystemTrust(mbedtls_x509_crt* chain, std::string* where) {
    *where = "the system's ROOT certificate store";
    HCERTSTORE store = CertOpenSystemStoreA(0, "ROOT");
    if (store == nullptr) return false;
    bool any = false;
    // Each call frees the certificate passed in, so continue leaks nothing; leaving the loop early
    // would leave one to be freed by hand.
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(store, cert)) {
        if (cert->dwCertEncodingType != X509_ASN_ENCODING) continue;
        // A certificate the library cannot read (an algorithm left out) is skipped.
        if (mbedtls_x509_crt_parse_der(chain, cert->pbCertEncoded, cert->cbCertEncoded) == 0) any = true;
    }
    CertCloseStore(store, 0);
    // One certificate that parsed is enough for success; an empty store, or one with nothing
    // readable, gives false.
    return any;
}

int send(void* context, const unsigned char* data, std::size_t length) {
    const int n = ::send(handle(context), reinterpret_cast<const char*>(data), clamp(length), 0);
    return n != SOCKET_ERROR ? n : failure(MBEDTLS_ERR_SSL_WANT_WRITE, MBEDTLS_ERR_NET_SEND_FAILED);
}

int receive(void* context, unsigned char* buffer, std::size_t capacity) {
    // 0, the peer's end of file, goes through unchanged; just SOCKET_ERROR is translated.
    const int n = ::recv(handle(context), reinterpret_cast<char*>(buffer), clamp(capacity), 0);
    return n != SOCKET_ERROR ? n : failure(MBEDTLS_ERR_SSL_WANT_READ, MBEDTLS_ERR_NET_RECV_FAILED);
}

}  // namespace platform
}  // namespace tls
