// AES-128 blocks and the enciphered text form, checked against the openssl command as an independent
// computation.

#include "foundation/suCryptUtilsUnit.h"
#include "foundation/ProductSettings.h"
#include "rtl/Exceptions.h"
#include "foundation/suCiphersTypes.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// The key shared by most cases and passed to openssl for the reference computation.
const QString kKeyHex = QStringLiteral("2b7e151628aed2a6abf7158809cf4f3c");

// Parses a hex key, failing the calling test if the text is rejected.
TAESKey key(const QString &hex = kKeyHex)
{
    TAESKey k;
    EXPECT_TRUE(AESKeyFromHex(hex, k));
    return k;
}

// AES-128-ECB of `bytes` by the openssl command.
QByteArray opensslEcb(const QByteArray &bytes, const QString &keyHex)
{
    // Needs the openssl command on the path. With -nopad the input must already be a whole number
    // of 16-byte blocks, which expectedText guarantees.
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("enc"), QStringLiteral("-aes-128-ecb"),
                                        QStringLiteral("-nopad"), QStringLiteral("-K"), keyHex});
    EXPECT_TRUE(p.waitForStarted());
    p.write(bytes);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished());
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// The text form written out by hand: "!" S "!", 1..8 blanks to a multiple of 8 units, UTF-16LE,
// enciphered, Base64 with CR LF after every 76 characters.
QString expectedText(const QString &s, const QString &keyHex)
{
    // For "abcde" the framed text is 7 units, and 8 - 7 % 8 gives one blank; the 8 units make 16
    // bytes, one block. A text already at a multiple of 8 gets 8 blanks, never none.
    QString t = QLatin1Char('!') + s + QLatin1Char('!');
    t += QString(8 - t.size() % 8, QLatin1Char(' '));
    QByteArray le;
    // Low byte first, then high byte, giving UTF-16LE.
    for (QChar c : t) {
        le += static_cast<char>(c.unicode() & 0xFF);
        le += static_cast<char>(c.unicode() >> 8);
    }
    const QByteArray b64 = opensslEcb(le, keyHex).toBase64();
    QString out;
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        out += QString::fromLatin1(b64.mid(i, 76));
        // A break follows every full 76-character line, including a last line that is exactly 76
        // characters long.
        if (i + 76 <= b64.size())
            out += QLatin1String("\r\n");
    }
    return out;
}
} // namespace

TEST(AES, Fips197AppendixC1)
{
    // Encrypts and decrypts one block in place with a known key, plaintext and ciphertext.
    TAESKey k = key(QStringLiteral("009e604a6e419cd6a010ed980eea3d8a"));
    QByteArray block = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    AESEncryptBlock(block.data(), k);
    EXPECT_EQ(block.toHex(), "69c4e0d86a7b0430d8cdb78070b4c55a");
    AESDecryptBlock(block.data(), k);
    EXPECT_EQ(block.toHex(), "00112233445566778899aabbccddeeff");

    // Buffers: whole blocks only, the tail stays.
    QByteArray buffer = QByteArray::fromHex("00112233445566778899aabbccddeeff") + "tail";
    // Of the 20 bytes only the first 16 form a block, so the 4-byte tail comes out unchanged.
    AESEncryptBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()), k);
    EXPECT_EQ(buffer.toHex(), QByteArray("69c4e0d86a7b0430d8cdb78070b4c55a") + QByteArray("tail").toHex());
}

TEST(AES, KeyText)
{
    TAESKey k;
    // Upper-case hex is accepted and stored as the same bytes as the lower-case constant. Empty
    // text, 31 or 33 digits and a non-hex digit are rejected.
    EXPECT_TRUE(AESKeyFromHex(QStringLiteral("2B96DC16D895EAC5D16AA9E46EF442DD"), k));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(k.bytes.data()), 16).toHex(), kKeyHex.toLatin1());
    for (const char *bad : {"", "2b7e151628aed2a6abf7158809cf4f3", "2b7e151628aed2a6abf7158809cf4f3c0",
                            "2b7e151628aed2a6abf7158809cf4f3g"})
        EXPECT_FALSE(AESKeyFromHex(QString::fromLatin1(bad), k)) << bad;
}

TEST(EncipheredText, MatchesAnIndependentComputationAndRoundTrips)
{
    struct Case
    {
        QString plain;
        int length; // of the enciphered text
        int lineBreaks;
    };
    // Lengths follow from the framing. "Привет" is 8 units with its marks and gets 8 blanks, and
    // its 32 bytes make 44 characters. For 450 x the 452 units gain 4 blanks, and the 912 bytes
    // encode to 16 lines of 76 characters, each ending with CR LF, 1248 in all. The last case is
    // checked only against openssl and by round trip.
    const Case cases[] = {
        {QStringLiteral("a"), 24, 0},
        {QStringLiteral("abcde"), 24, 0},  // 7 units + 1 blank: one block, ends "=="
        {QStringLiteral("abcdef"), 44, 0}, // 8 units + 8 blanks: two blocks
        {QStringLiteral(" lead"), 24, 0},
        {QStringLiteral("trail\t"), 44, 0},
        {QStringLiteral("\x01"
                        "ctl\x01"),
         24, 0},
        {QStringLiteral("Привет"), 44, 0},
        {QStringLiteral("😀"), 24, 0},                                 // a surrogate pair: two units
        {QString(450, QLatin1Char('x')), 912 / 57 * 76 + 16 * 2, 16}, // 912 bytes: 16 full lines
        {QString(500, QChar(0x416)), -1, -1},
    };
    const TAESKey k = key();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plain.left(20).toStdString());
        const QString text = EncryptStringWithKey(c.plain, k);
        EXPECT_EQ(text, expectedText(c.plain, kKeyHex));
        if (c.length >= 0) {
            EXPECT_EQ(text.size(), c.length);
        }
        if (c.lineBreaks >= 0) {
            EXPECT_EQ(text.count(QLatin1String("\r\n")), c.lineBreaks);
        }
        // Decrypting gives back the plain text without the marks or blanks, even when the text
        // itself starts or ends with white space.
        EXPECT_EQ(DecryptStringWithKey(text, k), c.plain);
        // Tolerant reading: without line breaks, or with extra breaks and blanks.
        QString loose = text;
        loose.remove(QLatin1String("\r\n"));
        EXPECT_EQ(DecryptStringWithKey(loose, k), c.plain);
        loose.insert(loose.size() / 2, QLatin1String("\r\n \n"));
        // Reading skips leading blanks, an extra CR LF plus a lone LF in mid-text, and trailing
        // breaks.
        EXPECT_EQ(DecryptStringWithKey(QLatin1String(" ") + loose + QLatin1String("\r\n\r\n"), k), c.plain);
    }
    EXPECT_TRUE(EncryptStringWithKey(QStringLiteral("abcde"), k).endsWith(QLatin1String("==")));
    EXPECT_TRUE(EncryptStringWithKey(QString(450, QLatin1Char('x')), k).endsWith(QLatin1String("\r\n")));
}

TEST(EncipheredText, FailuresGiveEmptyText)
{
    const TAESKey k = key();
    EXPECT_EQ(EncryptStringWithKey(QString(), k), QString());
    EXPECT_EQ(DecryptStringWithKey(QString(), k), QString());
    // A single decoded byte gives empty text from decryption, while Base64ToString raises
    // EConvertError for the same input.
    EXPECT_EQ(DecryptStringWithKey(QStringLiteral("QQ=="), k), QString()); // exactly one byte
    EXPECT_EQ(DecryptStringWithKey(QStringLiteral("!!!"), k), QString());  // no Base64 character
    EXPECT_THROW(Base64ToString(QStringLiteral("QQ==")), EConvertError);
    // Another key deciphers to something, without raising.
    const QString text = EncryptStringWithKey(QStringLiteral("secret"), k);
    EXPECT_NE(DecryptStringWithKey(text, key(QStringLiteral("009e604a6e419cd6a010ed980eea3d8a"))),
              QStringLiteral("secret"));
}

TEST(EncipheredText, Base64Forms)
{
    // "=" and other characters are skipped anywhere; a last odd byte is dropped.
    EXPECT_EQ(StringToBase64(QStringLiteral("ab")), QStringLiteral("YQBiAA=="));
    EXPECT_EQ(Base64ToString(QStringLiteral("Y=QB\r\niA-A==")), QStringLiteral("ab"));
    EXPECT_EQ(Base64ToString(QStringLiteral("YQBi")), QStringLiteral("a")); // 3 bytes: the odd one goes
    // 57 bytes fill exactly one 76-character line, which is still followed by CR LF; a 58th byte
    // starts a second line.
    EXPECT_EQ(BytesToBase64(QByteArray(57, 'x')).size(), 76 + 2);
    EXPECT_EQ(BytesToBase64(QByteArray(58, 'x')), QString::fromLatin1(QByteArray(57, 'x').toBase64()) +
                                                      "\r\n" +
                                                      QString::fromLatin1(QByteArray(1, 'x').toBase64()));
}

TEST(EncipheredText, BuiltInKeyIsTheProductSetting)
{
    // EncryptString takes its key from the CipherKey setting, and a setting that does not parse
    // gives empty text. The last line restores the key for later tests.
    ProductSettings::SetValue(QStringLiteral("CipherKey"), kKeyHex);
    EXPECT_EQ(EncryptString(QStringLiteral("502")), EncryptStringWithKey(QStringLiteral("502"), key()));
    EXPECT_EQ(DecryptString(EncryptString(QStringLiteral("502"))), QStringLiteral("502"));
    ProductSettings::SetValue(QStringLiteral("CipherKey"), QStringLiteral("not a key"));
    EXPECT_EQ(EncryptString(QStringLiteral("502")), QString());
    ProductSettings::SetValue(QStringLiteral("CipherKey"), kKeyHex);
}

TEST(EncipheredText, ThreadsShareNothing)
{
    const TAESKey k = key();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const QString plain = QStringLiteral("thread %1 item %2").arg(t).arg(i);
                if (DecryptStringWithKey(EncryptStringWithKey(plain, k), k) != plain)
                    ++failures;
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(Block16, Equal)
{
    // All 16 bytes are compared: a difference in the last byte alone, or in the first byte alone,
    // makes the blocks unequal.
    TBlock16 a{}, b{};
    a.fill(7);
    b.fill(7);
    EXPECT_TRUE(Block16Equal(a.data(), b.data()));
    b[15] = 8;
    EXPECT_FALSE(Block16Equal(a.data(), b.data()));
    b = a;
    b[0] = 0;
    EXPECT_FALSE(Block16Equal(a.data(), b.data()));
}
