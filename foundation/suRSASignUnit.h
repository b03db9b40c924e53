#pragma once
// Signature check of player packages: an RSA signature block (PKCS #1 v1.5, type 1 padding around
// the bare 16-byte MD5 digest, no DigestInfo) verified with the product's public key.

#include "rtl/Exceptions.h"

#include <QByteArray>

#include <functional>
#include <mutex>

VELCREST_DECLARE_EXCEPTION(EIdOSSLCouldNotLoadSSLLibrary, Exception);
VELCREST_DECLARE_EXCEPTION(EIdOpenSSLAPICryptoError, Exception);

// Makes sure OpenSSL is initialised, once per process; raises EIdOSSLCouldNotLoadSSLLibrary
// "Could not load SSL library." when it cannot be (the next call tries again).
void EnsureSslLoaded();

// The public key that signs player packages, as PEM text (SubjectPublicKeyInfo): built from the
// product settings value "PlayerSignKey" (the key's Base64 body on one line).
QByteArray PlayerSignPublicKeyPem();
// The PEM form of a one-line Base64 key body: lines of 64 characters, no final line end.
QByteArray PublicKeyPemFromBase64(const QByteArray &base64Body);

// True when `signature` (its first 128 bytes) recovers to exactly the 16 bytes of `digest` under
// `publicKeyPem`. An unreadable key, a short signature block or one whose padding does not check
// out (a signature made with another key) raises EIdOpenSSLAPICryptoError with OpenSSL's text;
// a well-formed block that carries another digest gives false.
bool VerifyDigestSignature(const QByteArray &digest, const QByteArray &signature,
                           const QByteArray &publicKeyPem);
// The same with the product's key.
bool VerifyDigestSignature(const QByteArray &digest, const QByteArray &signature);

namespace rsasign_detail {
// Runs its initialiser until one call succeeds (returns true); later calls do nothing.
class OnceLoader
{
public:
    explicit OnceLoader(std::function<bool()> init) : m_init(std::move(init)) {}
    void Ensure();

private:
    std::function<bool()> m_init;
    std::once_flag m_once;
};
} // namespace rsasign_detail
