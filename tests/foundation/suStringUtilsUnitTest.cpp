/*
 * Checks the string helpers one table at a time: splitting, escaped and case-insensitive masks,
 * the UTF-8 check, decoding from UTF-8, a code page or an iconv charset with U+FFFD for bad input,
 * byte-size formatting, trimming, taking the tail, the case-insensitive sorted list, and copying
 * bytes into a stream. Each row goes through one helper and compares the result with the expected
 * value. Where a helper fills an output, the output starts with a stale value to prove it is
 * replaced, not appended to.
 */
#include "foundation/suStringUtilsUnit.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The list starts with "stale", so each case also proves the list is cleared. Empty text gives no
// pieces, but each separator adds one, so "," gives two empty pieces.
TEST(SplitToList, KeepsEmptyPieces)
{
    const struct
    {
        const char *text;
        QStringList pieces;
    } cases[] = {
        {"", {}}, {",", {"", ""}}, {"a,,b,", {"a", "", "b", ""}}, {",a", {"", "a"}}, {"abc", {"abc"}},
    };
    for (const auto &c : cases) {
        QStringList list{QStringLiteral("stale")};
        SplitToList(QString::fromUtf8(c.text), QLatin1Char(','), list);
        EXPECT_EQ(list, c.pieces) << c.text;
    }
}

// "\" makes the next character literal, and a trailing lone "\" matches nothing; "*" matches any
// run, even an empty one; "?" matches exactly one character; the match is case-sensitive.
TEST(WildcardMatch, FollowsTheMaskRules)
{
    const struct
    {
        const char *text, *mask;
        bool match;
    } cases[] = {
        {"a*b", "a\\*b", true},       {"aXb", "a\\*b", false}, {"", "*", true},       {"", "?", false},
        {"a", "a*?", false},          {"ab", "a*?", true},     {"a", "a\\", true},    {"ab", "a\\", false},
        {"abc", "a*c", true},         {"abcbc", "a*bc", true}, {"abd", "a*c", false}, {"a?", "a\\?", true},
        {"ab", "a\\?", false},        {"a\\", "a\\\\", true},  {"x", "*?*", true},    {"", "**", true},
        {"abc", "abc", true},         {"abc", "ABC", false},   {"abc", "ab", false},  {"ab", "abc", false},
        {"one.tar.gz", "*.gz", true}, {"a", "*\\", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WildcardMatch(QString::fromUtf8(c.text), QString::fromUtf8(c.mask), QLatin1Char('\\')),
                  c.match)
            << c.text << " vs " << c.mask;
}

TEST(WildcardMatch, ComparesCodeUnits)
{
    // "?" takes one UTF-16 unit, so a character outside the BMP needs two.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_FALSE(WildcardMatch(emoji, QStringLiteral("?"), QLatin1Char('\\')));
    EXPECT_TRUE(WildcardMatch(emoji, QStringLiteral("??"), QLatin1Char('\\')));
}

// The case is ignored for non-Latin letters as well.
TEST(IsMaskMatch, IgnoresCase)
{
    EXPECT_TRUE(IsMaskMatch(QStringLiteral("File.Txt"), QStringLiteral("*.txt")));
    EXPECT_TRUE(IsMaskMatch(QStringLiteral("readme.txt"), QStringLiteral("*.TXT")));
    EXPECT_TRUE(IsMaskMatch(QString::fromUtf8("Файл.txt"), QString::fromUtf8("ФАЙЛ.*")));
    EXPECT_FALSE(IsMaskMatch(QStringLiteral("file.txt"), QStringLiteral("*.doc")));
}

// The explicit size keeps bytes past any zero byte, and the code page travels with the bytes.
RawByteString bytes(const char *data, int size, uint16_t codePage)
{
    return RawByteString{QByteArray(data, size), codePage};
}

// Only text that has at least one non-ASCII sequence and is well formed throughout passes; pure
// ASCII and empty input fail.
TEST(Utf8Test, AcceptsOnlyWellFormedNonAsciiText)
{
    const struct
    {
        QByteArray bytes;
        bool passes;
    } cases[] = {
        {QByteArray("\xC3\xA9"), true},
        {QByteArray("abc\xC3\xA9x"), true},
        {QByteArray("\xED\xA0\x80"), true}, // an encoded surrogate
        {QByteArray("\xF0\x9F\x98\x80"), true},
        {QByteArray("\xF4\x8F\xBF\xBF"), true},
        {QByteArray("abc"), false}, // ASCII only
        {QByteArray(), false},
        {QByteArray("\xE0\x80\x80"), false},     // overlong
        {QByteArray("\xF0\x80\x80\x80"), false}, // overlong
        {QByteArray("\xC0\xAF"), false},
        {QByteArray("\xF4\x90\x80\x80"), false}, // above U+10FFFF
        {QByteArray("\xF5\x80\x80\x80"), false},
        {QByteArray("\xC3"), false}, // cut off
        {QByteArray("\xE2\x82"), false},
        {QByteArray("\xE9"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PassesUtf8Test(c.bytes), c.passes) << c.bytes.toHex().toStdString();
}

// Well-formed UTF-8 is decoded as UTF-8 whatever code page it carries, as the first row with code
// page 1251 shows; anything else is decoded in its code page.
TEST(UTF8OrAnsiToString, DecodesUtf8OrFallsBackToTheCodePage)
{
    EXPECT_EQ(UTF8OrAnsiToString(bytes("\xC3\xA9", 2, 1251)), QString::fromUtf8("é"));
    EXPECT_EQ(UTF8OrAnsiToString(bytes("\xE9", 1, 1252)), QString::fromUtf8("é"));
    EXPECT_EQ(UTF8OrAnsiToString(bytes("\xCF\xF0\xE8\xE2\xE5\xF2", 6, 1251)), QString::fromUtf8("Привет"));
    EXPECT_EQ(UTF8OrAnsiToString(bytes("\xF0\xD2\xC9", 3, 20866)), QString::fromUtf8("При"));
    EXPECT_EQ(UTF8OrAnsiToString(bytes("\xE9", 1, 28591)), QString::fromUtf8("é"));
    EXPECT_EQ(UTF8OrAnsiToString(bytes("plain", 5, 1252)), QStringLiteral("plain"));
    // Empty input gives an empty string.
    EXPECT_EQ(UTF8OrAnsiToString(RawByteString{}), QString());
    // An encoded surrogate decodes to the lone unit the test accepted.
    const QString lone = UTF8OrAnsiToString(bytes("\xED\xA0\x80", 3, 65001));
    ASSERT_EQ(lone.size(), 1);
    EXPECT_EQ(lone[0].unicode(), 0xD800);
    EXPECT_EQ(UTF8OrAnsiToString(bytes("\xF0\x9F\x98\x80", 4, 0)), QString::fromUtf8("\xF0\x9F\x98\x80"));
}

// Bad input never raises; it costs U+FFFD in the text.
TEST(UTF8OrAnsiToString, NeverFails)
{
    // A byte the code page cannot map becomes U+FFFD; invalid UTF-8 marked as UTF-8 too.
    EXPECT_EQ(UTF8OrAnsiToString(bytes("a\x98z", 3, 1251)),
              QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("z"));
    EXPECT_EQ(UTF8OrAnsiToString(bytes("\xC3", 1, 65001)), QString(QChar(0xFFFD)));
    // A code page the system does not know keeps every byte.
    EXPECT_EQ(UTF8OrAnsiToString(bytes("\xE9", 1, 1)), QString(QChar(0xE9)));
}

// After an invalid unit, decoding goes on from the next whole unit: in UTF-16 the lone surrogate
// 00d8 is two bytes, so "BCDE" still decodes right.
TEST(DecodeWithIconv, AnInvalidUnitCostsOneReplacementAndNothingAfterIt)
{
    const QString r(QChar(0xFFFD));
    const struct
    {
        const char *charset;
        const char *hex; // the bytes
        QString text;
    } cases[] = {
        // A lone surrogate of UTF-16 is one whole unit; the letters after it stay in step.
        {"UTF-16LE", "4100 00d8 4200 4300 4400 4500", "A" + r + "BCDE"},
        {"UTF-16BE", "0041 d800 0042 0043 0044 0045", "A" + r + "BCDE"},
        {"UTF-16LE", "4100 00dc 4200 4300", "A" + r + "BC"},
        {"UTF-16LE", "4100 3dd8 00de", QString::fromUtf8("A\xF0\x9F\x98\x80")},
        {"UTF-16", "fffe 4100 00d8 4200 4300", "A" + r + "BC"},
        {"UTF-16", "feff 0041 d800 0042 0043", "A" + r + "BC"},
        {"UTF-16LE", "4100 42", "A" + r},          // an odd byte at the end
        {"UTF-16LE", "4100 00d8", "A" + r},        // a surrogate at the end
        {"UTF-16LE", "4100 00d8 42", "A" + r + r}, // and an odd byte after it
        {"UTF-32LE", "41000000 00001100 42000000", "A" + r + "B"},
        // UTF-8: one replacement for the start of a sequence that breaks off, one per stray byte.
        {"UTF-8", "61 e282 62", "a" + r + "b"},
        {"UTF-8", "61 f09f98 62 80 80 63", "a" + r + "b" + r + r + "c"},
        {"UTF-8", "61 eda080 62", "a" + r + r + r + "b"},
        {"UTF-8", "61 e282", "a" + r},
        // A byte-wide set.
        {"CP1251", "61 98 7a", "a" + r + "z"},
    };
    for (const auto &c : cases) {
        const std::optional<QString> text = DecodeWithIconv(QByteArray::fromHex(c.hex), c.charset);
        ASSERT_TRUE(text.has_value()) << c.charset;
        EXPECT_EQ(*text, c.text) << c.charset << " " << c.hex;
    }
    // An unknown charset gives no value rather than text.
    EXPECT_FALSE(DecodeWithIconv("a", "NO-SUCH-CHARSET").has_value());
}

// StringToUTF8 marks its bytes with code page 65001.
TEST(StringToUTF8, MarksCodePage65001)
{
    const RawByteString b = StringToUTF8(QString::fromUtf8("é"));
    EXPECT_EQ(b.bytes, QByteArray("\xC3\xA9"));
    EXPECT_EQ(b.codePage, 65001);
    EXPECT_TRUE(StringToUTF8(QString()).bytes.isEmpty());
}

// Sizes up to 1024 stay in bytes, and a unit is used only above 1024 of the smaller one; at most
// two decimals are kept and trailing zeros are dropped.
TEST(FormatByteSize, RoundsLikeTheRunTime)
{
    const struct
    {
        int64_t size;
        const char *dot, *comma;
    } cases[] = {
        {0, "0 Bytes", "0 Bytes"},
        {1024, "1024 Bytes", "1024 Bytes"},
        {1025, "1 KB", "1 KB"},
        {1152, "1.13 KB", "1,13 KB"}, // 1.125: half away from zero, not to even
        {1536, "1.5 KB", "1,5 KB"},
        {1048576, "1024 KB", "1024 KB"},
        {1572864, "1.5 MB", "1,5 MB"},
        {1048577, "1 MB", "1 MB"},
        {-5, "-5 Bytes", "-5 Bytes"},
        {INT64_MIN, "-9223372036854775808 Bytes", "-9223372036854775808 Bytes"},
        {int64_t(1) << 60, "1024 PB", "1024 PB"},
        {INT64_MAX, "8 EB", "8 EB"},
        {int64_t(3) << 40, "3 TB", "3 TB"},
    };
    for (const auto &c : cases) {
        // The caller gives the decimal separator.
        EXPECT_EQ(FormatByteSize(c.size, QStringLiteral(".")), QString::fromUtf8(c.dot)) << c.size;
        EXPECT_EQ(FormatByteSize(c.size, QStringLiteral(",")), QString::fromUtf8(c.comma)) << c.size;
    }
}

// Whitespace and control codes such as \x01 and \0 are trimmed from both ends before one more
// character is dropped; nothing left gives an empty string.
TEST(TrimAndDeleteLastChar, TrimsControlCodesThenDropsOneCharacter)
{
    EXPECT_EQ(TrimAndDeleteLastChar(QStringLiteral(" a=1&b=2& ")), QStringLiteral("a=1&b=2"));
    EXPECT_EQ(TrimAndDeleteLastChar(QString::fromUtf8("\t\x01x&\0", 5)), QStringLiteral("x"));
    EXPECT_EQ(TrimAndDeleteLastChar(QStringLiteral("   ")), QString());
    EXPECT_EQ(TrimAndDeleteLastChar(QString()), QString());
}

TEST(TextAfterLastChar, TakesTheTail)
{
    EXPECT_EQ(TextAfterLastChar(QStringLiteral("a/b/c"), QLatin1Char('/')), QStringLiteral("c"));
    EXPECT_EQ(TextAfterLastChar(QStringLiteral("abc/"), QLatin1Char('/')), QString());
    // Without the character there is no tail, so the result is empty rather than the whole text.
    EXPECT_EQ(TextAfterLastChar(QStringLiteral("abc"), QLatin1Char('/')), QString());
}

// A name that differs only in case from one already present is dropped, so the first spelling
// added stays: "Apple", then "pear".
TEST(SortedStringList, SortsAndDropsDuplicatesIgnoringCase)
{
    auto list = CreateSortedStringList();
    for (const char *s : {"pear", "Apple", "apple", "banana", "PEAR"})
        list->Add(QString::fromUtf8(s));
    EXPECT_EQ(list->Items(), (QStringList{"Apple", "banana", "pear"}));
    // IndexOf ignores case too, and returns -1 for a missing name.
    EXPECT_EQ(list->IndexOf(QStringLiteral("BANANA")), 1);
    EXPECT_EQ(list->IndexOf(QStringLiteral("cherry")), -1);
}

TEST(BytesToMemoryStream, CopiesTheBytes)
{
    auto stream = BytesToMemoryStream(RawByteString{QByteArray("abc"), CP_ACP});
    EXPECT_EQ(stream->Position(), 0);
    EXPECT_EQ(stream->ReadAll(), QByteArray("abc"));
}

} // namespace
