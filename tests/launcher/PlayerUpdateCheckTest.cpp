// When the update check is forced, and how the server's answer file is read.
#include "launcher/PlayerUpdateCheck.h"
#include "tests/support/TempHome.h"

#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>
#include <unistd.h>

using player_update::ForcedUpdateDue;
using player_update::ReadUpdateAnswer;

TEST(PlayerUpdateCheck, ForcedRulesInOrderWithInclusiveThresholds)
{
    struct Case
    {
        double appKit;
        int version;
        bool metal;
        bool lacksX86;
        bool forced;
    };
    const Case cases[] = {
        {2050, 505, false, false, false}, // rule 2 needs 501 or lower
        {2100, 505, false, false, true},  // rule 3
        {2022, 501, false, false, true},  // rule 2, inclusive
        {2022, 502, false, false, false}, {2021.9, 501, false, false, false}, {2095, 507, false, false, true},
        {2095, 508, false, false, false}, {0, 521, true, false, true},    // rule 4, inclusive
        {0, 522, true, false, false},     {3000, -1, true, false, false}, // no version file: never by the
                                                                          // version rules
        {1894, -1, false, true, true},                                    // rule 1
        {1893, -1, false, true, false},   {0, 100, false, true, false},   // nothing applies here by itself
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.appKit << " " << c.version << " " << c.metal << " " << c.lacksX86);
        EXPECT_EQ(ForcedUpdateDue(
                      c.appKit, c.metal, [&] { return c.lacksX86; }, [&] { return c.version; }),
                  c.forced);
    }
}

TEST(PlayerUpdateCheck, VersionIsAskedOnlyWhenARuleNeedsItAndOnce)
{
    int asked = 0;
    const auto version = [&] {
        ++asked;
        return 400;
    };
    const auto lacks = [] { return false; };
    EXPECT_FALSE(ForcedUpdateDue(0, false, lacks, version));
    EXPECT_EQ(asked, 0); // the lookup may raise or create folders: not without need
    EXPECT_TRUE(ForcedUpdateDue(2100, true, lacks, version));
    EXPECT_EQ(asked, 1);
    // A lookup that raises fails the evaluation (the run fails with its message).
    EXPECT_THROW(ForcedUpdateDue(0, true, lacks, []() -> int { throw Exception("self-directed"); }),
                 Exception);
}

TEST(PlayerUpdateCheck, AnswerFileIsReadAndAlwaysDeleted)
{
    const QString damaged = QString::fromUtf8("Ответ от сервера поврежден");
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString hash; // expected when accepted
        bool accepted;
    };
    const Case cases[] = {
        {"lower case", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef", true},
        {"mixed case kept", "0123456789ABCDEF0123456789abcdef", "0123456789ABCDEF0123456789abcdef", true},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "0123456789abcdef0123456789abcdef",
         "0123456789abcdef0123456789abcdef", true},
        {"line end", "0123456789abcdef0123456789abcdef\n", "", false},
        {"31 digits", "0123456789abcdef0123456789abcde", "", false},
        {"33 digits", "0123456789abcdef0123456789abcdef0", "", false},
        {"not hexadecimal", "0123456789abcdef0123456789abcdeg", "", false},
        {"empty", "", "", false},
        {"html page", "<html>moved</html>", "", false},
    };
    const QString file = QDir::homePath() + "/answer.redirect";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteTestFile(file, c.bytes);
        QString hash = QStringLiteral("old");
        if (c.accepted) {
            ReadUpdateAnswer(file, hash);
            EXPECT_EQ(hash, c.hash);
        } else {
            try {
                ReadUpdateAnswer(file, hash);
                ADD_FAILURE() << "accepted";
            } catch (const Exception &e) {
                EXPECT_EQ(e.Message(), damaged);
            }
        }
        EXPECT_FALSE(QFileInfo::exists(file)); // a damaged answer never stays for the next check
    }
    QString hash = QStringLiteral("old");
    ReadUpdateAnswer(file, hash); // no file: no answer
    EXPECT_EQ(hash, QString());
}

// An answer far longer than a hash is refused after its first bytes: the memory taken stays small
// however large the server's answer was.
TEST(PlayerUpdateCheck, AnOversizedAnswerIsRefusedWithinASmallBound)
{
    const QString file = QDir::homePath() + "/answer.redirect";
    WriteTestFile(file, "0123456789abcdef0123456789abcdef");
    constexpr off_t kSize = 256LL * 1024 * 1024;
    ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), kSize), 0); // sparse: no disk taken
    struct rusage before = {}, after = {};
    ::getrusage(RUSAGE_SELF, &before);
    QString hash = QStringLiteral("old");
    try {
        ReadUpdateAnswer(file, hash);
        ADD_FAILURE() << "accepted";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("Ответ от сервера поврежден"));
    }
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT((after.ru_maxrss - before.ru_maxrss) * 1024, 32LL * 1024 * 1024);
    EXPECT_FALSE(QFileInfo::exists(file));
}
