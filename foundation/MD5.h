#pragma once
// MD5 digests (RFC 1321, computed by OpenSSL) and their hexadecimal text form. The all-zero digest
// stands for "no digest" wherever a digest is optional.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

using MD5Digest = std::array<uint8_t, 16>;

// The running state of one computation. MD5Final leaves it finished: MD5Init starts it again.
class MD5Context
{
public:
    MD5Context() = default;
    ~MD5Context();
    MD5Context(const MD5Context &) = delete;
    MD5Context &operator=(const MD5Context &) = delete;
    MD5Context(MD5Context &&other) noexcept;
    MD5Context &operator=(MD5Context &&other) noexcept;

private:
    friend void MD5Init(MD5Context &);
    friend void MD5Update(MD5Context &, const void *, size_t);
    friend void MD5Final(MD5Context &, MD5Digest &);
    void *m_ctx = nullptr; // EVP_MD_CTX
};

void MD5Init(MD5Context &context);
// Feeds `length` bytes; raises Exception on a context that was not initialised.
void MD5Update(MD5Context &context, const void *data, size_t length);
void MD5Final(MD5Context &context, MD5Digest &digest);

// Digest of the bytes of `s`.
MD5Digest MD5OfAnsiString(const QByteArray &s);
// Digest of the UTF-16LE code units of `s` (two bytes each, no byte-order mark).
MD5Digest MD5OfString(const QString &s);
// 32 lower-case hexadecimal digits.
QString MD5DigestToHex(const MD5Digest &digest);
// The text is taken as UTF-8 bytes; any length but 32 gives the all-zero digest, and a pair that is
// not hexadecimal gives 0 for that byte.
MD5Digest MD5HexToDigest(const QString &s);
// Exactly 32 characters of 0-9 and A-F (upper case only).
bool IsMD5Hex(const QString &s);
bool MD5DigestEqual(const MD5Digest &a, const MD5Digest &b);
