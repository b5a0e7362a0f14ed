/* Additions to mbedTLS's default configuration for velkirc: a TLS client
 * over sockets of our own. Appended to the library's default configuration
 * when scripts/mbedtls.sh builds it, and installed beside its headers, so
 * that the library and every file that includes its headers agree. */

/* Up to five connections run TLS at once, each on its own thread, and
 * share the PSA key store and random generator: those need the library's
 * locks. mingw-w64's posix compiler brings pthreads too. */
#define MBEDTLS_THREADING_C
#define MBEDTLS_THREADING_PTHREAD

/* Client only: no server side, no datagram TLS, no session cache. */
#undef MBEDTLS_SSL_SRV_C
#undef MBEDTLS_SSL_CACHE_C
#undef MBEDTLS_SSL_COOKIE_C
#undef MBEDTLS_SSL_TICKET_C
#undef MBEDTLS_SSL_PROTO_DTLS
#undef MBEDTLS_SSL_DTLS_ANTI_REPLAY
#undef MBEDTLS_SSL_DTLS_HELLO_VERIFY
#undef MBEDTLS_SSL_DTLS_CLIENT_PORT_REUSE
#undef MBEDTLS_SSL_DTLS_CONNECTION_ID
#undef MBEDTLS_SSL_CONTEXT_SERIALIZATION

/* The sockets and timers are ours. */
#undef MBEDTLS_NET_C
#undef MBEDTLS_TIMING_C

/* Certificates are read, never written or requested. */
#undef MBEDTLS_X509_CSR_PARSE_C
#undef MBEDTLS_X509_CSR_WRITE_C
#undef MBEDTLS_X509_CRT_WRITE_C
#undef MBEDTLS_X509_CREATE_C
#undef MBEDTLS_PKCS7_C

/* Nothing at run time needs these. */
#undef MBEDTLS_SELF_TEST
#undef MBEDTLS_VERSION_FEATURES
