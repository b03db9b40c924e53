/*
 * Checks how TsuURL splits an address into parts and builds it again, how it trims web prefixes
 * from the host and path, how form text is percent-encoded and how name=value lines are joined
 * into query parameters. Each case is a row of input and expected strings.
 */
#include "foundation/suURLUnit.h"
#include "foundation/suFormEncodeUnit.h"

#include <gtest/gtest.h>

namespace {

// One row: the address, then the expected value of each part, with an empty string where there is
// none.
struct UrlParts
{
    const char *url;
    const char *protocol, *user, *password, *host, *port, *path, *document, *params, *bookmark;
};

TEST(TsuURL, SplitsAddressesIntoParts)
{
    const UrlParts cases[] = {
        {"ftp://u:p@h:21/a/b/c.txt?x=1#f", "ftp", "u", "p", "h", "21", "/a/b/", "c.txt", "?x=1#f", ""},
        {"site/dir/page.html#top", "http", "", "", "site", "", "/dir/", "page.html", "", "top"},
        {"http://h/a/b?next=/c/d", "http", "", "", "h", "", "/a/", "b", "?next=/c/d", ""},
        // The host part ends at the first "/" only, so a query right after the host stays in it.
        {"http://h?x=1", "http", "", "", "h?x=1", "", "/", "", "", ""},
        // Without "?", the query starts at the first "=".
        {"http://h/d/a=b/c", "http", "", "", "h", "", "/d/", "a", "=b/c", ""},
        // A password without a user name is dropped; "\" counts as "/".
        {"http://:pw@h\\x\\y", "http", "", "", "h", "", "/x/", "y", "", ""},
        {"", "http", "", "", "", "", "/", "", "", ""},
        // "://" at position 11 (counted from 1) is not a scheme.
        {"abcdefghij://x/y", "http", "", "", "abcdefghij", "", "//x/", "y", "", ""},
        {"abcdefghi://x/y", "abcdefghi", "", "", "x", "", "/", "y", "", ""},
    };
    for (const UrlParts &c : cases) {
        // The object starts filled from another address, so any part SetURI fails to reset shows
        // up.
        TsuURL u{QStringLiteral("stale://x:y@z:1/p/q?r#s")};
        u.SetURI(QString::fromUtf8(c.url));
        // The stored address keeps the input, with each "\" turned into "/".
        EXPECT_EQ(u.URI, QString::fromUtf8(c.url).replace(QLatin1Char('\\'), QLatin1Char('/'))) << c.url;
        EXPECT_EQ(u.Protocol, c.protocol) << c.url;
        EXPECT_EQ(u.UserName, c.user) << c.url;
        EXPECT_EQ(u.Password, c.password) << c.url;
        EXPECT_EQ(u.Host, c.host) << c.url;
        EXPECT_EQ(u.Port, c.port) << c.url;
        EXPECT_EQ(u.Path, c.path) << c.url;
        EXPECT_EQ(u.Document, c.document) << c.url;
        EXPECT_EQ(u.Params, c.params) << c.url;
        EXPECT_EQ(u.Bookmark, c.bookmark) << c.url;
    }
}

TEST(TsuURL, RebuildsAddresses)
{
    const struct
    {
        const char *url, *plain, *full;
    } cases[] = {
        {"ftp://u:p@h:21/a/b/c.txt?x=1#f", "ftp://h:21/a/b/c.txt?x=1#f", "ftp://u:p@h:21/a/b/c.txt?x=1#f"},
        {"http://h/a/b?next=/c/d", "http://h/a/b?next=/c/d", "http://h/a/b?next=/c/d"},
        {"site/dir/page.html#top", "http://site/dir/page.html", "http://site/dir/page.html#top"},
        {"http://u@h/", "http://h/", "http://u@h/"},
        {"http://h?x=1", "http://h?x=1/", "http://h?x=1/"},
    };
    for (const auto &c : cases) {
        TsuURL u{QString::fromUtf8(c.url)};
        // GetURI leaves out the login and the bookmark; with both options set, GetFullURI puts
        // them back.
        EXPECT_EQ(u.GetURI(), c.plain) << c.url;
        EXPECT_EQ(u.GetFullURI({TsuURLOptFields::ofShowLoginPassword, TsuURLOptFields::ofShowBookmark}),
                  c.full)
            << c.url;
    }
    // Empty parts are filled in, and the object keeps them.
    TsuURL empty;
    EXPECT_EQ(empty.GetURI(), "http://none");
    EXPECT_EQ(empty.Protocol, "http");
    EXPECT_EQ(empty.Host, "none");
}

TEST(TsuURL, HostAndPathDropWebPrefixes)
{
    const struct
    {
        const char *url, *hostAndPath, *levelOne, *levelTwo;
    } cases[] = {
        {"http://WWW.Site/x/y/", "Site/x/y", "Site/x", "Site/x/y"},
        {"http://wap.site/x/", "site/x", "site/x", "site/x"},
        {"http://www7.site/a/b/c/d", "site/a/b/c", "site/a", "site/a/b"},
        {"http://www10.site/a", "www10.site", "www10.site", "www10.site"},
        {"http://www0.site/", "www0.site", "www0.site", "www0.site"},
        {"http://www.", "", "", ""},
    };
    for (const auto &c : cases) {
        const TsuURL u{QString::fromUtf8(c.url)};
        EXPECT_EQ(u.GetHostAndPath(), c.hostAndPath) << c.url;
        EXPECT_EQ(u.GetHostPath(-1), c.hostAndPath) << c.url;
        // GetHostPath(n) keeps the host and the first n path folders; -1 keeps them all.
        EXPECT_EQ(u.GetHostPath(1), c.levelOne) << c.url;
        EXPECT_EQ(u.GetHostPath(2), c.levelTwo) << c.url;
    }
    EXPECT_EQ(TsuURL(QStringLiteral("http://h/a/b/")).GetHostPath(0), "h");
}

// Letters and "*-.@_" are kept and a space becomes "+"; digits, "~", other signs and each UTF-8
// byte of other characters become "%" with two lowercase hex digits.
TEST(UrlEncodeForm, KeepsOnlyTheFormCharacters)
{
    const struct
    {
        const char *text, *encoded;
    } cases[] = {
        {"a b-1", "a+b-%31"},
        {"\xD0\xB1", "%d0%b1"},
        {"~", "%7e"},
        {"AZaz*-.@_", "AZaz*-.@_"},
        {"0/9=&+%", "%30%2f%39%3d%26%2b%25"},
        {"\xF0\x9F\x98\x80", "%f0%9f%98%80"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UrlEncodeForm(QString::fromUtf8(c.text)), c.encoded) << c.text;
    // Encoding stops at the first zero byte.
    EXPECT_EQ(UrlEncodeForm(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")), "ab");
}

// Each line is split at its first "=", and only the value is encoded; a line without "=" gives
// "=". The pairs are joined with "&", and a null list gives an empty result.
TEST(StringsToUrlParams, JoinsEncodedLines)
{
    const struct
    {
        NameValueList lines;
        QByteArray params;
    } cases[] = {
        {{}, ""},
        {{"hash=ab12", "os=mac os"}, "hash=ab%31%32&os=mac+os"},
        {{"a=b=c"}, "a=b%3dc"},
        {{"noseparator", "x=1"}, "=&x=%31"},
        {{"=", "k="}, "=&k="},
        {{"n=\xD0\xB4"}, "n=%d0%b4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StringsToUrlParams(&c.lines), c.params)
            << c.lines.Lines().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(StringsToUrlParams(nullptr), "");
}

} // namespace
