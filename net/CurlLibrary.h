#pragma once
// What the HTTP client asks of libcurl beyond its own interface (CurlLibrary.cpp opens both).

namespace net {

// OpenSSL's info callback: `where` says what happened on the connection `ssl`, `ret` its detail
// (for an alert, its level times 256 plus its description).
using TlsInfoCallback = void (*)(const void *ssl, int where, int ret);

// Sets `callback` on a TLS context that libcurl made for a connection (the `sslctx` that
// CURLOPT_SSL_CTX_FUNCTION hands over), through the TLS library libcurl itself uses. False when
// that library has no such callback (libcurl built on another TLS library), or libcurl is missing.
bool SetTlsInfoCallback(void *sslContext, TlsInfoCallback callback);

} // namespace net
