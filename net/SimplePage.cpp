#include "net/SimplePage.h"

#include <QStringView>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <string_view>

namespace net {
namespace {

constexpr char16_t kBullet[] = u"\u2022 ";
constexpr int kMaxNameChars = 16;

bool IsHtmlSpace(char32_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Characters that never reach the view: C0 and C1 controls (whitespace is handled before), and
// those a text document gives a meaning of its own: U+FDD0 and U+FDD1 start and end a frame (each
// makes a block break), U+FFFC stands for an object; the rest of their non-character range with
// them.
bool IsDropped(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || c == 0xFFFC ||
           c == 0xFFFE || c == 0xFFFF;
}

// The room a character takes on a line, in average characters (see kSimplePageLineChars).
int CharWidth(char16_t c)
{
    if (c == u'\t')
        return kSimplePageTabChars;
    if (QChar::isLowSurrogate(c))
        return 0; // its pair counted it
    if (c < 0x1100)
        return 1;
    const bool wide = c <= 0x115F || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
                      QChar::isHighSurrogate(c);
    return wide ? 2 : 1;
}

// Counts the lines of a block character by character: `width` is the room taken on the current
// line; returns how many lines `c` starts (0 or 1).
int LineStep(char16_t c, int &width)
{
    if (c == kSimplePageLineBreak) {
        width = 0;
        return 1;
    }
    const int w = CharWidth(c);
    if (width > 0 && width + w > kSimplePageLineChars) {
        width = w;
        return 1;
    }
    width += w;
    return 0;
}

// --- clusters (see kSimplePageMaxClusterChars)

constexpr char16_t kZeroWidthSpace = 0x200B;

char32_t CodePointAt(QStringView text, qsizetype at)
{
    const char16_t c = text[at].unicode();
    if (QChar::isHighSurrogate(c) && at + 1 < text.size() && QChar::isLowSurrogate(text[at + 1].unicode()))
        return QChar::surrogateToUcs4(c, text[at + 1].unicode());
    return c;
}

// Qt's grapheme boundaries in a text of up to a block's length, without allocating for a short one.
class Graphemes
{
public:
    explicit Graphemes(QStringView text)
        : m_finder(QTextBoundaryFinder::Grapheme, text, m_buffer, sizeof m_buffer), m_text(text)
    {
    }
    Graphemes(const Graphemes &) = delete;
    Graphemes &operator=(const Graphemes &) = delete;

    // Whether a cluster starts at `at` (a code point's start): a grapheme does, and the code point
    // there is no mark.
    bool StartsCluster(qsizetype at)
    {
        if (at == 0)
            return true;
        m_finder.setPosition(at);
        return m_finder.isAtBoundary() && !QChar::isMark(CodePointAt(m_text, at));
    }

private:
    unsigned char m_buffer[256];
    QTextBoundaryFinder m_finder;
    QStringView m_text;
};

// The cluster a block's text ends in, as the text grows. It holds the text since a point where a
// cluster surely starts (the block's start, or where a character was seen to start one), so Qt's
// rules read over it alone give the boundaries they give over the whole block. Most characters are
// taken without reading the rules: before the text since that point reaches the bound, and for a
// mark, which never starts a cluster. So the reading costs a few steps a character.
class ClusterTail
{
public:
    enum Fate {
        Keep,  // the character goes on the text
        Drop,  // a mark that would make the last cluster too long
        Break, // a character that would join the last cluster, too long already: a zero-width
               // space before it makes it start a new one
    };

    // A new block, its text empty or the bullet of a list item.
    void Restart(bool bullet)
    {
        m_size = 0;
        m_chars = 0;
        if (bullet)
            Append(u' ');
        m_exact = true;
    }

    // What becomes of `c` at the text's end; unless dropped, it is taken as the text's last
    // character (after the zero-width space for a break).
    Fate Take(char32_t c)
    {
        const bool mark = QChar::isMark(c);
        if (m_size == 0 || (!mark && SurelyStarts(c)))
            return Start(c, Keep);
        if (m_chars >= kSimplePageMaxClusterChars && !m_exact)
            KeepLastCluster();
        if (m_chars < kSimplePageMaxClusterChars) {
            Append(c);
            m_exact = m_exact && mark; // a mark never starts a cluster
            return Keep;
        }
        if (mark)
            return Drop;
        // Whether `c` starts a cluster of its own after the full one.
        const qsizetype at = m_size;
        Append(c);
        const bool starts = Graphemes(Text()).StartsCluster(at);
        return Start(c, starts ? Keep : Break);
    }

private:
    // A control (a tab, a line break) starts a cluster after anything; a character below the
    // combining marks does so after another such character.
    bool SurelyStarts(char32_t c) const
    {
        return c == u'\t' || c == kSimplePageLineBreak || (c < 0x300 && m_units[m_size - 1] < 0x300);
    }

    Fate Start(char32_t c, Fate fate)
    {
        m_size = 0;
        m_chars = 0;
        Append(c);
        m_exact = true;
        return fate;
    }

    void Append(char32_t c)
    {
        if (QChar::requiresSurrogates(c)) {
            m_units[m_size++] = QChar::highSurrogate(c);
            m_units[m_size++] = QChar::lowSurrogate(c);
        } else {
            m_units[m_size++] = char16_t(c);
        }
        ++m_chars;
    }

    QStringView Text() const { return QStringView(m_units, m_size); }

    // Leaves the last cluster alone in the text.
    void KeepLastCluster()
    {
        Graphemes graphemes(Text());
        int start = m_size;
        do {
            --start;
            if (QChar::isLowSurrogate(m_units[start]) && start > 0 &&
                QChar::isHighSurrogate(m_units[start - 1]))
                --start;
        } while (!graphemes.StartsCluster(start));
        std::copy(m_units + start, m_units + m_size, m_units);
        m_size -= start;
        m_chars = 0;
        for (int i = 0; i < m_size; ++i)
            m_chars += QChar::isLowSurrogate(m_units[i]) ? 0 : 1;
        m_exact = true;
    }

    // The text holds at most one character beyond the bound, each of two code units at most.
    char16_t m_units[2 * (kSimplePageMaxClusterChars + 1)];
    int m_size = 0;      // code units in m_units
    int m_chars = 0;     // code points in m_units
    bool m_exact = true; // the text is the last cluster, none starts within it
};

bool IsAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsAsciiAlnum(char16_t c)
{
    return IsAsciiLetter(c) || (c >= u'0' && c <= u'9');
}

char16_t LowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

struct NamedEntity
{
    std::u16string_view name;
    char16_t value;
};

// The named entities servers' pages use; others stay as written.
constexpr NamedEntity kEntities[] = {
    {u"amp", u'&'},     {u"lt", u'<'},      {u"gt", u'>'},      {u"quot", u'"'},     {u"apos", u'\''},
    {u"nbsp", 0xA0},    {u"copy", 0xA9},    {u"reg", 0xAE},     {u"trade", 0x2122},  {u"laquo", 0xAB},
    {u"raquo", 0xBB},   {u"mdash", 0x2014}, {u"ndash", 0x2013}, {u"hellip", 0x2026}, {u"bull", 0x2022},
    {u"middot", 0xB7},  {u"lsquo", 0x2018}, {u"rsquo", 0x2019}, {u"ldquo", 0x201C},  {u"rdquo", 0x201D},
    {u"bdquo", 0x201E}, {u"sect", 0xA7},    {u"deg", 0xB0},     {u"times", 0xD7},    {u"euro", 0x20AC},
    {u"shy", 0xAD},     {u"para", 0xB6},    {u"plusmn", 0xB1},
};

// Decodes the entity at html[at] == '&' into `out` (one or two code units); returns the position
// after it, or at + 1 with out = "&" when it is none.
qsizetype DecodeEntity(QStringView html, qsizetype at, char16_t out[2], int &outCount)
{
    const qsizetype n = html.size();
    qsizetype i = at + 1;
    outCount = 1;
    out[0] = u'&';
    if (i < n && html[i] == u'#') {
        ++i;
        const bool hex = i < n && (html[i] == u'x' || html[i] == u'X');
        if (hex)
            ++i;
        const qsizetype digitsFrom = i;
        char32_t value = 0;
        bool tooLarge = false;
        while (i < n) {
            const char16_t c = html[i].unicode();
            int digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (hex && c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (hex && c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                break;
            if (value > 0x10FFFF)
                tooLarge = true;
            else
                value = value * (hex ? 16 : 10) + char32_t(digit);
            ++i;
        }
        if (i == digitsFrom)
            return at + 1;
        if (i < n && html[i] == u';')
            ++i;
        if (tooLarge || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            value = 0xFFFD;
        if (value >= 0x10000) {
            out[0] = QChar::highSurrogate(value);
            out[1] = QChar::lowSurrogate(value);
            outCount = 2;
        } else {
            out[0] = char16_t(value);
        }
        return i;
    }
    qsizetype end = i;
    while (end < n && end - i < 8 && IsAsciiAlnum(html[end].unicode()))
        ++end;
    const QStringView name = html.mid(i, end - i);
    for (const NamedEntity &e : kEntities) {
        if (name == QStringView(e.name.data(), qsizetype(e.name.size()))) {
            out[0] = e.value;
            return (end < n && html[end] == u';') ? end + 1 : end;
        }
    }
    return at + 1;
}

enum class Tag {
    Other,
    A,
    Br,
    Li,
    Heading,
    Pre,
    Cell,
    Block,
    Title,
    SkipContent, // its text is never shown: script, style and the like
};

struct TagInfo
{
    std::u16string_view name;
    Tag tag;
};

constexpr TagInfo kTags[] = {
    {u"a", Tag::A},
    {u"br", Tag::Br},
    {u"li", Tag::Li},
    {u"h1", Tag::Heading},
    {u"h2", Tag::Heading},
    {u"h3", Tag::Heading},
    {u"h4", Tag::Heading},
    {u"h5", Tag::Heading},
    {u"h6", Tag::Heading},
    {u"pre", Tag::Pre},
    {u"listing", Tag::Pre},
    {u"td", Tag::Cell},
    {u"th", Tag::Cell},
    {u"title", Tag::Title},
    {u"script", Tag::SkipContent},
    {u"style", Tag::SkipContent},
    {u"template", Tag::SkipContent},
    {u"iframe", Tag::SkipContent},
    {u"noembed", Tag::SkipContent},
    {u"noframes", Tag::SkipContent},
    {u"svg", Tag::SkipContent},
    {u"math", Tag::SkipContent},
    {u"head", Tag::Block},
    {u"address", Tag::Block},
    {u"article", Tag::Block},
    {u"aside", Tag::Block},
    {u"blockquote", Tag::Block},
    {u"body", Tag::Block},
    {u"caption", Tag::Block},
    {u"center", Tag::Block},
    {u"dd", Tag::Block},
    {u"details", Tag::Block},
    {u"dialog", Tag::Block},
    {u"dir", Tag::Block},
    {u"div", Tag::Block},
    {u"dl", Tag::Block},
    {u"dt", Tag::Block},
    {u"fieldset", Tag::Block},
    {u"figcaption", Tag::Block},
    {u"figure", Tag::Block},
    {u"footer", Tag::Block},
    {u"form", Tag::Block},
    {u"header", Tag::Block},
    {u"hgroup", Tag::Block},
    {u"hr", Tag::Block},
    {u"html", Tag::Block},
    {u"legend", Tag::Block},
    {u"main", Tag::Block},
    {u"menu", Tag::Block},
    {u"nav", Tag::Block},
    {u"ol", Tag::Block},
    {u"option", Tag::Block},
    {u"p", Tag::Block},
    {u"section", Tag::Block},
    {u"summary", Tag::Block},
    {u"table", Tag::Block},
    {u"tbody", Tag::Block},
    {u"tfoot", Tag::Block},
    {u"thead", Tag::Block},
    {u"tr", Tag::Block},
    {u"ul", Tag::Block},
};

class Reader
{
public:
    explicit Reader(QStringView html) : m_html(html) {}

    SimplePage Read()
    {
        const qsizetype n = m_html.size();
        qsizetype i = 0;
        while (i < n && !m_done) {
            const char16_t c = m_html[i].unicode();
            if (c == u'<') {
                i = ReadMarkup(i);
            } else if (c == u'&') {
                char16_t units[2];
                int count = 0;
                i = DecodeEntity(m_html, i, units, count);
                Text(count == 2 ? QChar::surrogateToUcs4(units[0], units[1]) : units[0]);
            } else if (QChar::isSurrogate(c)) {
                const char32_t point = CodePointAt(m_html, i);
                i += QChar::requiresSurrogates(point) ? 2 : 1;
                Text(QChar::requiresSurrogates(point) ? point : char32_t(0xFFFD));
            } else {
                Text(c);
                ++i;
            }
        }
        EndBlock();
        return std::move(m_page);
    }

private:
    // --- the blocks being written

    void Text(char32_t c)
    {
        if (IsHtmlSpace(c) || c == 0x2028 || c == 0x2029) {
            if (m_pre > 0) {
                if (c == u'\n' || c == 0x2028 || c == 0x2029)
                    LineBreak();
                else if (c != u'\r')
                    Put(c == u'\t' ? u'\t' : u' ');
            } else if (m_blockChars > 0 && !m_lastWasBreak) {
                m_pendingSpace = true;
            }
            return;
        }
        if (IsDropped(c))
            return;
        if (m_pendingSpace) {
            m_pendingSpace = false;
            Put(u' ');
        }
        Put(c);
    }

    void LineBreak()
    {
        if (m_breaksInRow >= kSimplePageMaxLineBreaks)
            return;
        m_pendingSpace = false;
        Put(kSimplePageLineBreak);
    }

    // Appends one character to the current block, starting one when there is none.
    void Put(char32_t c)
    {
        if (m_done)
            return;
        // A long block goes on in a new block of the same kind.
        const int units = QChar::requiresSurrogates(c) ? 2 : 1;
        if (m_blockChars + units > kSimplePageMaxBlockChars) {
            GoOnInNewBlock();
            if (c == u' ')
                return;
        }
        if (m_block.runs.empty())
            m_cluster.Restart(m_bulletPending);
        switch (m_cluster.Take(c)) {
        case ClusterTail::Keep:
            break;
        case ClusterTail::Drop:
            return;
        case ClusterTail::Break:
            if (m_blockChars + 1 + units > kSimplePageMaxBlockChars) {
                GoOnInNewBlock(); // which starts a cluster too
                m_cluster.Restart(false);
                m_cluster.Take(c);
            } else {
                PutUnits(kZeroWidthSpace);
            }
            break;
        }
        PutUnits(c);
    }

    void GoOnInNewBlock()
    {
        const bool item = m_block.kind == SimplePageBlock::ListItem;
        EndBlock();
        m_inItem = item;
    }

    // Appends the code units of `c` to the current block (which has room for them), starting one
    // when there is none, unless the page's limits stop it.
    void PutUnits(char32_t c)
    {
        if (m_done)
            return;
        const auto units = QChar::fromUcs4(c);
        int room = int(units.size());
        if (m_block.runs.empty() && m_bulletPending)
            room += 2;
        if (m_totalChars + room > kSimplePageMaxChars) {
            Stop();
            return;
        }
        // The lines this character adds, a new block's first among them. One block and one line
        // stay free for the view's mark of a truncated page.
        const bool newBlock = m_block.runs.empty();
        int width = newBlock ? 0 : m_lineWidth;
        int lines = newBlock ? 1 : 0;
        if (newBlock && m_bulletPending) {
            lines += LineStep(kBullet[0], width);
            lines += LineStep(kBullet[1], width);
        }
        for (char16_t unit : units)
            lines += LineStep(unit, width);
        if ((newBlock && m_page.blocks.size() + 1 >= size_t(kSimplePageMaxBlocks)) ||
            m_lines + lines + 1 > kSimplePageMaxLines) {
            Stop();
            return;
        }
        m_lines += lines;
        m_lineWidth = width;
        if (newBlock) {
            StartBlock();
            if (m_bulletPending) {
                m_bulletPending = false;
                Append(kBullet[0]);
                Append(kBullet[1]);
            }
        }
        for (char16_t unit : units)
            Append(unit);
        if (c == kSimplePageLineBreak) {
            ++m_breaksInRow;
            m_lastWasBreak = true;
        } else {
            m_breaksInRow = 0;
            m_lastWasBreak = false;
        }
    }

    void Stop()
    {
        m_done = true;
        m_page.truncated = true;
    }

    void StartBlock()
    {
        m_block.headingLevel = 0;
        if (m_heading > 0) {
            m_block.kind = SimplePageBlock::Heading;
            m_block.headingLevel = m_heading;
        } else if (m_pre > 0) {
            m_block.kind = SimplePageBlock::Preformatted;
        } else if (m_inItem) {
            m_block.kind = SimplePageBlock::ListItem;
        } else {
            m_block.kind = SimplePageBlock::Paragraph;
        }
    }

    void Append(char16_t c)
    {
        if (m_block.runs.empty() || m_linkChanged)
            m_block.runs.push_back({QString(), m_href});
        m_linkChanged = false;
        m_block.runs.back().text.append(QChar(c));
        ++m_blockChars;
        ++m_totalChars;
    }

    void EndBlock()
    {
        // Line breaks at the end of a block show nothing.
        while (!m_block.runs.empty()) {
            QString &text = m_block.runs.back().text;
            while (!text.isEmpty() && (text.back() == QChar(kSimplePageLineBreak) || text.back() == u' ')) {
                text.chop(1);
                --m_totalChars;
            }
            if (!text.isEmpty())
                break;
            m_block.runs.pop_back();
        }
        // What is left is counted again, so that the page's lines are exactly those of its blocks.
        m_lines = m_linesBefore;
        if (!m_block.runs.empty()) {
            m_lines += SimplePageBlockLines(m_block);
            m_page.blocks.push_back(std::move(m_block));
        }
        m_linesBefore = m_lines;
        m_lineWidth = 0;
        m_block = {};
        m_blockChars = 0;
        m_pendingSpace = false;
        m_breaksInRow = 0;
        m_lastWasBreak = false;
        m_bulletPending = false;
        m_inItem = false;
    }

    // --- markup

    // Reads the markup that starts at m_html[at] == '<'; returns the position after it.
    qsizetype ReadMarkup(qsizetype at)
    {
        const qsizetype n = m_html.size();
        qsizetype i = at + 1;
        if (i >= n) {
            Text(u'<');
            return i;
        }
        const char16_t c = m_html[i].unicode();
        if (c == u'!') {
            if (m_html.mid(i + 1, 2) == u"--") {
                const qsizetype end = m_html.indexOf(u"-->", i + 3);
                return end < 0 ? n : end + 3;
            }
            return SkipPast(i, u'>');
        }
        if (c == u'?')
            return SkipPast(i, u'>');
        const bool closing = c == u'/';
        if (closing)
            ++i;
        if (i >= n || !IsAsciiLetter(m_html[i].unicode())) {
            if (closing)
                return SkipPast(i, u'>');
            Text(u'<');
            return at + 1;
        }
        // The name, in lower case (a longer one names no tag we know).
        char16_t name[kMaxNameChars];
        int nameLength = 0;
        bool nameTooLong = false;
        while (i < n) {
            const char16_t ch = m_html[i].unicode();
            if (IsHtmlSpace(ch) || ch == u'/' || ch == u'>')
                break;
            if (nameLength < kMaxNameChars)
                name[nameLength++] = LowerAscii(ch);
            else
                nameTooLong = true;
            ++i;
        }
        Tag tag = Tag::Other;
        const std::u16string_view tagName(name, size_t(nameLength));
        if (!nameTooLong) {
            for (const TagInfo &info : kTags) {
                if (info.name == tagName) {
                    tag = info.tag;
                    break;
                }
            }
        }
        // The attributes; only a link's address is kept.
        QString href;
        bool hasHref = false;
        bool ended = false;
        while (i < n) {
            const char16_t ch = m_html[i].unicode();
            if (ch == u'>') {
                ++i;
                ended = true;
                break;
            }
            if (IsHtmlSpace(ch) || ch == u'/') {
                ++i;
                continue;
            }
            const qsizetype nameFrom = i;
            ++i; // an attribute name may begin with '='
            while (i < n) {
                const char16_t a = m_html[i].unicode();
                if (IsHtmlSpace(a) || a == u'/' || a == u'>' || a == u'=')
                    break;
                ++i;
            }
            const QStringView attribute = m_html.mid(nameFrom, i - nameFrom);
            while (i < n && IsHtmlSpace(m_html[i].unicode()))
                ++i;
            if (i >= n || m_html[i] != u'=')
                continue;
            ++i;
            while (i < n && IsHtmlSpace(m_html[i].unicode()))
                ++i;
            qsizetype valueFrom = i;
            qsizetype valueEnd;
            if (i < n && (m_html[i] == u'"' || m_html[i] == u'\'')) {
                const QChar quote = m_html[i];
                valueFrom = i + 1;
                const qsizetype close = m_html.indexOf(quote, valueFrom);
                valueEnd = close < 0 ? n : close;
                i = close < 0 ? n : close + 1;
            } else {
                while (i < n && !IsHtmlSpace(m_html[i].unicode()) && m_html[i] != u'>')
                    ++i;
                valueEnd = i;
            }
            if (tag == Tag::A && !closing && !hasHref &&
                attribute.compare(u"href", Qt::CaseInsensitive) == 0) {
                hasHref = true;
                href = Address(m_html.mid(valueFrom, valueEnd - valueFrom));
            }
        }
        if (!ended)
            return n; // a tag cut off by the page's end is dropped, as browsers do
        Element(tag, closing, tagName, href, i);
        return m_skipTo > i ? m_skipTo : i;
    }

    qsizetype SkipPast(qsizetype from, char16_t c)
    {
        const qsizetype end = m_html.indexOf(QChar(c), from);
        return end < 0 ? m_html.size() : end + 1;
    }

    // A link's address: entities decoded, controls and surrounding blanks dropped; empty when too
    // long to be a real link.
    QString Address(QStringView value)
    {
        if (value.size() > kSimplePageMaxHrefChars * 8)
            return {};
        QString out;
        for (qsizetype i = 0; i < value.size();) {
            char16_t units[2] = {value[i].unicode(), 0};
            int count = 1;
            if (units[0] == u'&')
                i = DecodeEntity(value, i, units, count);
            else
                ++i;
            for (int k = 0; k < count; ++k)
                if (!IsDropped(units[k]) && !IsHtmlSpace(units[k]))
                    out.append(QChar(units[k]));
            if (out.size() > kSimplePageMaxHrefChars)
                return {};
        }
        return out;
    }

    void Element(Tag tag, bool closing, std::u16string_view name, const QString &href, qsizetype after)
    {
        switch (tag) {
        case Tag::Other:
            return;
        case Tag::A:
            if (m_href.isEmpty() && (closing || href.isEmpty()))
                return;
            if (m_pendingSpace) { // a blank before a link's start or end stays outside the link
                m_pendingSpace = false;
                Put(u' ');
            }
            m_href = closing ? QString() : href;
            m_linkChanged = true;
            return;
        case Tag::Br:
            LineBreak();
            return;
        case Tag::Li:
            EndBlock();
            if (!closing) {
                m_inItem = true;
                m_bulletPending = true;
            }
            return;
        case Tag::Heading:
            EndBlock();
            m_heading = closing ? 0 : name[1] - u'0';
            return;
        case Tag::Pre:
            EndBlock();
            m_pre = closing ? std::max(0, m_pre - 1) : std::min(m_pre + 1, 1 << 20);
            if (!closing && after < m_html.size() && m_html[after] == u'\n')
                m_skipTo = after + 1; // a line break right after <pre> is not shown
            return;
        case Tag::Cell:
            if (!closing && m_blockChars > 0 && !m_lastWasBreak)
                m_pendingSpace = true;
            return;
        case Tag::Block:
            EndBlock();
            return;
        case Tag::Title:
            if (!closing)
                m_skipTo = ReadTitle(after);
            return;
        case Tag::SkipContent:
            if (!closing)
                m_skipTo = SkipContent(after, name);
            return;
        }
    }

    // The text of a <title> up to its end tag: the page's title when it is the first.
    qsizetype ReadTitle(qsizetype from)
    {
        qsizetype end = m_html.indexOf(u"</title", from, Qt::CaseInsensitive);
        if (end < 0)
            end = m_html.size();
        if (m_titleSeen)
            return end;
        m_titleSeen = true;
        QString title;
        bool space = false;
        for (qsizetype i = from; i < end && title.size() < kSimplePageMaxTitleChars;) {
            char16_t units[2] = {m_html[i].unicode(), 0};
            int count = 1;
            if (units[0] == u'&')
                i = DecodeEntity(m_html.first(end), i, units, count);
            else
                ++i;
            for (int k = 0; k < count; ++k) {
                if (IsHtmlSpace(units[k]) || units[k] == 0x2028 || units[k] == 0x2029) {
                    space = !title.isEmpty();
                } else if (!IsDropped(units[k])) {
                    if (space)
                        title.append(u' ');
                    space = false;
                    title.append(QChar(units[k]));
                }
            }
        }
        title.truncate(kSimplePageMaxTitleChars);
        if (!title.isEmpty() && QChar::isHighSurrogate(title.back().unicode()))
            title.chop(1);
        m_page.title = title;
        return end;
    }

    // The position of the element's end tag (or the page's end).
    qsizetype SkipContent(qsizetype from, std::u16string_view name)
    {
        QString endTag = QStringLiteral("</");
        endTag.append(QStringView(name.data(), qsizetype(name.size())));
        const qsizetype end = m_html.indexOf(endTag, from, Qt::CaseInsensitive);
        return end < 0 ? m_html.size() : end;
    }

    QStringView m_html;
    SimplePage m_page;
    SimplePageBlock m_block;
    ClusterTail m_cluster; // the cluster m_block ends in
    int m_blockChars = 0;
    int m_totalChars = 0;
    int m_lines = 0;       // lines of the finished blocks and the current one
    int m_linesBefore = 0; // lines of the finished blocks
    int m_lineWidth = 0;   // room taken on the current block's last line
    bool m_done = false;
    bool m_pendingSpace = false;
    bool m_lastWasBreak = false;
    int m_breaksInRow = 0;
    bool m_bulletPending = false;
    bool m_inItem = false;
    int m_heading = 0;
    int m_pre = 0;
    bool m_titleSeen = false;
    QString m_href;
    bool m_linkChanged = false; // the next text starts a run of its own
    qsizetype m_skipTo = 0;
};

} // namespace

SimplePage SimplifyPage(const QString &html)
{
    return Reader(html).Read();
}

int SimplePageBlockLines(const SimplePageBlock &block)
{
    int lines = 1;
    int width = 0;
    for (const SimplePageRun &run : block.runs)
        for (QChar c : run.text)
            lines += LineStep(c.unicode(), width);
    return lines;
}

int SimplePageLongestCluster(QStringView text)
{
    Graphemes graphemes(text);
    int longest = 0;
    int length = 0;
    for (qsizetype i = 0; i < text.size(); i += QChar::requiresSurrogates(CodePointAt(text, i)) ? 2 : 1) {
        length = graphemes.StartsCluster(i) ? 1 : length + 1;
        longest = std::max(longest, length);
    }
    return longest;
}

QString SimplePageLimitBroken(const SimplePage &page)
{
    if (page.title.size() > kSimplePageMaxTitleChars)
        return QStringLiteral("title too long");
    const int mark = page.truncated ? 1 : 0;
    if (page.blocks.size() + mark > size_t(kSimplePageMaxBlocks))
        return QStringLiteral("too many blocks");
    qsizetype total = 0;
    qsizetype lines = mark;
    for (const SimplePageBlock &block : page.blocks) {
        if (block.runs.empty())
            return QStringLiteral("empty block");
        if ((block.kind == SimplePageBlock::Heading) !=
                (block.headingLevel >= 1 && block.headingLevel <= 6) ||
            (block.kind != SimplePageBlock::Heading && block.headingLevel != 0))
            return QStringLiteral("heading level");
        qsizetype chars = 0;
        int breaksInRow = 0;
        QString text;
        for (const SimplePageRun &run : block.runs) {
            if (run.text.isEmpty())
                return QStringLiteral("empty run");
            if (run.href.size() > kSimplePageMaxHrefChars)
                return QStringLiteral("address too long");
            for (QChar c : run.href)
                if (IsDropped(c.unicode()) || IsHtmlSpace(c.unicode()))
                    return QStringLiteral("control in an address");
            for (QChar c : run.text) {
                const char16_t u = c.unicode();
                if ((IsDropped(u) && u != u'\t') || u == 0x2029)
                    return QStringLiteral("control in the text");
                breaksInRow = u == kSimplePageLineBreak ? breaksInRow + 1 : 0;
                if (breaksInRow > kSimplePageMaxLineBreaks)
                    return QStringLiteral("too many line breaks in a row");
            }
            chars += run.text.size();
            text += run.text;
        }
        if (chars > kSimplePageMaxBlockChars)
            return QStringLiteral("block too long");
        if (SimplePageLongestCluster(text) > kSimplePageMaxClusterChars)
            return QStringLiteral("cluster too long");
        total += chars;
        lines += SimplePageBlockLines(block);
    }
    if (total > kSimplePageMaxChars)
        return QStringLiteral("page too long");
    if (lines > kSimplePageMaxLines)
        return QStringLiteral("too many lines");
    for (QChar c : page.title)
        if (IsDropped(c.unicode()))
            return QStringLiteral("control in the title");
    return {};
}

} // namespace net
