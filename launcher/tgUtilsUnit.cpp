#include "launcher/tgUtilsUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suCiphersTypes.h"
#include "foundation/suPunyCodeUnit.h"
#include "foundation/suStringUtilsUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

// Characters EscapeUrl never touches.
bool IsKept(char16_t c)
{
    return c == u'!' || (c >= u'#' && c <= u',') || (c >= u'/' && c <= u';') || c == u'=' ||
           (c >= u'?' && c <= u'[') || c == u']' || (c >= u'a' && c <= u'z');
}

// Characters the URI encoder changes (of those outside the kept set this leaves - . _ ~ and DEL).
bool NeedsEscape(char16_t c)
{
    if (c <= 0x20 || c >= 0x80)
        return true;
    switch (c) {
    case u'*':
    case u'<':
    case u'>':
    case u'#':
    case u'%':
    case u'"':
    case u'{':
    case u'}':
    case u'|':
    case u'\\':
    case u'^':
    case u'[':
    case u']':
    case u'`':
    case u'+':
        return true;
    default:
        return false;
    }
}

void AppendPercent(QString &out, const QByteArray &bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (char b : bytes) {
        const auto v = static_cast<unsigned char>(b);
        out += QLatin1Char('%');
        out += QLatin1Char(kHex[v >> 4]);
        out += QLatin1Char(kHex[v & 15]);
    }
}

// The value of `count` hexadecimal digits of `s` from `pos`; -1 when one is missing or no digit.
int HexRun(const QString &s, qsizetype pos, int count)
{
    if (pos + count > s.size())
        return -1;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const int d = HexDigitValue(s.at(pos + i).unicode());
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

[[noreturn]] void RaiseBadEscape(const QString &s, qsizetype pos)
{
    // The escape as written, at most "%" and five characters, for the message.
    throw EConvertError(
        Format(Translate(QStringLiteral("Ссылка содержит неверную escape-последовательность \"%s\"")),
               {s.mid(pos, 3)}));
}

} // namespace

QString EscapeUrl(const QString &s)
{
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    if (dot < 0 || s.indexOf(QLatin1Char('/'), dot) < 0)
        return s;
    return EscapeUrlCharacters(s);
}

QString EscapeUrlCharacters(const QString &s)
{
    QString out;
    out.reserve(s.size() + 16);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (IsKept(c) || !NeedsEscape(c)) {
            out += QChar(c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            AppendPercent(out, s.mid(i, 2).toUtf8());
            ++i;
            continue;
        }
        // A lone surrogate half comes out as U+FFFD.
        AppendPercent(out, QChar::isSurrogate(c) ? QByteArray("\xEF\xBF\xBD") : QString(QChar(c)).toUtf8());
    }
    return out;
}

QString UrlDecode(const QString &s)
{
    QByteArray bytes;
    bytes.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c != u'%') {
            bytes += static_cast<char>(c & 0xFF);
            continue;
        }
        if (i + 1 < s.size() && (s.at(i + 1) == QLatin1Char('u') || s.at(i + 1) == QLatin1Char('U'))) {
            const int unit = HexRun(s, i + 2, 4);
            if (unit < 0)
                RaiseBadEscape(s, i);
            bytes += QString(QChar(static_cast<char16_t>(unit))).toUtf8();
            i += 5;
            continue;
        }
        const int byte = HexRun(s, i + 1, 2);
        if (byte < 0)
            RaiseBadEscape(s, i);
        bytes += static_cast<char>(byte);
        i += 2;
    }
    return QString::fromUtf8(bytes);
}

QString LinkToUrl(const QString &link)
{
    // Escaped whatever its dots before the decoding, which would otherwise keep only the low byte of
    // a letter (a link to a non-ASCII host without a path after it would lose its host).
    QString s = UrlDecode(EscapeUrlCharacters(link));
    // The scheme matches in ASCII case only.
    if (AsciiLowerCase(s.left(9)) == QLatin1String("velcrest:"))
        s.remove(0, 9);
    qsizetype slashes = 0;
    while (slashes < s.size() && s.at(slashes) == QLatin1Char('/'))
        ++slashes;
    s.remove(0, slashes);

    char16_t type = u'h';
    if (s.size() > 2 && s.indexOf(QLatin1Char('|')) == 1) {
        type = s.at(0).unicode();
        if (type >= u'A' && type <= u'Z')
            type = type - u'A' + u'a';
        s.remove(0, 2);
    }
    // The address is escaped whatever its dots: a blank in a path after the host's last dot (or
    // in a host without one, such as localhost) can't stand in a request.
    if (type == u'h')
        return EscapeUrlCharacters(QStringLiteral("http://") + s);
    if (type == u's')
        return EscapeUrlCharacters(QStringLiteral("https://") + s);
    return QString();
}

QString UriHost(const QString &url)
{
    const qsizetype sep = url.indexOf(QLatin1String("://"));
    if (sep < 0)
        return QString();
    QString authority = url.mid(sep + 3);
    const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (end >= 0)
        authority.truncate(end);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority.remove(0, at + 1);
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        return close < 0 ? authority.mid(1) : authority.mid(1, close - 1);
    }
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    return colon < 0 ? authority : authority.left(colon);
}

namespace {

// `host` with the escapes of its non-ASCII letters (%XX of bytes from 0x80 up, as the final escaping
// of a link leaves them) decoded; the escape of an ASCII character stays as it is, and so does the
// whole host when the decoded bytes are no UTF-8.
QString DecodeHostLetters(const QString &host)
{
    if (!host.contains(QLatin1Char('%')))
        return host;
    QByteArray bytes;
    bytes.reserve(host.size());
    for (qsizetype i = 0; i < host.size(); ++i) {
        const int byte = host.at(i) == QLatin1Char('%') ? HexRun(host, i + 1, 2) : -1;
        if (byte >= 0x80) {
            bytes += static_cast<char>(byte);
            i += 2;
        } else {
            bytes += QString(host.at(i)).toUtf8();
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    return utf8.hasError() ? host : decoded;
}

} // namespace

QString UrlHostToAscii(const QString &url)
{
    const QString host = UriHost(url);
    if (host.isEmpty())
        return url;
    const QString ascii = QString::fromUtf8(HostToAscii(DecodeHostLetters(host).toLower()));
    QString result = url;
    result.replace(result.indexOf(host), host.size(), ascii);
    return result;
}
