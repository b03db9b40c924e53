#pragma once
// A server's HTML page reduced to what a plain text view can show safely: a flat list of blocks
// (paragraphs, headings, list items, preformatted text) made of text runs, some of them links.
// Nothing nests, every block and the whole page are bounded in length and count, and nothing names
// a resource to load (pictures, styles and scripts are dropped). The reading is one linear pass
// without recursion, so a page of any shape (thousands of nested tables, unclosed tags, one endless
// line, NUL bytes) costs time in proportion to its length. QtCore only.

#include <QString>

#include <vector>

namespace net {

struct SimplePageRun
{
    QString text;
    QString href; // empty: plain text; otherwise the link's address as the page wrote it
};

struct SimplePageBlock
{
    enum Kind { Paragraph, Heading, ListItem, Preformatted };
    Kind kind = Paragraph;
    int headingLevel = 0; // 1 to 6 for a heading, else 0
    // Never empty; no run has empty text. Line breaks inside a block are U+2028.
    std::vector<SimplePageRun> runs;
};

struct SimplePage
{
    QString title;
    std::vector<SimplePageBlock> blocks;
    bool truncated = false; // the page went on beyond the limits below
};

// The limits every SimplePage keeps.
inline constexpr int kSimplePageMaxChars = 1 << 20; // characters of all runs together
inline constexpr int kSimplePageMaxBlocks = 20000;  // blocks
inline constexpr int kSimplePageMaxBlockChars =
    2000; // characters of one block (a longer one goes on in the next)
inline constexpr int kSimplePageMaxTitleChars = 512;
inline constexpr int kSimplePageMaxHrefChars = 4096; // a longer address leaves its text without a link
inline constexpr int kSimplePageMaxLineBreaks = 2;   // line breaks in a row

// The line break inside a block.
inline constexpr char16_t kSimplePageLineBreak = u'\u2028';

// Reads an HTML text. Whitespace is collapsed as a browser does (kept in <pre>); entities are
// decoded; control characters (NUL among them) are dropped; the first <title> is the title; text
// inside <script>, <style>, <head> and similar is dropped. Headings, paragraphs and other block
// elements, list items (with a bullet), table rows and <br> give the page's breaks; <a href> gives
// links. Never throws.
SimplePage SimplifyPage(const QString &html);

// Which of the limits above `page` breaks (empty when it keeps them all): lengths and counts, no
// empty block or run, no control character but a tab (in preformatted text), no more line breaks
// in a row than allowed, heading levels 1 to 6 on headings alone.
QString SimplePageLimitBroken(const SimplePage &page);

} // namespace net
