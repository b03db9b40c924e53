// Our reader of servers' pages for the text view: what it keeps of a page, and the limits it keeps
// on any page, hostile ones included.
#include "net/SimplePage.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// The page as one line per block: its kind, then its text with links as [text](address) and line
// breaks as '|'.
QString Shown(const net::SimplePage &page)
{
    QStringList lines;
    for (const net::SimplePageBlock &block : page.blocks) {
        QString line;
        switch (block.kind) {
        case net::SimplePageBlock::Paragraph:
            line = QStringLiteral("p:");
            break;
        case net::SimplePageBlock::Heading:
            line = QStringLiteral("h%1:").arg(block.headingLevel);
            break;
        case net::SimplePageBlock::ListItem:
            line = QStringLiteral("li:");
            break;
        case net::SimplePageBlock::Preformatted:
            line = QStringLiteral("pre:");
            break;
        }
        for (const net::SimplePageRun &run : block.runs) {
            QString text = run.text;
            text.replace(QChar(net::kSimplePageLineBreak), QLatin1Char('|'));
            line += run.href.isEmpty() ? text : QStringLiteral("[%1](%2)").arg(text, run.href);
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TEST(SimplePage, KeepsHeadingsParagraphsLinksAndLineBreaks)
{
    struct Case
    {
        QString html;
        QString shown;
    } cases[] = {
        {QStringLiteral("<html><head><title> 404\n Not  Found </title><style>h1{}</style><script>x()</script>"
                        "</head><body><h1>404 Not Found</h1><hr><center>nginx</center></body></html>"),
         QStringLiteral("h1:404 Not Found\np:nginx")},
        {QStringLiteral("  The   book\n\tmoved <b>to</b> <A HREF='/new?a=1&amp;b=2' target=_blank>here</a>."),
         QStringLiteral("p:The book moved to [here](/new?a=1&b=2).")},
        {QStringLiteral("a<br>b<br/><br><br><br>c<br></p>"), QStringLiteral("p:a|b||c")},
        {QStringLiteral("<ul><li>one<li> two </li></ul><ol><li></li></ol>after"),
         QString::fromUtf16(u"li:\u2022 one\nli:\u2022 two\np:after")},
        {QStringLiteral("<pre>\nx  y\n\tz</pre>"), QStringLiteral("pre:x  y|\tz")},
        {QStringLiteral("<table><tr><th>a</th><td>b<tr><td>c</table>"), QStringLiteral("p:a b\np:c")},
        {QStringLiteral("&lt;&#x41;&#66;&copy&unknown; &#0; &#x110000; &#55296; &#x1F600;"),
         QString::fromUtf16(u"p:<AB\u00A9&unknown; \uFFFD \uFFFD \uFFFD \U0001F600")},
        {QStringLiteral("1 < 2 <3 a<!-- <p> -->b<!doctype x><?php ?>c</ x>d"),
         QStringLiteral("p:1 < 2 <3 abcd")},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(1) + QStringLiteral("c") + QChar(0x85) +
             QStringLiteral("d") + QChar(0x7f),
         QStringLiteral("p:abcd")},
        {QStringLiteral("<p>kept <a href=\"/x\">link"), QStringLiteral("p:kept [link](/x)")},
        {QStringLiteral("<a href=x>one</a><a>plain</a><a href=' '>two</a>"),
         QStringLiteral("p:[one](x)plaintwo")},
        {QStringLiteral("a<img src=\"/etc/passwd\" alt=x>b<iframe src=y>text</iframe>c<script>d"),
         QStringLiteral("p:abc")},
        {QStringLiteral("cut <b class=\"x>y"), QStringLiteral("p:cut")},
        // Characters a text document reads as its own structure: a frame's start and end (each a
        // block break), an object.
        {QString::fromUtf16(u"a\uFDD0b\uFDD1c\uFFFCd&#xFDD0;&#xFDEF;&#xFFFF;e<pre>f\uFDD0\u2029g</pre>"),
         QString::fromUtf16(u"p:abcde\npre:f|g")},
    };
    for (const Case &c : cases) {
        const net::SimplePage page = net::SimplifyPage(c.html);
        EXPECT_EQ(Shown(page), c.shown) << c.html.toStdString();
        EXPECT_EQ(net::SimplePageLimitBroken(page), QString()) << c.html.toStdString();
        EXPECT_FALSE(page.truncated);
    }
    EXPECT_EQ(net::SimplifyPage(QStringLiteral("<title>a &amp; b</title><title>second</title>")).title,
              QStringLiteral("a & b"));
}

TEST(SimplePage, AnyPageKeepsTheLimits)
{
    const QString mib(1 << 20, QLatin1Char('a'));
    struct Case
    {
        const char *name;
        QString html;
        bool truncated;
    } cases[] = {
        {"one line of 1 MiB", mib, false},
        {"over 1 MiB in a heading and a link",
         QStringLiteral("<h2><a href=/x>") + mib + QStringLiteral(" more"), true},
        {"3,000 nested tables", QStringLiteral("<table><tr><td>").repeated(3000) + QStringLiteral("x"),
         false},
        {"100,000 nested list items", QStringLiteral("<ul><li>item ").repeated(100000), true},
        {"200,000 <br>", QStringLiteral("a<br>").repeated(200000), true},
        {"20,000 <br>", QStringLiteral("a<br>").repeated(20000), false},
        {"a <pre> of 300,000 lines", QStringLiteral("<pre>") + QStringLiteral("x\n").repeated(300000), true},
        {"1 MiB of tabs in <pre>", QStringLiteral("<pre>") + QString(1 << 20, QLatin1Char('\t')), true},
        {"1 MiB of frame marks", QString(1 << 20, QChar(0xFDD0)) + QStringLiteral("x"), false},
        {"300,000 unclosed <b>", QStringLiteral("<b>x").repeated(300000), false},
        {"NUL bytes", QString(1 << 20, QChar(0)), false},
        {"1 MiB of spaces in <pre>",
         QStringLiteral("<pre>") + QString(1 << 20, QLatin1Char(' ')) + QStringLiteral("x"), false},
        {"a long address", QStringLiteral("<a href=\"") + mib + QStringLiteral("\">text</a>"), false},
        {"a long title", QStringLiteral("<title>") + mib, false},
    };
    for (const Case &c : cases) {
        const net::SimplePage page = net::SimplifyPage(c.html);
        EXPECT_EQ(net::SimplePageLimitBroken(page), QString()) << c.name;
        EXPECT_EQ(page.truncated, c.truncated) << c.name;
    }
    // The long line is shown whole, in blocks of the largest length.
    const net::SimplePage line = net::SimplifyPage(mib);
    ASSERT_EQ(line.blocks.size(),
              size_t((mib.size() + net::kSimplePageMaxBlockChars - 1) / net::kSimplePageMaxBlockChars));
    QString joined;
    for (const auto &block : line.blocks)
        joined += block.runs.at(0).text;
    EXPECT_EQ(joined, mib);
    // A link too long to be one keeps its text.
    EXPECT_EQ(Shown(net::SimplifyPage(QStringLiteral("<a href=\"") + mib + QStringLiteral("\">text</a>"))),
              QStringLiteral("p:text"));
}
