/*
 * Form-encodes text byte by byte over its UTF-8 and joins name=value lists into a POST body.
 */
#include "foundation/suFormEncodeUnit.h"

#include "foundation/suStringUtilsUnit.h"

namespace {

bool IsKept(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' || c == '.' || c == '@' ||
           c == '_';
}

} // namespace

QString UrlEncodeForm(const QString &s)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = s.toUtf8();
    QByteArray out;
    // At worst every byte becomes three characters.
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // A zero byte ends the encoding; everything after it is dropped.
        if (c == 0)
            break;
        if (IsKept(c)) {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High nibble first, so byte 0xC3 gives "%c3" and the digit "1" gives "%31".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return QString::fromLatin1(out);
}

QByteArray StringsToUrlParams(const NameValueList *strings)
{
    if (!strings)
        return {};
    QString text;
    // Each pair gets a trailing "&", which TrimAndDeleteLastChar removes at the end; name "a b"
    // with value "1" gives "a+b=%31".
    for (int i = 0; i < strings->Count(); ++i)
        text += UrlEncodeForm(strings->Names(i)) + QLatin1Char('=') +
                UrlEncodeForm(strings->ValueFromIndex(i)) + QLatin1Char('&');
    // The text is pure ASCII, so Latin-1 gives its bytes unchanged.
    return TrimAndDeleteLastChar(text).toLatin1();
}
