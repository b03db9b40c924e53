// Links of the product's scheme turned into addresses: the conversion, its escaping and decoding,
// and the host's ASCII form.
#include "launcher/tgUtilsUnit.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char16_t *in;
    const char16_t *out;
};

} // namespace

TEST(LinkToUrl, ConvertsLinksOfTheScheme)
{
    const Case cases[] = {
        {u"velcrest://s|host.ru/files/book.vcp", u"https://host.ru/files/book.vcp"},
        {u"VELCREST:H|host.ru/a.vcp", u"http://host.ru/a.vcp"},
        {u"velcrest:host.ru/a.vcp", u"http://host.ru/a.vcp"},
        {u"VelCrest:///S|host.ru/a.vcp?x=1&y=2", u"https://host.ru/a.vcp?x=1&y=2"},
        // A blank and its escape give the same address.
        {u"velcrest://h|host.ru/a b.vcp", u"http://host.ru/a%20b.vcp"},
        {u"velcrest://h|host.ru/a%20b.vcp", u"http://host.ru/a%20b.vcp"},
        // The address is escaped whatever its dots: a host without one, or a path whose only dot
        // follows the last slash.
        {u"velcrest://h|host/a b.vcp", u"http://host/a%20b.vcp"},
        {u"velcrest://h|localhost:18080/f/a b.vcp", u"http://localhost:18080/f/a%20b.vcp"},
        {u"velcrest://s|localhost/f/a%20b.vcp", u"https://localhost/f/a%20b.vcp"},
        {u"velcrest://h|127.0.0.1:18080/f/a b.vcp", u"http://127.0.0.1:18080/f/a%20b.vcp"},
        {u"velcrest://h|host/a\"<>^`{}.vcp", u"http://host/a%22%3C%3E%5E%60%7B%7D.vcp"},
        // Cyrillic in the path comes out as UTF-8 escapes; a %u escape decodes to its character.
        {u"velcrest://h|host.ru/книга.vcp", u"http://host.ru/%D0%BA%D0%BD%D0%B8%D0%B3%D0%B0.vcp"},
        {u"velcrest://h|host.ru/%u0431.vcp", u"http://host.ru/%D0%B1.vcp"},
        // "+" stays "+".
        {u"velcrest://h|host.ru/a+b.vcp", u"http://host.ru/a+b.vcp"},
        // The letter counts only with its bar second and something after it.
        {u"velcrest://x|host.ru/a.vcp", u""},
        {u"velcrest://s|", u"http://s%7C"},
        {u"velcrest://ab|host.ru/", u"http://ab%7Chost.ru/"},
        // The scheme prefix is taken off once, then every leading slash.
        {u"velcrest:////h|host.ru/", u"http://host.ru/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LinkToUrl(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
}

TEST(LinkToUrl, MalformedEscapeRaisesAClearConversionError)
{
    for (const char16_t *link :
         {u"velcrest://h|host.ru/%zz.vcp", u"velcrest://h|host.ru/a.vcp%2", u"velcrest://h|host.ru/%u04"}) {
        try {
            LinkToUrl(QString::fromUtf16(link));
            ADD_FAILURE() << "no error for " << QString::fromUtf16(link).toStdString();
        } catch (const EConvertError &e) {
            EXPECT_TRUE(e.Message().contains(QLatin1Char('%'))) << e.Message().toStdString();
        }
    }
}

TEST(EscapeUrl, EscapesOnlyOutsideTheKeptSetAndOnlyWithADotBeforeASlash)
{
    const Case cases[] = {
        {u"no dot/at all", u"no dot/at all"},
        {u"a/b.c d", u"a/b.c d"}, // every slash lies before the dot
        {u"h.ru/ \"<>\\^`{|}", u"h.ru/%20%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {u"h.ru/!#$%&'()*+,/:;=?@AZ[]az-._~\x7f", u"h.ru/!#$%&'()*+,/:;=?@AZ[]az-._~\x7f"},
        {u"h.ru/\t\u00e9\u20ac", u"h.ru/%09%C3%A9%E2%82%AC"},
        // A surrogate pair is one character; a lone half becomes U+FFFD.
        {u"h.ru/\U0001F600", u"h.ru/%F0%9F%98%80"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EscapeUrl(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
    EXPECT_EQ(EscapeUrl(QStringLiteral("h.ru/") + QChar(0xD800) + QStringLiteral("x")),
              QStringLiteral("h.ru/%EF%BF%BDx"));
}

TEST(UrlDecode, TakesLowBytesOfPlainCharactersAndReadsTheResultAsUtf8)
{
    EXPECT_EQ(UrlDecode(QStringLiteral("%D0%B1%u0431+")), QString::fromUtf16(u"бб+"));
    // An unescaped letter keeps only its low eight bits: U+0431 becomes "1", U+00E9 a stray byte.
    EXPECT_EQ(UrlDecode(QString::fromUtf16(u"б")), QStringLiteral("1"));
    EXPECT_EQ(UrlDecode(QString::fromUtf16(u"\u00e9")), QString(QChar(0xFFFD)));
}

TEST(UrlHostToAscii, LowerCasesTheHostAndGivesItsAsciiForm)
{
    const Case cases[] = {
        {u"http://ПРИМЕР.рф/x", u"http://xn--e1afmkfd.xn--p1ai/x"},
        {u"HTTP://HOST.ru:80/A", u"HTTP://host.ru:80/A"},
        {u"https://user:pw@Host.RU/Path", u"https://user:pw@host.ru/Path"},
        {u"http://[::1]:8080/a", u"http://[::1]:8080/a"},
        {u"no address", u"no address"},
        // Letters escaped as their UTF-8 bytes are the letters; other escapes, and bytes that are
        // no UTF-8, stay as they are.
        {u"http://%D0%9F%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84", u"http://xn--e1afmkfd.xn--p1ai"},
        {u"http://a%2Eb.ru/%D0%BF", u"http://a%2eb.ru/%D0%BF"},
        {u"http://a%D0.ru/", u"http://a%d0.ru/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UrlHostToAscii(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
}

TEST(UrlHostToAscii, GivesALinkToANonAsciiHostItsAsciiForm)
{
    // The road of a link: converted (which escapes the host's letters), then its host made ASCII.
    const Case cases[] = {
        {u"velcrest://h|пример.рф/a.vcp", u"http://xn--e1afmkfd.xn--p1ai/a.vcp"},
        {u"velcrest://s|Пример.РФ", u"https://xn--e1afmkfd.xn--p1ai"},
        {u"velcrest://h|пример.рф/", u"http://xn--e1afmkfd.xn--p1ai/"},
        {u"velcrest://h|пример.рф:8080/к.vcp?a=б", u"http://xn--e1afmkfd.xn--p1ai:8080/%D0%BA.vcp?a=%D0%B1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UrlHostToAscii(LinkToUrl(QString::fromUtf16(c.in))), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
}
