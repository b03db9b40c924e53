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
        // Each block kind gets its own prefix, and a heading also shows its level, e.g. "h1:".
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
            // kSimplePageLineBreak marks a line break inside a run; showing it as '|' keeps each
            // block on one line of the result.
            text.replace(QChar(net::kSimplePageLineBreak), QLatin1Char('|'));
            // A run with an empty href is plain text, so a link whose address was dropped shows as
            // plain text.
            line += run.href.isEmpty() ? text : QStringLiteral("[%1](%2)").arg(text, run.href);
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Whitespace outside pre collapses to one blank, head, style and script leave nothing, and a table
// row becomes a paragraph of its cells joined by blanks. Breaks are kept to two in a row and a
// trailing one is dropped, so "a<br>b<br/><br><br><br>c<br>" gives "a|b||c". List items get a
// bullet, and an empty item is dropped. A pre loses its first newline but keeps tabs.
TEST(SimplePage, KeepsHeadingsParagraphsLinksAndLineBreaks)
{
    // In the cases, a numeric entity that is zero, a surrogate or above U+10FFFF becomes U+FFFD,
    // "&copy" without a semicolon is still decoded and an unknown entity stays as written.
    // Comments, doctypes and processing instructions vanish, while a '<' not followed by a tag
    // stays as text. Control characters are dropped, and images and iframes leave nothing. An
    // unclosed link still keeps its address, and a tag cut off inside a quoted value ends the
    // text.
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
        // Besides its shown form, each result must keep every limit and report nothing dropped.
        EXPECT_EQ(Shown(page), c.shown) << c.html.toStdString();
        EXPECT_EQ(net::SimplePageLimitBroken(page), QString()) << c.html.toStdString();
        EXPECT_FALSE(page.truncated);
    }
    // Of two titles the first is kept, with entities decoded; the title is not a block, so no
    // Shown result above includes it.
    EXPECT_EQ(net::SimplifyPage(QStringLiteral("<title>a &amp; b</title><title>second</title>")).title,
              QStringLiteral("a & b"));
}

// Any page, however large or deep, must come out within the limits SimplePageLimitBroken checks.
// truncated tells whether content was dropped to stay within them: e.g. 200,000 breaks or 300,000
// pre lines are cut, while 20,000 breaks, 3,000 nested tables or 300,000 unclosed <b> are kept
// whole.
TEST(SimplePage, AnyPageKeepsTheLimits)
{
    // One mebibyte of a single letter, with no blank to break a line at.
    const QString mib(1 << 20, QLatin1Char('a'));
    struct Case
    {
        const char *name;
        QString html;
        // Whether SimplifyPage must report having dropped content for this page.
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
        // Blocks of the largest length, each one cluster, as 1 MiB in windows-1258 (byte 0xEC is
        // U+0301) or in UTF-8.
        {"one base and 1,999 acute accents a block",
         (QStringLiteral("a") + QString(1999, QChar(0x0301))).repeated(524), false},
        {"one base and 1,999 Greek accents a block",
         (QStringLiteral("a") + QString(1999, QChar(0x0344))).repeated(262), false},
        {"one Sinhala letter and 1,999 vowel signs a block",
         (QChar(0x0D9A) + QString(1999, QChar(0x0DDD))).repeated(174), false},
        {"one Khmer letter and 1,999 vowel signs a block",
         (QChar(0x1780) + QString(1999, QChar(0x17BF))).repeated(174), false},
        {"1 MiB of acute accents", QString(1 << 20, QChar(0x0301)), false},
        {"leading Hangul jamo", QString((1 << 20) / 3, QChar(0x1100)), false},
        {"pictographs joined", QString::fromUtf16(u"\U0001F600\u200D").repeated((1 << 20) / 7), false},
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

// A cluster is what the layout shapes and breaks as one; its cost grows with the square of its
// length. The reader keeps a cluster to a base and 30 more characters: further marks are dropped,
// and any other character that would join it starts a new cluster after a zero-width space.
TEST(SimplePage, LongClustersAreCutAndKeepWhatIsVisible)
{
    const auto times = [](const QString &piece, int count) { return piece.repeated(count); };
    // Builds a one-code-point string, so a character above U+FFFF comes out as a surrogate pair.
    const auto point = [](char32_t c) { return QString::fromUcs4(&c, 1); };
    const QString acute = point(0x0301), zwsp = point(0x200B), jamo = point(0x1100);
    const QString arabicNumberSign = point(0x0600); // a prepended sign
    const QString grinning = point(0x1F600), zwj = point(0x200D);
    struct Case
    {
        const char *name;
        QString html;
        QString kept; // the block's text
    } cases[] = {
        {"combining marks", QStringLiteral("a") + times(acute, 40) + QStringLiteral("b"),
         QStringLiteral("a") + times(acute, 30) + QStringLiteral("b")},
        {"spacing marks of Sinhala", point(0x0D9A) + times(point(0x0DDD), 40),
         point(0x0D9A) + times(point(0x0DDD), 30)},
        {"marks beyond the basic plane", QStringLiteral("a") + times(point(0x1D167), 40),
         QStringLiteral("a") + times(point(0x1D167), 30)},
        {"variation selectors", QStringLiteral("a") + times(point(0xFE0F), 40),
         QStringLiteral("a") + times(point(0xFE0F), 30)},
        {"marks with no base", times(acute, 40), times(acute, 31)},
        {"marks after a tab", QStringLiteral("<pre>\t") + times(acute, 40),
         QStringLiteral("\t") + times(acute, 30)},
        {"marks as entities", QStringLiteral("a") + times(QStringLiteral("&#x301;"), 40),
         QStringLiteral("a") + times(acute, 30)},
        {"leading jamo, which join each other", times(jamo, 40), times(jamo, 31) + zwsp + times(jamo, 9)},
        {"prepended signs", times(arabicNumberSign, 40) + QStringLiteral("12"),
         times(arabicNumberSign, 31) + zwsp + times(arabicNumberSign, 9) + QStringLiteral("12")},
        {"pictographs joined", times(grinning + zwj, 20),
         times(grinning + zwj, 15) + grinning + zwsp + zwj + times(grinning + zwj, 4)},
        // Kept whole: what real text holds.
        {"a base and 30 marks", QStringLiteral("a") + times(acute, 30),
         QStringLiteral("a") + times(acute, 30)},
        {"Vietnamese, Devanagari, Thai and Hangul",
         QString::fromUtf16(u"Vi\u1EC7t \u0915\u094D\u0937\u093F \u0E01\u0E33 \uD55C\u1112\u1161\u11AB"),
         QString::fromUtf16(u"Vi\u1EC7t \u0915\u094D\u0937\u093F \u0E01\u0E33 \uD55C\u1112\u1161\u11AB")},
        {"a family and flags",
         QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466") +
             times(QString::fromUtf16(u"\U0001F1F7\U0001F1FA"), 40),
         QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466") +
             times(QString::fromUtf16(u"\U0001F1F7\U0001F1FA"), 40)},
        {"a lone surrogate", QStringLiteral("a") + QChar(0xD834) + QStringLiteral("<b>") + QChar(0xDD67),
         QStringLiteral("a\uFFFD\uFFFD")},
    };
    // In the last case a high surrogate separated from its low one by a tag is not joined back;
    // each half becomes U+FFFD.
    for (const Case &c : cases) {
        const net::SimplePage page = net::SimplifyPage(c.html);
        ASSERT_EQ(page.blocks.size(), 1u) << c.name;
        QString text;
        for (const net::SimplePageRun &run : page.blocks[0].runs)
            text += run.text;
        EXPECT_EQ(text, c.kept) << c.name;
        EXPECT_EQ(net::SimplePageLimitBroken(page), QString()) << c.name;
    }
    // A break where the block has no room for the zero-width space goes on in a new block instead.
    const net::SimplePage full = net::SimplifyPage(QString(1968, QLatin1Char('x')) + times(jamo, 40));
    ASSERT_EQ(full.blocks.size(), 2u);
    EXPECT_EQ(full.blocks[0].runs.at(0).text, QString(1968, QLatin1Char('x')) + times(jamo, 31));
    EXPECT_EQ(full.blocks[1].runs.at(0).text, times(jamo, 9));
    EXPECT_EQ(net::SimplePageLimitBroken(full), QString());
    // A cluster goes on across a link's start and end, as the document's block holds them together.
    const net::SimplePage linked = net::SimplifyPage(QStringLiteral("a") + times(acute, 20) +
                                                     QStringLiteral("<a href=/x>") + times(acute, 20));
    ASSERT_EQ(linked.blocks.size(), 1u);
    ASSERT_EQ(linked.blocks[0].runs.size(), 2u);
    EXPECT_EQ(linked.blocks[0].runs[1].text, times(acute, 10));
}
