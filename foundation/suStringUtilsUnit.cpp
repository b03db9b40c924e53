#include "foundation/suStringUtilsUnit.h"

#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <optional>

RawByteString StringToUTF8(const QString &s)
{
    return RawByteString{s.toUtf8(), CP_UTF8};
}

namespace {

inline bool isTail(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

// The length of the well-formed sequence at `p` (at most `left` bytes), 0 when there is none.
// Encoded surrogates (ED A0..BF xx) count as well-formed.
int sequenceLength(const unsigned char *p, qsizetype left)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    auto tails = [&](int from, int count) {
        if (left < from + count)
            return false;
        for (int i = from; i < from + count; ++i)
            if (!isTail(p[i]))
                return false;
        return true;
    };
    if (c >= 0xC2 && c <= 0xDF)
        return tails(1, 1) ? 2 : 0;
    if (c == 0xE0)
        return left >= 3 && p[1] >= 0xA0 && p[1] <= 0xBF && tails(2, 1) ? 3 : 0;
    if (c >= 0xE1 && c <= 0xEF)
        return tails(1, 2) ? 3 : 0;
    if (c == 0xF0)
        return left >= 4 && p[1] >= 0x90 && p[1] <= 0xBF && tails(2, 2) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return tails(1, 3) ? 4 : 0;
    if (c == 0xF4)
        return left >= 4 && p[1] >= 0x80 && p[1] <= 0x8F && tails(2, 2) ? 4 : 0;
    return 0;
}

// Decodes bytes that passed the test; every sequence is known to be well-formed.
QString decodeCheckedUtf8(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const int len = sequenceLength(p + i, n - i);
        char32_t cp = 0;
        switch (len) {
        case 1:
            cp = p[i];
            break;
        case 2:
            cp = ((p[i] & 0x1F) << 6) | (p[i + 1] & 0x3F);
            break;
        case 3:
            cp = ((p[i] & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            break;
        default:
            cp = ((p[i] & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) |
                 (p[i + 3] & 0x3F);
            break;
        }
        if (cp >= 0x10000) {
            out.append(QChar(char16_t(0xD800 + ((cp - 0x10000) >> 10))));
            out.append(QChar(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF))));
        } else {
            // A lone surrogate unit (ED A0 80 gives U+D800) is kept as it is.
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

} // namespace

bool PassesUtf8Test(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n && p[i] < 0x80)
        ++i;
    if (i == n)
        return false;
    while (i < n) {
        const int len = sequenceLength(p + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

namespace {

// How many bytes one code unit of `charset` takes: 2 for the UTF-16 family, 4 for UTF-32, else 1.
// Asked of iconv itself (what one more "A" costs), so every alias and a leading byte order mark
// are counted right.
int iconvUnitBytes(const QByteArray &charset)
{
    iconv_t cd = iconv_open(charset.constData(), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return 1;
    auto encodedSize = [&](int letters) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in[4] = {'A', 0, 'A', 0};
        char out[32];
        char *inPtr = in, *outPtr = out;
        size_t inLeft = size_t(2 * letters), outLeft = sizeof out;
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1))
            return -1;
        return int(outPtr - out);
    };
    const int one = encodedSize(1), two = encodedSize(2);
    iconv_close(cd);
    const int unit = two - one;
    return (one > 0 && (unit == 2 || unit == 4)) ? unit : 1;
}

bool isUtf8Name(const QByteArray &charset)
{
    QByteArray name = charset.toUpper();
    name.replace('-', QByteArray()).replace('_', QByteArray());
    return name == "UTF8";
}

// The length of the longest start of a well-formed UTF-8 sequence at `p` (at least 1): the bytes
// one U+FFFD stands for, so that the next sequence is read from its own first byte.
int utf8InvalidLength(const unsigned char *p, qsizetype left)
{
    const unsigned char c = p[0];
    int need;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 1;
    }
    int length = 1;
    while (length < need && length < left) {
        const unsigned char next = p[length];
        if (length == 1 ? (next < low || next > high) : !isTail(next))
            break;
        ++length;
    }
    return length == need ? 1 : length; // a whole sequence iconv refused: its lead byte alone
}

} // namespace

std::optional<QString> DecodeWithIconv(const QByteArray &bytes, const QByteArray &charset)
{
    iconv_t cd = iconv_open("UTF-16LE", charset.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    const bool utf8 = isUtf8Name(charset);
    const int unit = utf8 ? 1 : iconvUnitBytes(charset);
    QString out;
    QByteArray buffer(4 * bytes.size() + 16, '\0');
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = bytes.size();
    auto flush = [&](char *end) {
        const auto *units = reinterpret_cast<const char16_t *>(buffer.constData());
        out.append(QStringView(units, (end - buffer.constData()) / 2));
    };
    while (inLeft > 0) {
        char *outPtr = buffer.data();
        size_t outLeft = buffer.size();
        const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        flush(outPtr);
        if (r != size_t(-1))
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ, or a sequence cut off at the end: one U+FFFD for the code unit the character set
        // cannot map (a lone surrogate of UTF-16 is two bytes, so the text after it stays aligned),
        // or for the start of a UTF-8 sequence that breaks off.
        const size_t skip =
            utf8 ? size_t(utf8InvalidLength(reinterpret_cast<const unsigned char *>(in), qsizetype(inLeft)))
                 : std::min(inLeft, size_t(unit));
        out.append(QChar(QChar::ReplacementCharacter));
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

QByteArray IconvCodePageName(uint16_t codePage)
{
    switch (codePage) {
    case CP_ACP: {
        const char *set = nl_langinfo(CODESET);
        return set && *set ? QByteArray(set) : QByteArray("UTF-8");
    }
    case CP_UTF8:
        return "UTF-8";
    case 1200:
        return "UTF-16LE";
    case 1201:
        return "UTF-16BE";
    case 20127:
        return "ASCII";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 10000:
        return "MACINTOSH";
    case 10007:
        return "MAC-CYRILLIC";
    case 28603:
        return "ISO-8859-13";
    case 28605:
        return "ISO-8859-15";
    default:
        break;
    }
    if (codePage >= 28591 && codePage <= 28599)
        return "ISO-8859-" + QByteArray::number(codePage - 28590);
    return "CP" + QByteArray::number(codePage);
}

QString UTF8OrAnsiToString(const RawByteString &b)
{
    if (b.bytes.isEmpty())
        return {};
    if (PassesUtf8Test(b.bytes))
        return decodeCheckedUtf8(b.bytes);
    if (std::optional<QString> text = DecodeWithIconv(b.bytes, IconvCodePageName(b.codePage)))
        return *text;
    return QString::fromLatin1(b.bytes); // an unknown code page: keep every byte as a character
}

void SplitToList(const QString &s, QChar delim, QStringList &list)
{
    list.clear();
    if (s.isEmpty())
        return;
    qsizetype pos = 0;
    for (qsizetype at = s.indexOf(delim, pos); at >= 0; at = s.indexOf(delim, pos)) {
        list.append(s.mid(pos, at - pos));
        pos = at + 1;
    }
    list.append(s.mid(pos)); // "" when the text ended with the delimiter
}

namespace {

bool matchFrom(QStringView s, qsizetype si, QStringView m, qsizetype mi, QChar escape)
{
    while (mi < m.size()) {
        const QChar c = m[mi];
        if (c == escape) {
            if (++mi == m.size())
                break; // a trailing lone escape is ignored
            if (si >= s.size() || s[si] != m[mi])
                return false;
        } else if (c == QLatin1Char('?')) {
            if (si >= s.size())
                return false;
        } else if (c == QLatin1Char('*')) {
            if (mi == m.size() - 1)
                return true;
            // Try the rest from here and every later position, finally at the end of the text.
            for (qsizetype p = si; p <= s.size(); ++p)
                if (matchFrom(s, p, m, mi + 1, escape))
                    return true;
            return false;
        } else if (si >= s.size() || s[si] != c) {
            return false;
        }
        ++si;
        ++mi;
    }
    return si >= s.size();
}

} // namespace

bool WildcardMatch(const QString &s, const QString &mask, QChar escape)
{
    return matchFrom(s, 0, mask, 0, escape);
}

bool IsMaskMatch(const QString &s, const QString &mask)
{
    return WildcardMatch(s.toUpper(), mask.toUpper(), QLatin1Char('\\'));
}

bool TSortedStringList::Find(const QString &s, int &index) const
{
    const auto it =
        std::lower_bound(m_items.cbegin(), m_items.cend(), s, [](const QString &a, const QString &b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
    index = int(it - m_items.cbegin());
    return it != m_items.cend() && it->compare(s, Qt::CaseInsensitive) == 0;
}

int TSortedStringList::Add(const QString &s)
{
    int index = 0;
    if (Find(s, index))
        return -1;
    m_items.insert(index, s);
    return index;
}

int TSortedStringList::IndexOf(const QString &s) const
{
    int index = 0;
    return Find(s, index) ? index : -1;
}

void TSortedStringList::Delete(int index)
{
    m_items.removeAt(index);
}

const QString &TSortedStringList::Strings(int index) const
{
    return m_items.at(index);
}

std::unique_ptr<TSortedStringList> CreateSortedStringList()
{
    return std::make_unique<TSortedStringList>();
}

QString TrimAndDeleteLastChar(const QString &s)
{
    qsizetype begin = 0, end = s.size();
    while (begin < end && s[begin].unicode() <= 32)
        ++begin;
    while (end > begin && s[end - 1].unicode() <= 32)
        --end;
    if (end > begin)
        --end;
    return s.mid(begin, end - begin);
}

std::unique_ptr<TMemoryStream> BytesToMemoryStream(const RawByteString &b)
{
    auto stream = std::make_unique<TMemoryStream>(b.bytes);
    stream->SetPosition(0);
    return stream;
}

QString FormatByteSize(int64_t size)
{
    return FormatByteSize(size, QLocale::system().decimalPoint());
}

QString FormatByteSize(int64_t size, const QString &decimalSeparator)
{
    static const char *const units[] = {"Bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    // The smallest unit index i with size <= 1024^(i+1); a signed 64-bit size stops at EB (i = 6).
    int i = 0;
    while (i < 6 && size > (int64_t(1) << (10 * (i + 1))))
        ++i;
    // Round |size| / 1024^i to hundredths, half away from zero, in exact integer arithmetic.
    const bool negative = size < 0;
    const unsigned __int128 magnitude = negative ? (~uint64_t(size) + 1) : uint64_t(size);
    const unsigned __int128 divisor = static_cast<unsigned __int128>(1) << (10 * i);
    const unsigned __int128 hundredths = (magnitude * 100 + divisor / 2) / divisor;
    const uint64_t whole = uint64_t(hundredths / 100);
    const int fraction = int(hundredths % 100);

    QString text = QString::number(whole);
    if (fraction != 0) {
        text += decimalSeparator;
        text += QLatin1Char(char('0' + fraction / 10));
        if (fraction % 10 != 0)
            text += QLatin1Char(char('0' + fraction % 10));
    }
    if (negative && hundredths != 0)
        text.prepend(QLatin1Char('-'));
    return text + QLatin1Char(' ') + QLatin1String(units[i]);
}

QString TextAfterLastChar(const QString &s, QChar c)
{
    const qsizetype at = s.lastIndexOf(c);
    return at < 0 ? QString() : s.mid(at + 1);
}

QString AsciiLowerCase(const QString &s)
{
    QString r = s;
    for (QChar &c : r)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(static_cast<char16_t>(c.unicode() - u'A' + u'a'));
    return r;
}
