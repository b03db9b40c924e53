/*
 * Converts strings to and from UTF-16LE bytes and Base64 text, and builds the enciphered string
 * form on top of them. EncryptStringWithKey wraps the text in "!" markers, pads it with spaces,
 * enciphers its UTF-16LE bytes and writes them as Base64. DecryptStringWithKey runs the same steps
 * in reverse and strips the markers. EncryptString and DecryptString first fetch the key through
 * BuiltInCipherKey. Every failure in these four routines ends in an empty string.
 */
#include "foundation/suCryptUtilsUnit.h"

#include "foundation/ProductSettings.h"
#include "rtl/Exceptions.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the 6-bit value of a Base64 character, or -1 for any other character, so that callers
// skip "=" and line breaks.
int base64Value(char16_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Drops code units up to 32 (blanks and control characters) from both ends, which removes the
// space padding after deciphering.
QString trimControls(const QString &s)
{
    qsizetype begin = 0, end = s.size();
    while (begin < end && s[begin].unicode() <= 32)
        ++begin;
    while (end > begin && s[end - 1].unicode() <= 32)
        --end;
    return s.mid(begin, end - begin);
}
} // namespace

QByteArray StringToUtf16LE(const QString &s)
{
    QByteArray bytes(s.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        bytes[2 * i] = static_cast<char>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return bytes;
}

QString Utf16LEToString(const QByteArray &bytes)
{
    const qsizetype units = bytes.size() / 2;
    QString s(units, Qt::Uninitialized);
    for (qsizetype i = 0; i < units; ++i)
        s[i] = QChar(static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                           static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return s;
}

QString BytesToBase64(const QByteArray &bytes)
{
    QString out;
    // This reserves four characters per started group of three bytes, plus two characters for each
    // possible line break.
    out.reserve((bytes.size() + 2) / 3 * 4 + (bytes.size() / 57 + 1) * 2);
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData());
    const qsizetype n = bytes.size();
    int groups = 0;
    for (qsizetype i = 0; i < n; i += 3) {
        const uint32_t b0 = p[i];
        const uint32_t b1 = i + 1 < n ? p[i + 1] : 0;
        const uint32_t b2 = i + 2 < n ? p[i + 2] : 0;
        const uint32_t v = b0 << 16 | b1 << 8 | b2;
        out += QLatin1Char(kAlphabet[v >> 18 & 63]);
        out += QLatin1Char(kAlphabet[v >> 12 & 63]);
        out += i + 1 < n ? QLatin1Char(kAlphabet[v >> 6 & 63]) : QLatin1Char('=');
        out += i + 2 < n ? QLatin1Char(kAlphabet[v & 63]) : QLatin1Char('=');
        // A line break after every 19th group (76 characters), the last group of the text included.
        if (++groups == 19) {
            out += QLatin1String("\r\n");
            groups = 0;
        }
    }
    return out;
}

QByteArray Base64ToBytes(const QString &s)
{
    QByteArray out;
    out.reserve(s.size() * 3 / 4);
    uint32_t bits = 0;
    int count = 0;
    // Each character adds six bits, and a byte is emitted once eight are pending, so count stays
    // below 8. For "QQ==", Q (16) gives 6 bits, the second Q makes 1040 with 12 bits, and 1040 >>
    // 4 = 65 ('A') is emitted; the "=" signs are skipped and the last 4 bits are dropped.
    for (const QChar c : s) {
        const int v = base64Value(c.unicode());
        if (v < 0)
            continue;
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return out;
}

QString StringToBase64(const QString &s)
{
    return BytesToBase64(StringToUtf16LE(s));
}

QString Base64ToString(const QString &s)
{
    const QByteArray bytes = Base64ToBytes(s);
    // A single byte cannot form a UTF-16 code unit, so it is rejected here instead of decoding to
    // an empty string.
    if (bytes.size() == 1)
        throw EConvertError(QStringLiteral("Base64 text holds a single byte"));
    return Utf16LEToString(bytes);
}

QString EncryptStringWithKey(const QString &s, const TAESKey &key)
{
    if (s.isEmpty())
        return QString();
    try {
        // For "abc", t is "!abc!" (5 units) and gets 3 spaces, giving 8 units or 16 bytes. A text
        // already a multiple of 8 units long gets 8 more spaces. The "!" markers keep the text's
        // own leading and trailing blanks through trimControls.
        QString t = QLatin1Char('!') + s + QLatin1Char('!');
        t += QString(8 - t.size() % 8, QLatin1Char(' '));
        QByteArray bytes = StringToUtf16LE(t);
        if (bytes.size() > static_cast<qsizetype>(UINT32_MAX))
            return QString();
        AESEncryptBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), key);
        return BytesToBase64(bytes);
    } catch (...) {
        return QString();
    }
}

QString DecryptStringWithKey(const QString &s, const TAESKey &key)
{
    if (s.isEmpty())
        return QString();
    try {
        // Base64ToString followed by StringToUtf16LE gives back the decoded bytes, minus any last
        // odd byte.
        QByteArray bytes = StringToUtf16LE(Base64ToString(s));
        if (bytes.size() > static_cast<qsizetype>(UINT32_MAX))
            return QString();
        AESDecryptBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), key);
        const QString r = trimControls(Utf16LEToString(bytes));
        // Fewer than two units left means the "!" markers are not both there; otherwise the first
        // and last units are removed.
        if (r.size() < 2)
            return QString();
        return r.mid(1, r.size() - 2);
    } catch (...) {
        return QString();
    }
}

bool BuiltInCipherKey(TAESKey &key)
{
    try {
        // An exception from the setting lookup or the hex parse counts the same as a missing key.
        return AESKeyFromHex(ProductSettings::Value(QStringLiteral("CipherKey")).trimmed(), key);
    } catch (...) {
        return false;
    }
}

QString EncryptString(const QString &s)
{
    TAESKey key;
    // An empty input returns before the key is looked up.
    if (s.isEmpty() || !BuiltInCipherKey(key))
        return QString();
    return EncryptStringWithKey(s, key);
}

QString DecryptString(const QString &s)
{
    TAESKey key;
    if (s.isEmpty() || !BuiltInCipherKey(key))
        return QString();
    return DecryptStringWithKey(s, key);
}
