#pragma once
// A server's HTML page reduced to what a plain text view can show safely: a flat list of blocks
// (paragraphs, headings, list items, preformatted text) made of text runs, some of them links.
// Nothing nests, every block and the whole page are bounded in length and count, and nothing names
// a resource to load (pictures, styles and scripts are dropped). The bounds hold for what a text
// document lays out from the page: its text holds no character that a document turns into a block
// break or an object, and the lines are counted as the document makes them (each block's first
// line, every line break, the wrap of a long line), so that no page makes the view lay out more
// than a few tens of thousands of lines, and no cluster (what the layout shapes and breaks as one,
// at a cost that grows with the square of its length) is longer than a few dozen characters. The
// reading is one linear pass without recursion, so a page of any shape (thousands of nested tables,
// unclosed tags, one endless line, NUL bytes) costs time in proportion to its length. QtCore only.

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

// The limits every SimplePage keeps. The view adds a block of one line when the page is
// truncated; the limits on blocks and lines leave room for it.
inline constexpr int kSimplePageMaxChars = 1 << 20; // characters of all runs together
inline constexpr int kSimplePageMaxBlocks = 10000;  // blocks
inline constexpr int kSimplePageMaxLines = 50000;   // lines of all blocks, as SimplePageBlockLines counts
inline constexpr int kSimplePageMaxBlockChars =
    2000; // characters of one block (a longer one goes on in the next)
inline constexpr int kSimplePageMaxTitleChars = 512;
inline constexpr int kSimplePageMaxHrefChars = 4096; // a longer address leaves its text without a link
inline constexpr int kSimplePageMaxLineBreaks = 2;   // line breaks in a row

// The wrap of a long line, for counting lines: a line of the view holds about this many average
// characters; a tab takes the room of kSimplePageTabChars of them, a wide (East Asian) character
// or one beyond the basic plane that of two.
inline constexpr int kSimplePageLineChars = 80;
inline constexpr int kSimplePageTabChars = 10;

// A cluster: a grapheme by Qt's rules (a base and its marks, a run of Hangul jamo, pictographs
// joined by zero-width joiners, a prepended sign and what follows it) together with any mark after
// it, which the shaper joins to what precedes it whatever those rules say. Like the stream-safe text
// format's bound of 30 marks in a row, a cluster keeps its first character and at most 30 more.
inline constexpr int kSimplePageMaxClusterChars = 31; // code points

// The line break inside a block.
inline constexpr char16_t kSimplePageLineBreak = u'\u2028';

// Reads an HTML text. Whitespace is collapsed as a browser does (kept in <pre>); entities are
// decoded; control characters (NUL among them), the characters a text document reserves for its
// own structure (U+FDD0 to U+FDEF, U+FFFC, U+FFFE, U+FFFF) are dropped; paragraph separators count
// as whitespace; a lone surrogate becomes U+FFFD; the first <title> is the title; text inside
// <script>, <style>, <head> and similar is dropped. Headings, paragraphs and other block elements,
// list items (with a bullet), table rows and <br> give the page's breaks; <a href> gives links. A
// cluster that would grow beyond kSimplePageMaxClusterChars loses its further marks (past 30 they
// show nothing readable), and any other character that would join it (a jamo, a joined pictograph,
// what follows a prepended sign) starts a new cluster after a zero-width space, so that nothing
// visible is lost. A page beyond a limit is cut there and marked truncated. Never throws.
SimplePage SimplifyPage(const QString &html);

// The lines a block makes in a text view: its first, one more for each line break and one more
// each time a line reaches kSimplePageLineChars.
int SimplePageBlockLines(const SimplePageBlock &block);

// The length of the longest cluster of a text (a block's, as a document holds it), in code points.
int SimplePageLongestCluster(QStringView text);

// Which of the limits above `page` breaks (empty when it keeps them all): lengths and counts (the
// truncation mark's block and line included), no empty block or run, no control or reserved
// character but a tab (in preformatted text), no more line breaks in a row than allowed, heading
// levels 1 to 6 on headings alone, no cluster longer than allowed.
QString SimplePageLimitBroken(const SimplePage &page);

} // namespace net
