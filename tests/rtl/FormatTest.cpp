/*
 * Checks Format's directives, the accepted syntax of the integer parsers, and the names, messages
 * and creation hook of the exception classes against fixed expected text. Most checks are tables
 * of cases, so a new case is one more row.
 */
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/IntText.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Format, ConvertsAsTheRunTimeDoes)
{
    const void *ptr = reinterpret_cast<const void *>(uintptr_t{0xABC});
    struct Case { QString got; const char *want; };
    // With %x, -1 prints eight F digits as int32 and sixteen as int64, and %p pads to 16 hex
    // digits. An index such as %1: sets the argument position, so in "%1:s %0:s %s" the last %s
    // takes the argument after index 0, giving "b a b". Halves round away from zero: 1.125 becomes
    // 1.13, and 2.5 with %.0f becomes 3. %*d takes its width, 4, from the arguments.
    const Case cases[] = {
        {Format("%d|%5d|%-5d|%.4d", {42, 42, 42, -42}), "42|   42|42   |-0042"},
        {Format("%x|%.8x|%u", {-1, 255, -1}), "FFFFFFFF|000000FF|4294967295"},
        {Format("%x", {int64_t{-1}}), "FFFFFFFFFFFFFFFF"},
        {Format("%d", {int64_t{9000000000}}), "9000000000"},
        {Format("%s and %s", {"a", QStringLiteral("б")}), "a and б"},
        {Format("%.2s|%4s|%-4s|", {"abc", "ab", "ab"}), "ab|  ab|ab  |"},
        {Format("%p", {ptr}), "0000000000000ABC"},
        {Format("100%%", {}), "100%"},
        {Format("%1:s %0:s %s", {"a", "b"}), "b a b"},
        {Format("%.2f|%f|%.0f", {1.125, 2.0, 2.5}), "1.13|2.00|3"},
        // Rounded once, on the value's decimal digits; at most 18 decimals.
        {Format("%.2f|%.2f|%.3f", {1.12499999, -0.004, 0.0005}), "1.12|0.00|0.001"},
        {Format("%.25f|%.1f", {1.5, 1e20}), "1.500000000000000000|100000000000000000000.0"},
        {Format("%n", {1234567.891}), "1,234,567.89"},
        {Format("%*d", {4, 7}), "   7"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, QString::fromUtf8(c.want));
}

TEST(Format, BadFormatsRaiseConvertError)
{
    // Each of these throws EConvertError: an argument of the wrong type, a missing argument, a
    // lone % and an unknown directive letter.
    EXPECT_THROW(Format("%d", {"text"}), EConvertError);
    EXPECT_THROW(Format("%s", {1}), EConvertError);
    EXPECT_THROW(Format("%d %d", {1}), EConvertError);
    EXPECT_THROW(Format("%", {}), EConvertError);
    EXPECT_THROW(Format("%q", {1}), EConvertError);
}

TEST(IntText, AcceptsTheRunTimeSyntaxOnly)
{
    struct Case { const char *text; bool ok; int32_t value; };
    // An optional sign and a $ hex prefix are accepted, and hex wraps to 32 bits, so $FFFFFFFF is
    // -1. A value needing more than 32 bits fails, but extra leading zeros do not. Any space, 0x
    // or fraction fails.
    const Case cases[] = {
        {"0", true, 0},           {"-5", true, -5},           {"+17", true, 17},
        {"$1A", true, 26},        {"$ff", true, 255},         {"$FFFFFFFF", true, -1},
        {"-$10", true, -16},      {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"-2147483649", false, 0},  {"$100000000", false, 0},
        {"$000000001", true, 1},  {"", false, 0},             {"-", false, 0},
        {"$", false, 0},          {"12abc", false, 0},        {" 12", false, 0},
        {"12 ", false, 0},        {"0x1A", false, 0},         {"1.0", false, 0},
    };
    for (const Case &c : cases) {
        // v is compared only when parsing succeeds; its value after a failure is not checked.
        int32_t v = 12345;
        EXPECT_EQ(TryStrToInt(QString::fromUtf8(c.text), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(StrToIntDef(QStringLiteral("x"), 7), 7);
    int64_t big = 0;
    EXPECT_TRUE(TryStrToInt64(QStringLiteral("9223372036854775807"), big));
    EXPECT_EQ(big, INT64_MAX);
    EXPECT_FALSE(TryStrToInt64(QStringLiteral("9223372036854775808"), big));
    try {
        StrToInt(QStringLiteral("12abc"));
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'12abc' is not a valid integer value"));
    }
}

TEST(Exceptions, ReportClassNamesAndNotifyOncePerObject)
{
    QStringList seen;
    // The hook fires once per constructed object, in construction order. It is cleared before the
    // EWriteError temporary below, so that object is not recorded.
    Exception::SetCreateHook([&](Exception &e) { seen << QString::fromLatin1(e.ClassName()); });
    const EReadError read;
    const EFCreateError create(QStringLiteral("x"));
    const Exception plain(QStringLiteral("y"));
    const EAbort abort;
    Exception::SetCreateHook(nullptr);
    EXPECT_EQ(seen, (QStringList{"EReadError", "EFCreateError", "Exception", "EAbort"}));
    EXPECT_EQ(ExceptionText(read), QStringLiteral("EReadError: Stream read error"));
    EXPECT_EQ(EWriteError().Message(), QStringLiteral("Stream write error"));
    EXPECT_EQ(ExceptionText(std::runtime_error("boom")), QStringLiteral("Exception: boom"));
    // Raise keeps the dynamic type through a base reference.
    const Exception &base = read;
    // Raise throws the dynamic type, EReadError, even when it is called through an Exception
    // reference.
    EXPECT_THROW(base.Raise(), EReadError);
}
