#pragma once
// Small string routines shared by the other subsystems: byte-string conversions, splitting,
// wildcard matching, a sorted string list, trimming and a byte-size text.
// Text is UTF-16; matching and lengths work on UTF-16 code units.

#include "rtl/ByteString.h"
#include "rtl/Streams.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// The UTF-8 encoding of `s`, marked with code page 65001.
RawByteString StringToUTF8(const QString &s);

// True when `bytes` hold at least one byte of 0x80 or above and, from the first of them on, only
// well-formed UTF-8 sequences (encoded surrogates ED A0..BF xx are accepted; overlong forms, F5..FF
// and cut-off sequences are not). Pure ASCII does not pass.
bool PassesUtf8Test(const QByteArray &bytes);

// `b` decoded as UTF-8 when it passes the test above, else decoded with its own code page
// (through iconv; 0 is the locale's character set). Never fails: bytes the code page cannot map
// become U+FFFD.
QString UTF8OrAnsiToString(const RawByteString &b);

// The iconv name of a Windows code page number; "" when it has none.
QByteArray IconvCodePageName(uint16_t codePage);

// `bytes` decoded from the iconv character set `charset`. A code unit it cannot map (one byte of a
// byte-wide set, two of UTF-16, four of UTF-32; in UTF-8 the start of a sequence that breaks off),
// or a unit cut off at the end, becomes one U+FFFD and decoding goes on right after it, so the text
// that follows is read as written. Nothing when iconv does not know the character set.
std::optional<QString> DecodeWithIconv(const QByteArray &bytes, const QByteArray &charset);

// Clears `list` and fills it with the pieces of `s` between the delimiters; empty pieces are kept
// ("a,,b," gives four pieces, "," two, "" none).
void SplitToList(const QString &s, QChar delim, QStringList &list);

// Matches `s` against `mask`: "*" any run, "?" one code unit, `escape` makes the next mask character
// literal (a trailing lone escape is ignored); other characters compare exactly.
bool WildcardMatch(const QString &s, const QString &mask, QChar escape);
// WildcardMatch of both texts upper-cased, with "\" as the escape.
bool IsMaskMatch(const QString &s, const QString &mask);

// A string list kept sorted without regard to case; adding a string equal to one already present
// (ignoring case) does nothing.
class TSortedStringList
{
public:
    // The index of the new string, or -1 when an equal one was present.
    int Add(const QString &s);
    // The index of `s` (ignoring case), or -1.
    int IndexOf(const QString &s) const;
    bool Find(const QString &s, int &index) const;
    void Delete(int index);
    void Clear() { m_items.clear(); }
    int Count() const { return m_items.size(); }
    const QString &Strings(int index) const;
    const QStringList &Items() const { return m_items; }

private:
    QStringList m_items;
};

std::unique_ptr<TSortedStringList> CreateSortedStringList();

// `s` without the characters of code 32 or less at both ends, then without its last character.
QString TrimAndDeleteLastChar(const QString &s);

// A new memory stream holding a copy of the bytes, positioned at 0.
std::unique_ptr<TMemoryStream> BytesToMemoryStream(const RawByteString &b);

// "1.5 KB": the size in the largest unit (Bytes, KB, ... EB) it exceeds 1024 of the next smaller one,
// with at most two decimals rounded half away from zero and trailing zeros dropped.
QString FormatByteSize(int64_t size);
QString FormatByteSize(int64_t size, const QString &decimalSeparator);

// The part of `s` after the last `c`; "" when `c` does not occur or is the last character.
QString TextAfterLastChar(const QString &s, QChar c);

// `s` with A-Z lower-cased and every other character as it is, whatever the locale (a Turkish
// locale would turn "I" into a dotless i).
QString AsciiLowerCase(const QString &s);
