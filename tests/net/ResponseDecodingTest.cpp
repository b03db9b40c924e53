/*
 * Tests the helpers that turn an HTTP response body into text. IsTextContentType decides from the
 * Content-Type which bodies count as text and pulls out any charset. DecodeHttpBodyStream and
 * DecodeHttpBody decode a body, given as a stream or as text already read byte for byte, using the
 * header charset or one declared in the page's meta tags. DecodeHttpBodyBytes and DecodeCharset
 * cover raw bytes, bad sequences and unknown charset names. Every helper takes headers as one
 * comma text string, which HeaderLinesToCommaText builds and CommaTextToHeaderLines splits back.
 */
#include "net/HttpHeaderText.h"
#include "net/vcNetHTMLEncodeUtilsUnit.h"

#include <gtest/gtest.h>

namespace {

// Builds the header text a response would carry: a Server line always, and a Content-Type line
// only when contentType is not null. A null QString therefore means no such header, while an empty
// one sends an empty value.
QString Headers(const QString &contentType)
{
    QStringList lines{QStringLiteral("Server: test")};
    if (!contentType.isNull())
        lines << QStringLiteral("Content-Type: ") + contentType;
    return net::HeaderLinesToCommaText(lines);
}

// Only text types other than XML ones count, with type and parameter names matched without regard
// to case. The charset comes back unquoted and unescaped, and is empty whenever the type is
// rejected, even one such as "text/xml; charset=utf-8" that names a charset.
TEST(ResponseDecoding, TextContentTypes)
{
    struct Case
    {
        const char *contentType;
        bool text;
        const char *charset;
    };
    const Case cases[] = {
        {"text/html", true, ""},
        {"Text/HTML; Charset=windows-1251", true, "windows-1251"},
        {"text/plain; format=flowed; charset=\"utf-8\"", true, "utf-8"},
        {"text/html;charset=\"a\\\"b\"", true, "a\"b"},
        {"text/xml; charset=utf-8", false, ""},
        {"TEXT/XML-External-Parsed-Entity", false, ""},
        {"text/foo+xml", false, ""},
        {"image/svg+xml", false, ""},
        {"application/json; charset=utf-8", false, ""},
        {"", false, ""},
        {"text", false, ""},
    };
    for (const Case &c : cases) {
        // Starting from a non-empty value shows the call always sets charset, to empty when there
        // is none.
        QString charset = QStringLiteral("stale");
        EXPECT_EQ(IsTextContentType(QString::fromUtf8(c.contentType), charset), c.text) << c.contentType;
        EXPECT_EQ(charset, QString::fromUtf8(c.charset)) << c.contentType;
    }
}

// Runs both decoding forms over one table. A meta http-equiv counts with either attribute order
// and quoting, but one whose content names a non-text type is passed over for a later meta
// charset. The stream form falls back to ISO-8859-1 and reports it, while the text form leaves the
// charset empty. For non-text types the stream form returns null text and charset, but the text
// form returns its input unchanged.
TEST(ResponseDecoding, BothFormsOverOneTable)
{
    const QByteArray cp1251 = "<html><body>\xC0\xE1\xE2</body></html>";
    const QByteArray metaUtf8 =
        "<html><head><meta charset=\"utf-8\"></head><body>\xD0\x90\xD0\xB1</body></html>";
    const QByteArray metaEquiv = "<html><head><META CONTENT='text/html; charset=windows-1251' "
                                 "http-equiv=Content-Type></head>\xC0</html>";
    const QByteArray xhtmlEquiv = "<head><meta http-equiv=\"Content-Type\" content=\"application/xhtml+xml; "
                                  "charset=koi8-r\"><meta charset=utf-8></head>\xD0\x90";
    const QByteArray plain = "<html><body>caf\xE9</body></html>";

    struct Case
    {
        const char *name;
        QString contentType; // null: no Content-Type header
        QByteArray body;
        QString streamText, streamCharset;
        QString textResult, textCharset; // the text form, given the body read as ISO-8859-1
    };
    const QString latin1Plain = QString::fromLatin1(plain);
    const Case cases[] = {
        {"header charset", QStringLiteral("text/html; charset=windows-1251"), cp1251,
         QStringLiteral("<html><body>Абв</body></html>"), QStringLiteral("windows-1251"),
         QString::fromLatin1(cp1251), QStringLiteral("windows-1251")},
        {"meta charset", QStringLiteral("text/html"), metaUtf8, QString::fromUtf8(metaUtf8),
         QStringLiteral("utf-8"), QString::fromUtf8(metaUtf8), QStringLiteral("utf-8")},
        {"meta http-equiv", QStringLiteral("text/html"), metaEquiv,
         QString::fromUtf8(QByteArray(metaEquiv).replace("\xC0", "\xD0\x90")), QStringLiteral("windows-1251"),
         QString::fromUtf8(QByteArray(metaEquiv).replace("\xC0", "\xD0\x90")),
         QStringLiteral("windows-1251")},
        {"non-text http-equiv, meta charset", QStringLiteral("text/html"), xhtmlEquiv,
         QString::fromUtf8(xhtmlEquiv), QStringLiteral("utf-8"), QString::fromUtf8(xhtmlEquiv),
         QStringLiteral("utf-8")},
        {"no charset anywhere", QStringLiteral("text/html"), plain, latin1Plain, QStringLiteral("ISO-8859-1"),
         latin1Plain, QString()},
        {"xml", QStringLiteral("text/xml"), metaUtf8, QString(), QString(), QString::fromLatin1(metaUtf8),
         QString()},
        {"+xml", QStringLiteral("text/foo+xml"), metaUtf8, QString(), QString(),
         QString::fromLatin1(metaUtf8), QString()},
        {"json", QStringLiteral("application/json"), plain, QString(), QString(), latin1Plain, QString()},
        {"no header", QString(), plain, QString(), QString(), latin1Plain, QString()},
    };
    for (const Case &c : cases) {
        const QString headers = Headers(c.contentType);
        TMemoryStream stream(c.body);
        // Moving the stream to 5 first shows decoding starts at the body's beginning: each
        // expected stream text covers the whole body.
        stream.SetPosition(5);
        QString charset = QStringLiteral("stale");
        EXPECT_EQ(DecodeHttpBodyStream(stream, headers, charset), c.streamText) << c.name;
        EXPECT_EQ(charset, c.streamCharset) << c.name;

        charset = QStringLiteral("stale");
        // The text form gets each byte as one character through fromLatin1 and must re-read it in
        // the charset it finds.
        EXPECT_EQ(DecodeHttpBody(QString::fromLatin1(c.body), headers, charset), c.textResult) << c.name;
        EXPECT_EQ(charset, c.textCharset) << c.name;
    }
}

// Bytes are decoded in the header charset whatever the type, here text/plain. For a type with no
// charset, such as application/octet-stream, they still come back as text and charset is cleared.
TEST(ResponseDecoding, RawErrorPagesDecodeInTheHeaderCharset)
{
    QString charset;
    EXPECT_EQ(DecodeHttpBodyBytes("\xC0\xE1\xE2", Headers(QStringLiteral("text/plain; charset=windows-1251")),
                                  charset),
              QStringLiteral("Абв"));
    EXPECT_EQ(charset, QStringLiteral("windows-1251"));
    EXPECT_EQ(DecodeHttpBodyBytes("caf\xE9", Headers(QStringLiteral("application/octet-stream")), charset),
              QStringLiteral("café"));
    EXPECT_EQ(charset, QString());
}

// Invalid UTF-8 becomes U+FFFD in place, a charset name may carry quotes or surrounding blanks,
// and an unknown name still yields text. The Shift JIS case checks only the first character, so
// nothing rests on how the codec reads the bad sequence after it.
TEST(ResponseDecoding, BadBytesAndUnknownCharsets)
{
    EXPECT_EQ(net::DecodeCharset("a\xFF"
                                 "b",
                                 QStringLiteral("utf-8")),
              QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(net::DecodeCharset("a\x81\x30"
                                 "b",
                                 QStringLiteral("\"shift_jis\""))
                  .left(1),
              QStringLiteral("a"));
    EXPECT_EQ(net::DecodeCharset("caf\xE9", QStringLiteral("no-such-charset")), QStringLiteral("café"));
    EXPECT_EQ(net::DecodeCharset("\xC1\xC2", QStringLiteral(" KOI8-R ")), QStringLiteral("аб"));
}

// Items holding a blank, comma or quote are quoted, with each inner quote doubled, and an empty
// line becomes a pair of quotes; splitting gives back the same list, trailing empty line included.
// HeaderValue matches the name without regard to case.
TEST(ResponseDecoding, HeaderLinesSurviveTheCommaText)
{
    const QStringList lines{QStringLiteral("Content-Type: text/html; charset=\"utf-8\""),
                            QStringLiteral("X-A:b,c"), QStringLiteral("Plain:x"), QString()};
    const QString text = net::HeaderLinesToCommaText(lines);
    EXPECT_EQ(text,
              QStringLiteral("\"Content-Type: text/html; charset=\"\"utf-8\"\"\",\"X-A:b,c\",Plain:x,\"\""));
    EXPECT_EQ(net::CommaTextToHeaderLines(text), lines);
    // unquoted blanks separate items too
    EXPECT_EQ(net::CommaTextToHeaderLines(QStringLiteral("a b,c")), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(net::HeaderValue(lines, QStringLiteral("content-TYPE")),
              QStringLiteral("text/html; charset=\"utf-8\""));
}

} // namespace
