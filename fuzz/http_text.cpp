// What servers send: response header lines kept as comma text, content types, page charsets and
// bodies in any charset. Input: the header lines' comma text, a NUL, then the body. Lines read from
// any text write and read back the same; every decoding gives text without raising. And a body
// made from a text in a known charset (ISO-8859-1, UTF-8, windows-1251, KOI8-R: the body's first
// byte picks it and where it is named, the rest is the text), named by the header or by the page's
// <meta>, decodes to that text.

#include "fuzz/FuzzSupport.h"
#include "net/HttpHeaderText.h"
#include "net/vcNetHTMLEncodeUtilsUnit.h"

#include <optional>

namespace {
// The Cyrillic capitals and small letters in the order of the alphabet, with Ё and ё last.
QString cyrillic()
{
    QString s;
    for (char16_t c = 0x410; c <= 0x44F; ++c)
        s += QChar(c);
    return s + QChar(0x401) + QChar(0x451);
}

// The single-byte codes of the letters of cyrillic(), written out from the code tables.
QByteArray windows1251Codes()
{
    QByteArray codes;
    for (int c = 0xC0; c <= 0xFF; ++c)
        codes += char(c);
    return codes + "\xA8\xB8";
}

QByteArray koi8rCodes()
{
    // KOI8-R orders the letters by their Latin look-alikes: small letters from 0xC0, capitals from 0xE0.
    const char16_t order[] = u"юабцдефгхийклмнопярстужвьызшэщчъ";
    QByteArray codes(64, '\0');
    for (int i = 0; i < 32; ++i) {
        const int small = order[i] - 0x430; // index of the small letter in а..я
        codes[32 + small] = char(0xC0 + i);
        codes[small] = char(0xE0 + i);
    }
    return codes + "\xB3\xA3";
}

struct Charset
{
    const char *name;
    QByteArray letterCodes; // the codes of cyrillic(); empty for the Unicode and Latin-1 forms
};

// `text` in the charset, or none when it holds a character the charset lacks.
std::optional<QByteArray> encode(const QString &text, const Charset &cs)
{
    const QByteArray name(cs.name);
    if (name == "UTF-8")
        return text.toUtf8();
    if (name == "ISO-8859-1") {
        for (QChar c : text)
            if (c.unicode() > 0xFF)
                return std::nullopt;
        return text.toLatin1();
    }
    static const QString letters = cyrillic();
    QByteArray out;
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            out += char(c.unicode());
            continue;
        }
        const qsizetype at = letters.indexOf(c);
        if (at < 0)
            return std::nullopt;
        out += cs.letterCodes[at];
    }
    return out;
}

void checkKnownCharset(const QByteArray &body)
{
    if (body.isEmpty())
        return;
    static const Charset charsets[] = {
        {"ISO-8859-1", {}}, {"UTF-8", {}}, {"windows-1251", windows1251Codes()}, {"KOI8-R", koi8rCodes()}};
    const uint8_t pick = uint8_t(body[0]);
    const Charset &cs = charsets[pick % 4];
    // The text: the rest as UTF-8, or one character per byte when that does not fit the charset.
    QString text = QString::fromUtf8(body.mid(1));
    std::optional<QByteArray> bytes = encode(text, cs);
    if (!bytes) {
        text.clear();
        static const QString letters = cyrillic();
        for (char c : body.mid(1)) {
            const uint8_t b = uint8_t(c);
            text += b < 0x80 ? QChar(b) : cs.letterCodes.isEmpty() ? QChar(b) : letters[b % letters.size()];
        }
        bytes = encode(text, cs);
        FUZZ_CHECK(bytes.has_value());
    }
    // No markup of its own: a "<" could open a <meta> naming another charset.
    if (text.contains(QLatin1Char('<')))
        return;

    const QString name = (pick & 4) ? QString::fromLatin1(cs.name).toLower() : QString::fromLatin1(cs.name);
    const auto headersFor = [](const QString &contentType) {
        return net::HeaderLinesToCommaText(
            {QStringLiteral("HTTP/1.1 200 OK"), QStringLiteral("Content-Type: ") + contentType});
    };
    QString charset;
    switch ((pick >> 3) % 3) {
    case 0: { // the header names it
        const QString headers = headersFor(QStringLiteral("text/html; charset=") + name);
        FUZZ_CHECK(DecodeHttpBodyBytes(*bytes, headers, charset) == text && charset == name);
        TMemoryStream stream(*bytes);
        FUZZ_CHECK(DecodeHttpBodyStream(stream, headers, charset) == text && charset == name);
        break;
    }
    case 1:   // the page names it, as a <meta charset>
    case 2: { // or as a <meta http-equiv> Content-Type
        const QByteArray meta =
            (pick >> 3) % 3 == 1
                ? "<meta charset=\"" + name.toLatin1() + "\">"
                : "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + name.toLatin1() + "\">";
        const QByteArray page = meta + *bytes;
        const QString expected = QString::fromLatin1(meta) + text;
        const QString headers = headersFor(QStringLiteral("text/html"));
        FUZZ_CHECK(net::PageCharset(page) == name);
        FUZZ_CHECK(DecodeHttpBodyBytes(page, headers, charset) == expected && charset == name);
        FUZZ_CHECK(DecodeHttpBody(QString::fromLatin1(page), headers, charset) == expected &&
                   charset == name);
        TMemoryStream stream(page);
        FUZZ_CHECK(DecodeHttpBodyStream(stream, headers, charset) == expected && charset == name);
        break;
    }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QByteArray bytes = fuzz::Bytes(data, size);
    const qsizetype cut = bytes.indexOf('\0');
    const QString headers = QString::fromUtf8(cut < 0 ? bytes : bytes.left(cut));
    const QByteArray body = cut < 0 ? QByteArray() : bytes.mid(cut + 1);

    const QStringList lines = net::CommaTextToHeaderLines(headers);
    FUZZ_CHECK(net::CommaTextToHeaderLines(net::HeaderLinesToCommaText(lines)) == lines);

    QString charset;
    const QString contentType = net::HeaderValue(lines, QStringLiteral("Content-Type"));
    if (!IsTextContentType(contentType, charset))
        FUZZ_CHECK(charset.isEmpty());

    DecodeHttpBodyBytes(body, headers, charset);
    DecodeHttpBody(QString::fromLatin1(body), headers, charset);
    TMemoryStream stream(body);
    DecodeHttpBodyStream(stream, headers, charset);
    const QString pageCharset = net::PageCharset(body);
    net::DecodeCharset(body, pageCharset);
    // The header text names a charset as a server would.
    net::DecodeCharset(body, headers.left(64));

    checkKnownCharset(body);
    return 0;
}
