/*
 * Verifies an RSA signature block by recovering its payload with a public key and comparing that
 * payload with the expected digest. EnsureSslLoaded runs OpenSSL's start-up through one
 * function-local OnceLoader before any key work. The key comes as PEM text, either given by the
 * caller or rebuilt from the product setting's Base64 body by PublicKeyPemFromBase64.
 * VerifyDigestSignature parses the key and sets up a verify-recover context with PKCS #1 padding.
 * It then asks for the output length and recovers into a buffer of that size; each OpenSSL failure
 * on the way is raised through raiseCryptoError.
 */
#include "foundation/suRSASignUnit.h"

#include "foundation/ProductSettings.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace {

constexpr int kSignatureSize = 128;
constexpr int kDigestSize = 16;

// Reports only the oldest queued OpenSSL error, then clears the queue so the next call starts
// empty; with nothing queued it falls back to a fixed text.
[[noreturn]] void raiseCryptoError()
{
    char text[256] = {};
    const unsigned long code = ERR_get_error();
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw EIdOpenSSLAPICryptoError(code != 0 ? QString::fromLatin1(text)
                                             : QStringLiteral("RSA public key operation failed"));
}

// Deleters for unique_ptr, so each OpenSSL object is released on every path, the throws included.
struct BioFree
{
    void operator()(BIO *b) const { BIO_free(b); }
};
struct PkeyFree
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};

// A function-local static: built on first use and shared by every thread, so the start-up runs
// once per process.
rsasign_detail::OnceLoader &processLoader()
{
    static rsasign_detail::OnceLoader loader(
        [] { return OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1; });
    return loader;
}

} // namespace

void rsasign_detail::OnceLoader::Ensure()
{
    // call_once leaves the flag unset when the callable throws, so a failed start is retried.
    std::call_once(m_once, [this] {
        if (!m_init())
            throw EIdOSSLCouldNotLoadSSLLibrary(QStringLiteral("Could not load SSL library."));
    });
}

void EnsureSslLoaded()
{
    processLoader().Ensure();
}

QByteArray PublicKeyPemFromBase64(const QByteArray &base64Body)
{
    QByteArray body = base64Body.trimmed();
    QByteArray pem = "-----BEGIN PUBLIC KEY-----\n";
    // Cuts the body into 64-character lines: a 100-character body gives one line of 64 and one of
    // 36, each followed by a line end.
    for (qsizetype i = 0; i < body.size(); i += 64) {
        pem += body.mid(i, 64);
        pem += '\n';
    }
    pem += "-----END PUBLIC KEY-----";
    return pem;
}

QByteArray PlayerSignPublicKeyPem()
{
    return PublicKeyPemFromBase64(ProductSettings::Value(QStringLiteral("PlayerSignKey")).toLatin1());
}

bool VerifyDigestSignature(const QByteArray &digest, const QByteArray &signature,
                           const QByteArray &publicKeyPem)
{
    EnsureSslLoaded();
    // Drops errors left by earlier OpenSSL calls, so that a failure here reports its own cause.
    ERR_clear_error();

    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    {
        // The memory BIO lives only in this block; the parsed key does not need it afterwards.
        std::unique_ptr<BIO, BioFree> bio(
            BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
        if (!bio)
            raiseCryptoError();
        key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    }
    if (!key)
        raiseCryptoError();

    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        raiseCryptoError();

    // The block is the size of the modulus; a shorter one cannot be a signature of this key.
    if (signature.size() < kSignatureSize) {
        ERR_clear_error();
        throw EIdOpenSSLAPICryptoError(QStringLiteral("signature block too short"));
    }
    const auto *sig = reinterpret_cast<const unsigned char *>(signature.constData());
    size_t outLength = 0;
    // With a null buffer this first call only reports in outLength how many bytes the recovery
    // needs.
    if (EVP_PKEY_verify_recover(ctx.get(), nullptr, &outLength, sig, kSignatureSize) <= 0)
        raiseCryptoError();
    QByteArray recovered(qsizetype(outLength), '\0');
    if (EVP_PKEY_verify_recover(ctx.get(), reinterpret_cast<unsigned char *>(recovered.data()), &outLength,
                                sig, kSignatureSize) <= 0)
        raiseCryptoError();

    // Only a block of exactly the digest's size counts: nothing beyond what OpenSSL wrote is compared.
    return outLength == size_t(kDigestSize) && digest.size() == kDigestSize &&
           CRYPTO_memcmp(recovered.constData(), digest.constData(), kDigestSize) == 0;
}

bool VerifyDigestSignature(const QByteArray &digest, const QByteArray &signature)
{
    return VerifyDigestSignature(digest, signature, PlayerSignPublicKeyPem());
}
