/*
 * Works out the character set of an HTTP response body and turns its bytes into text. The
 * Content-Type header is checked first: IsTextContentType accepts only non-XML text types and
 * takes their charset parameter through HeaderParameter. When the header gives no charset,
 * ScanMeta reads the page's <meta> elements up to the head's end, and PageCharset prefers a text
 * Content-Type declared by http-equiv over a bare <meta charset>. DecodeCharset then decodes UTF-8
 * and Latin-1 names directly, passes any other name to iconv, and falls back to Latin-1. The three
 * public decoders differ only in their input: Latin-1 text, raw bytes, or a stream.
 */
#include "net/vcNetHTMLEncodeUtilsUnit.h"

#include "foundation/suStringUtilsUnit.h"
#include "net/HttpHeaderText.h"

#include <optional>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// `word` must already be lower case, because only the bytes of `s` are lowered. A `word` that runs
// past the end of `s` gives false.
bool StartsWithNoCase(const QByteArray &s, qsizetype at, const char *word)
{
    for (qsizetype k = 0; word[k]; ++k)
        if (at + k >= s.size() || Lower(s[at + k]) != word[k])
            return false;
    return true;
}

// The value of parameter `name` in a header value "type/subtype; a=b; c=\"d\"".
QString HeaderParameter(const QString &value, const QString &name)
{
    // The search starts at the first ';', so the media type itself is never read as a parameter.
    // For example, in `text/html; charset="utf-8"` the name `charset` gets `utf-8`. The first
    // matching name wins, and a parameter without '=' has an empty value.
    qsizetype i = value.indexOf(QLatin1Char(';'));
    const qsizetype n = value.size();
    while (i >= 0 && i < n) {
        ++i; // past ';'
        while (i < n && value[i].isSpace())
            ++i;
        const qsizetype nameStart = i;
        while (i < n && value[i] != QLatin1Char('=') && value[i] != QLatin1Char(';'))
            ++i;
        const QString paramName = value.mid(nameStart, i - nameStart).trimmed();
        QString paramValue;
        if (i < n && value[i] == QLatin1Char('=')) {
            ++i;
            while (i < n && value[i].isSpace())
                ++i;
            if (i < n && value[i] == QLatin1Char('"')) {
                ++i;
                while (i < n && value[i] != QLatin1Char('"')) {
                    // Inside quotes a backslash keeps the character after it, so `\"` adds a quote
                    // without ending the value.
                    if (value[i] == QLatin1Char('\\') && i + 1 < n)
                        ++i;
                    paramValue += value[i++];
                }
                if (i < n)
                    ++i; // closing quote
                // Any text between the closing quote and the next ';' is dropped.
                while (i < n && value[i] != QLatin1Char(';'))
                    ++i;
            } else {
                const qsizetype start = i;
                while (i < n && value[i] != QLatin1Char(';'))
                    ++i;
                paramValue = value.mid(start, i - start).trimmed();
            }
        }
        if (paramName.compare(name, Qt::CaseInsensitive) == 0)
            return paramValue;
        if (i >= n || value[i] != QLatin1Char(';'))
            break;
    }
    return QString();
}

QString ContentTypeOf(const QString &responseHeaders)
{
    return net::HeaderValue(net::CommaTextToHeaderLines(responseHeaders), QStringLiteral("Content-Type"));
}

struct MetaScan
{
    QStringList headerLines; // from <meta http-equiv=... content=...>
    QString charset;         // from <meta charset=...>
};

// A tolerant scan of the <meta> elements before </head> or <body.
MetaScan ScanMeta(const QByteArray &html)
{
    MetaScan scan;
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = html.indexOf('<', i);
        if (lt < 0)
            break;
        i = lt + 1;
        // Matching is by prefix and ignores case, so the scan ends at the first tag starting with
        // "/head" or "body". Elements after that point are never read.
        if (StartsWithNoCase(html, i, "/head") || StartsWithNoCase(html, i, "body"))
            break;
        if (StartsWithNoCase(html, i, "!--")) {
            const qsizetype end = html.indexOf("-->", i + 3);
            // A comment without "-->" ends the scan, so a <meta> inside an unclosed comment is
            // never taken.
            if (end < 0)
                break;
            i = end + 3;
            continue;
        }
        // "meta" must be followed by a blank or '/', which skips tags such as <metadata>. `i`
        // stays just past the '<', so the next search goes on from there.
        if (!StartsWithNoCase(html, i, "meta") || i + 4 >= n || !(IsBlank(html[i + 4]) || html[i + 4] == '/'))
            continue;
        i += 4;
        QString httpEquiv, content, charset;
        bool hasHttpEquiv = false, hasContent = false, hasCharset = false;
        while (i < n && html[i] != '>') {
            while (i < n && (IsBlank(html[i]) || html[i] == '/'))
                ++i;
            if (i >= n || html[i] == '>')
                break;
            const qsizetype nameStart = i;
            while (i < n && !IsBlank(html[i]) && html[i] != '=' && html[i] != '>')
                ++i;
            const QByteArray name = html.mid(nameStart, i - nameStart).toLower();
            while (i < n && IsBlank(html[i]))
                ++i;
            QByteArray value;
            if (i < n && html[i] == '=') {
                ++i;
                while (i < n && IsBlank(html[i]))
                    ++i;
                // A quoted value may contain '>' and blanks. An unclosed quote takes the rest of
                // the body and ends both loops.
                if (i < n && (html[i] == '"' || html[i] == '\'')) {
                    const char quote = html[i++];
                    const qsizetype end = html.indexOf(quote, i);
                    const qsizetype stop = end < 0 ? n : end;
                    value = html.mid(i, stop - i);
                    i = end < 0 ? n : end + 1;
                } else {
                    const qsizetype start = i;
                    while (i < n && !IsBlank(html[i]) && html[i] != '>')
                        ++i;
                    value = html.mid(start, i - start);
                }
            }
            // A repeated attribute overwrites the earlier one, and any other attribute is parsed
            // only to be skipped.
            if (name == "http-equiv") {
                hasHttpEquiv = true;
                httpEquiv = QString::fromLatin1(value).trimmed();
            } else if (name == "content") {
                hasContent = true;
                content = QString::fromLatin1(value).trimmed();
            } else if (name == "charset") {
                hasCharset = true;
                charset = QString::fromLatin1(value).trimmed();
            }
        }
        // Every http-equiv pair is kept in document order, but only the first <meta charset> is
        // kept.
        if (hasHttpEquiv && hasContent && !httpEquiv.isEmpty())
            scan.headerLines.append(httpEquiv + QStringLiteral(": ") + content);
        if (hasCharset && scan.charset.isEmpty())
            scan.charset = charset;
    }
    return scan;
}

QByteArray NormalizedCharsetName(const QString &charset)
{
    QString name = charset.trimmed();
    // Matching outer quotes are stripped repeatedly, so ` '"utf-8"' ` becomes `UTF-8` after
    // trimming and upper-casing.
    while (name.size() >= 2 && ((name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"'))) ||
                                (name.startsWith(QLatin1Char('\'')) && name.endsWith(QLatin1Char('\'')))))
        name = name.mid(1, name.size() - 2).trimmed();
    return name.toLatin1().toUpper();
}

} // namespace

namespace net {

QString DecodeCharset(const QByteArray &bytes, const QString &charset)
{
    const QByteArray name = NormalizedCharsetName(charset);
    if (name == "UTF-8" || name == "UTF8")
        return QString::fromUtf8(bytes);
    if (name.isEmpty() || name == "ISO-8859-1" || name == "LATIN1" || name == "US-ASCII")
        return QString::fromLatin1(bytes);
    // An empty result from iconv, meaning an unknown name or a failed conversion, falls through to
    // Latin-1.
    if (std::optional<QString> text = DecodeWithIconv(bytes, name))
        return *text;
    return QString::fromLatin1(bytes);
}

QString PageCharset(const QByteArray &body)
{
    const MetaScan scan = ScanMeta(body);
    QString charset;
    // A declared Content-Type that is not a text type leaves `charset` empty, so the <meta
    // charset> value is used instead.
    IsTextContentType(HeaderValue(scan.headerLines, QStringLiteral("Content-Type")), charset);
    if (charset.isEmpty())
        charset = scan.charset;
    return charset;
}

} // namespace net

bool IsTextContentType(const QString &contentType, QString &charset)
{
    charset.clear();
    const QString ct = contentType.trimmed();
    if (ct.isEmpty())
        return false;
    // Only the text before the first ';' is the media type. Parameters are read later from the
    // whole value.
    const QString mediaType = ct.section(QLatin1Char(';'), 0, 0).trimmed();
    const qsizetype slash = mediaType.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    const QString type = mediaType.left(slash).trimmed();
    const QString subtype = mediaType.mid(slash + 1).trimmed();
    if (type.compare(QLatin1String("text"), Qt::CaseInsensitive) != 0)
        return false;
    // XML types return false with `charset` still empty, even when they name a charset.
    if (subtype.compare(QLatin1String("xml"), Qt::CaseInsensitive) == 0 ||
        subtype.compare(QLatin1String("xml-external-parsed-entity"), Qt::CaseInsensitive) == 0 ||
        subtype.endsWith(QLatin1String("+xml"), Qt::CaseInsensitive))
        return false;
    charset = HeaderParameter(ct, QStringLiteral("charset"));
    return true;
}

QString DecodeHttpBody(const QString &text, const QString &responseHeaders, QString &charset)
{
    charset.clear();
    QString headerCharset;
    if (!IsTextContentType(ContentTypeOf(responseHeaders), headerCharset))
        return text;
    if (!headerCharset.isEmpty()) {
        charset = headerCharset;
        return text;
    }
    // This recovers the original bytes only because `text` holds one character per byte.
    const QByteArray bytes = text.toLatin1();
    const QString page = net::PageCharset(bytes);
    if (page.isEmpty())
        return text;
    charset = page;
    return net::DecodeCharset(bytes, page);
}

QString DecodeHttpBodyBytes(const QByteArray &body, const QString &responseHeaders, QString &charset)
{
    charset.clear();
    QString headerCharset;
    // With a header charset, the raw bytes are decoded in it directly. Otherwise DecodeHttpBody
    // reads them as Latin-1 and decodes them again if the page names a charset.
    if (IsTextContentType(ContentTypeOf(responseHeaders), headerCharset) && !headerCharset.isEmpty()) {
        charset = headerCharset;
        return net::DecodeCharset(body, headerCharset);
    }
    return DecodeHttpBody(QString::fromLatin1(body), responseHeaders, charset);
}

QString DecodeHttpBodyStream(TStream &body, const QString &responseHeaders, QString &charset)
{
    charset.clear();
    if (!IsTextContentType(ContentTypeOf(responseHeaders), charset))
        return QString();
    if (charset.isEmpty()) {
        // ReadAll reads from the current position, so the stream is rewound before the page scan
        // and again before decoding. The body is therefore read twice when the header has no
        // charset.
        body.SetPosition(0);
        charset = net::PageCharset(body.ReadAll());
    }
    if (charset.isEmpty())
        charset = QStringLiteral("ISO-8859-1");
    body.SetPosition(0);
    return net::DecodeCharset(body.ReadAll(), charset);
}
