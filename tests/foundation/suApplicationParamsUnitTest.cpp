// The command-line parameter table.

#include "foundation/suApplicationParamsUnit.h"

#include <gtest/gtest.h>

TEST(ApplicationParams, SplitsUnnamedAndPrefixedParameters)
{
    // Arguments starting with a dash are prefixed and the others are unnamed. Param numbers the
    // unnamed ones first, then the prefixed ones as written. Any index outside the six gives an
    // empty string.
    const TsuApplicationParams params({QStringLiteral("book.vcp"), QStringLiteral("-xfoo"), QStringLiteral("-Y:bar"),
                                       QString::fromUtf8("Книга.VCP"), QStringLiteral("-z="), QStringLiteral("-9v")});
    EXPECT_EQ(params.UnnamedParamCount(), 2);
    EXPECT_EQ(params.Param(0), QStringLiteral("book.vcp"));
    EXPECT_EQ(params.Param(1), QString::fromUtf8("Книга.VCP"));
    EXPECT_EQ(params.Param(2), QStringLiteral("-xfoo"));
    EXPECT_EQ(params.Param(6), QString());
    EXPECT_EQ(params.Param(-1), QString());

    struct Case
    {
        char prefix;
        const char *value;
        bool present;
    } cases[] = {{'x', "foo", true}, {'X', "foo", true}, {'y', "bar", true}, {'Z', "", true},
                 {'9', "v", true},   {'q', "", false},   {'-', "", false}};
    // A prefix is the character after the dash, matched regardless of case. Its value drops a
    // following colon or equals sign, and an empty value still counts as present.
    for (const Case &c : cases) {
        EXPECT_EQ(params.PrefixParam(QLatin1Char(c.prefix)), QString::fromUtf8(c.value)) << c.prefix;
        EXPECT_EQ(params.HasPrefixParam(QLatin1Char(c.prefix)), c.present) << c.prefix;
    }

    // Unnamed lookups ignore case, Cyrillic included.
    EXPECT_TRUE(params.UnnamedExists(QStringLiteral("BOOK.vcp")));
    EXPECT_TRUE(params.UnnamedExists(QString::fromUtf8("книга.vcp")));
    EXPECT_FALSE(params.UnnamedExists(QStringLiteral("-xfoo"))); // prefixed, not unnamed
    EXPECT_FALSE(params.UnnamedExists(QString()));
    EXPECT_FALSE(TsuApplicationParams({}).UnnamedExists(QString()));
}

TEST(ApplicationParams, MalformedCommandLinesRaise)
{
    // A bare dash, and a prefix repeated in a different case, both make the constructor raise.
    for (const QStringList &arguments : {QStringList{QStringLiteral("-")},
                                         QStringList{QStringLiteral("-a1"), QStringLiteral("x"), QStringLiteral("-A2")}}) {
        EXPECT_THROW(TsuApplicationParams{arguments}, EParamsError) << arguments.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_FALSE(ApplicationParams); // nothing makes the unit's instance
}
