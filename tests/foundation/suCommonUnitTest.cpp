/*
 * Tests the name=value line helpers on NameValueList, both as free functions and through
 * TStringListHelper, and checks that Random stays in range. Names match regardless of case. A set
 * rewrites the matching line in place using the name as spelled in the call, or appends a line
 * when no name matches.
 */
#include "foundation/suCommonUnit.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(StringsValue, SetReplacesTheLineInPlace)
{
    NameValueList list{"a=0", "bookid=1", "z=9"};
    SetStringsValue(list, QStringLiteral("BookId"), QStringLiteral("2"));
    EXPECT_EQ(list.Lines(), (QStringList{"a=0", "BookId=2", "z=9"}));
    // An empty value keeps the line, with nothing after the equals sign, instead of removing it.
    SetStringsValue(list, QStringLiteral("bookid"), QString());
    EXPECT_EQ(list.Lines(), (QStringList{"a=0", "bookid=", "z=9"}));
    EXPECT_EQ(GetStringsValue(list, QStringLiteral("BOOKID")), QString());
    EXPECT_EQ(list.IndexOfName(QStringLiteral("bookid")), 1);
}

TEST(StringsValue, MissingNameAppendsOneLine)
{
    NameValueList list{"a=0"};
    SetStringsValue(AsStrings(list), QStringLiteral("key"), QStringLiteral("v=w"));
    // Only the first equals sign ends the name, so the value may contain more.
    EXPECT_EQ(list.Lines(), (QStringList{"a=0", "key=v=w"}));
    EXPECT_EQ(GetStringsValue(list, QStringLiteral("key")), QStringLiteral("v=w"));
    EXPECT_EQ(GetStringsValue(list, QStringLiteral("missing")), QString());
    // The name ends at the first "=": a line without one has no name.
    NameValueList odd{"key", "k=1"};
    EXPECT_EQ(GetStringsValue(odd, QStringLiteral("key")), QString());
    EXPECT_EQ(GetStringsValue(odd, QStringLiteral("k")), QStringLiteral("1"));
}

TEST(StringsValue, TheListHelperGivesTheSameOperations)
{
    NameValueList list{"a=0"};
    const TStringListHelper helper(list);
    helper.SetStringsValue(QStringLiteral("A"), QString());
    helper.SetStringsValue(QStringLiteral("b"), QStringLiteral("1"));
    // The helper writes into the list it wraps and renames the line "a" to the spelling "A".
    EXPECT_EQ(helper.AsStrings().Lines(), (QStringList{"A=", "b=1"}));
    EXPECT_EQ(helper.GetStringsValue(QStringLiteral("B")), QStringLiteral("1"));
}

TEST(Random, StaysInRange)
{
    Randomize();
    std::set<int32_t> seen;
    for (int i = 0; i < 200; ++i) {
        const int32_t r = Random(4);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 4);
        seen.insert(r);
    }
    // 200 draws are expected to hit all four values; Random(0) gives 0 rather than failing.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(Random(0), 0);
}

} // namespace
