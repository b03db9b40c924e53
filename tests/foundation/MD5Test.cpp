// MD5 digests: RFC 1321 vectors, piecewise feeding and the hexadecimal forms.

#include "foundation/MD5.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>

namespace {
QString hexOf(const MD5Digest &d)
{
    return MD5DigestToHex(d);
}

// OpenSSL's one-shot EVP_Digest with MD5 gives the reference digest; size receives the output
// length and is not checked.
MD5Digest oracle(const QByteArray &bytes)
{
    MD5Digest d{};
    unsigned int size = 0;
    EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), d.data(), &size, EVP_md5(), nullptr);
    return d;
}
} // namespace

TEST(MD5, Rfc1321Suite)
{
    const std::pair<const char *, const char *> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // MD5OfAnsiString digests the bytes as given. Each pair is an input text and its expected
    // lowercase hex digest.
    for (const auto &[text, digest] : suite)
        EXPECT_EQ(hexOf(MD5OfAnsiString(QByteArray(text))), QString::fromLatin1(digest)) << text;
}

TEST(MD5, TextIsDigestedAsUtf16LE)
{
    // MD5OfString hashes the UTF-16LE bytes, so "abc" gives a different digest from the byte form
    // above, while the empty string still gives the empty-input digest.
    EXPECT_EQ(hexOf(MD5OfString(QStringLiteral("abc"))), QStringLiteral("ce1473cf80c6b3fda8e3dfc006adc315"));
    EXPECT_EQ(hexOf(MD5OfString(QString())), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    // The oracle input is each UTF-16 code unit low byte first: П, U+041F, becomes 1f 04.
    EXPECT_EQ(MD5OfString(QStringLiteral("Привет")), oracle(QByteArray::fromHex("1f0440043804320435044204")));
}

TEST(MD5, PiecewiseFeedingEqualsOneShot)
{
    // 3 MiB plus 7 bytes of seeded random data, so the length is not a multiple of the 64-byte
    // block.
    QByteArray data(3 * 1024 * 1024 + 7, '\0');
    std::mt19937 random(42);
    for (char &c : data)
        c = static_cast<char>(random());
    const MD5Digest expected = oracle(data);
    EXPECT_EQ(MD5OfAnsiString(data), expected);
    // The piece sizes fall just below, at and just above the 64-byte block, plus one over 1 MiB.
    // One-byte pieces cover only the first 100000 bytes, which keeps the loop to 100000 calls.
    for (const qsizetype piece :
         {qsizetype(1), qsizetype(63), qsizetype(64), qsizetype(65), qsizetype(1024 * 1024 + 1)}) {
        SCOPED_TRACE(piece);
        const QByteArray part = piece == 1 ? data.left(100000) : data;
        MD5Context context;
        MD5Init(context);
        for (qsizetype at = 0; at < part.size(); at += piece)
            MD5Update(context, part.constData() + at, static_cast<size_t>(std::min(piece, part.size() - at)));
        MD5Digest digest{};
        MD5Final(context, digest);
        EXPECT_EQ(digest, oracle(part));
        // A finished context must be started again.
        EXPECT_ANY_THROW(MD5Update(context, "x", 1));
        // A restarted context that is given no data finishes with the empty-input digest.
        MD5Init(context);
        MD5Final(context, digest);
        EXPECT_EQ(hexOf(digest), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    }
}

TEST(MD5, HexForms)
{
    const MD5Digest zero{};
    EXPECT_EQ(hexOf(zero), QString(32, QLatin1Char('0')));
    struct Case
    {
        QString text;
        QByteArray digestHex; // expected digest bytes
    };
    // Text must be exactly 32 characters, or the all-zero digest results. Uppercase is accepted. A
    // pair holding a non-hex character gives a zero byte and leaves the other bytes alone.
    const Case cases[] = {
        {QString(32, QLatin1Char('0')), QByteArray(32, '0')},
        {QStringLiteral("900150983cd24fb0d6963f7d28e17f72"), "900150983cd24fb0d6963f7d28e17f72"},
        {QStringLiteral("900150983CD24FB0D6963F7D28E17F72"), "900150983cd24fb0d6963f7d28e17f72"},
        {QStringLiteral("900150983cd24fb0d6963f7d28e17f7"), QByteArray(32, '0')},   // 31
        {QStringLiteral("900150983cd24fb0d6963f7d28e17f722"), QByteArray(32, '0')}, // 33
        {QStringLiteral("90015098zzd24fb0d6963f7d28e17f72"), "9001509800d24fb0d6963f7d28e17f72"},
        // 31 characters but 32 bytes in UTF-8: the letter's two bytes are one invalid pair.
        {QStringLiteral("Ж00150983cd24fb0d6963f7d28e17f7"), "0000150983cd24fb0d6963f7d28e17f7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const MD5Digest d = MD5HexToDigest(c.text);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(d.data()), 16).toHex(), c.digestHex);
    }
    EXPECT_TRUE(MD5DigestEqual(MD5HexToDigest(QStringLiteral("900150983CD24FB0D6963F7D28E17F72")),
                               MD5OfAnsiString("abc")));
    EXPECT_FALSE(MD5DigestEqual(MD5OfAnsiString("abc"), MD5OfAnsiString("abd")));
}

TEST(MD5, IsMD5HexTakesUpperCaseOnly)
{
    // IsMD5Hex wants exactly 32 characters, each 0-9 or A-F. Lowercase, 31 or 33 characters, a G,
    // path text and the empty string all fail.
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("900150983CD24FB0D6963F7D28E17F72"), true},
        {QStringLiteral("900150983cd24fb0d6963f7d28e17f72"), false},
        {QStringLiteral("900150983CD24FB0D6963F7D28E17F7"), false},
        {QStringLiteral("900150983CD24FB0D6963F7D28E17F722"), false},
        {QStringLiteral("900150983CD24FB0D6963F7D28E17F7G"), false},
        {QStringLiteral("../../../../../../../../../../../"), false},
        {QString(), false},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(IsMD5Hex(text), expected) << text.toStdString();
}
