/*
 * Checks how "major.minor.patch" version text is parsed and that the version cache asks its source
 * only once.
 */
#include "foundation/suSystemUtilsUnit.h"

#include <gtest/gtest.h>

// Missing parts become 0, blanks around the text are ignored, and parts that are not numbers or
// are negative become 0.
TEST(OSVersion, ParsesTriples)
{
    struct Case
    {
        const char *text;
        int64_t major, minor, patch;
    } cases[] = {{"10.15.7", 10, 15, 7},
                 {"14.2", 14, 2, 0},
                 {" 11.0.1 ", 11, 0, 1},
                 {"", 0, 0, 0},
                 {"x.5.-1", 0, 5, 0}};
    for (const Case &c : cases) {
        const NSOperatingSystemVersion v = ParseOSVersion(QString::fromLatin1(c.text));
        EXPECT_EQ(v.majorVersion, c.major) << c.text;
        EXPECT_EQ(v.minorVersion, c.minor) << c.text;
        EXPECT_EQ(v.patchVersion, c.patch) << c.text;
    }
}

TEST(OSVersion, AsksItsSourceOnce)
{
    int calls = 0;
    QString answer = QStringLiteral("10.15.7");
    TOSVersionCache cache([&] {
        ++calls;
        return answer;
    });
    EXPECT_EQ(cache.Get().minorVersion, 15);
    answer = QStringLiteral("13.1.0");
    EXPECT_EQ(cache.Get().majorVersion, 10);
    EXPECT_EQ(calls, 1);
}
