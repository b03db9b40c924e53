/*
 * Computes MD5 digests through OpenSSL's EVP interface and converts them to and from hexadecimal
 * text. The streaming functions share one EVP_MD_CTX behind MD5Context's opaque pointer: MD5Init
 * creates or reuses it, MD5Update feeds it, and MD5Final reads the digest and frees it, so every
 * computation must begin with MD5Init. The one-shot functions skip the context and hash a whole
 * buffer at once. All paths take their method from md5Method.
 */
#include "foundation/MD5.h"

#include "rtl/Exceptions.h"
#include "foundation/suCiphersTypes.h"

#include <openssl/evp.h>

namespace {
const EVP_MD *md5Method()
{
    // Fetched on the first call and kept for the life of the process; if the fetch fails, every
    // later call raises, so the failure appears at each use instead of as a null method.
    static const EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (!md)
        throw Exception(QStringLiteral("MD5 is not available"));
    return md;
}

EVP_MD_CTX *ctxOf(void *p)
{
    return static_cast<EVP_MD_CTX *>(p);
}

} // namespace

MD5Context::~MD5Context()
{
    EVP_MD_CTX_free(ctxOf(m_ctx));
}

MD5Context::MD5Context(MD5Context &&other) noexcept : m_ctx(other.m_ctx)
{
    // The source is left without a context, so its destructor frees nothing.
    other.m_ctx = nullptr;
}

MD5Context &MD5Context::operator=(MD5Context &&other) noexcept
{
    if (this != &other) {
        EVP_MD_CTX_free(ctxOf(m_ctx));
        m_ctx = other.m_ctx;
        other.m_ctx = nullptr;
    }
    return *this;
}

void MD5Init(MD5Context &context)
{
    if (!context.m_ctx)
        context.m_ctx = EVP_MD_CTX_new();
    // An existing context is reset by the init, so a half-fed one can be started again.
    if (!context.m_ctx || EVP_DigestInit_ex2(ctxOf(context.m_ctx), md5Method(), nullptr) != 1)
        throw Exception(QStringLiteral("MD5 set-up failed"));
}

void MD5Update(MD5Context &context, const void *data, size_t length)
{
    if (!context.m_ctx)
        throw Exception(QStringLiteral("MD5 context is not initialised"));
    // A zero length feeds nothing, so a null `data` with length 0 is accepted.
    if (length != 0 && EVP_DigestUpdate(ctxOf(context.m_ctx), data, length) != 1)
        throw Exception(QStringLiteral("MD5 update failed"));
}

void MD5Final(MD5Context &context, MD5Digest &digest)
{
    if (!context.m_ctx)
        throw Exception(QStringLiteral("MD5 context is not initialised"));
    unsigned int size = 0;
    const int ok = EVP_DigestFinal_ex(ctxOf(context.m_ctx), digest.data(), &size);
    // The context is finished either way: a reuse must start with MD5Init.
    EVP_MD_CTX_free(ctxOf(context.m_ctx));
    context.m_ctx = nullptr;
    if (ok != 1 || size != digest.size())
        throw Exception(QStringLiteral("MD5 final failed"));
}

MD5Digest MD5OfAnsiString(const QByteArray &s)
{
    MD5Digest digest{};
    unsigned int size = 0;
    if (EVP_Digest(s.constData(), static_cast<size_t>(s.size()), digest.data(), &size, md5Method(),
                   nullptr) != 1)
        throw Exception(QStringLiteral("MD5 failed"));
    return digest;
}

MD5Digest MD5OfString(const QString &s)
{
    // Example: "Я" (U+042F) gives the bytes 2F 04, low byte first.
    QByteArray bytes(s.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        bytes[2 * i] = static_cast<char>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return MD5OfAnsiString(bytes);
}

QString MD5DigestToHex(const MD5Digest &digest)
{
    static const char digits[] = "0123456789abcdef";
    QString out(32, Qt::Uninitialized);
    for (int i = 0; i < 16; ++i) {
        // High nibble first: the byte 0xA5 gives "a5".
        out[2 * i] = QLatin1Char(digits[digest[i] >> 4]);
        out[2 * i + 1] = QLatin1Char(digits[digest[i] & 15]);
    }
    return out;
}

MD5Digest MD5HexToDigest(const QString &s)
{
    MD5Digest digest{};
    const QByteArray bytes = s.toUtf8();
    if (bytes.size() != 32)
        return digest;
    for (int i = 0; i < 16; ++i) {
        const int hi = HexDigitValue(static_cast<uint8_t>(bytes[2 * i]));
        const int lo = HexDigitValue(static_cast<uint8_t>(bytes[2 * i + 1]));
        digest[i] = hi < 0 || lo < 0 ? 0 : static_cast<uint8_t>(hi << 4 | lo);
    }
    return digest;
}

bool IsMD5Hex(const QString &s)
{
    if (s.size() != 32)
        return false;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

bool MD5DigestEqual(const MD5Digest &a, const MD5Digest &b)
{
    return Block16Equal(a.data(), b.data());
}
