#include "foundation/suDumpAllExceptionHandlers.h"
#include "foundation/ProductSettings.h"
#include "foundation/suCryptUtilsUnit.h"
#include "platform/Alerts.h"
#include "rtl/Exceptions.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

class DumpMode : public testing::Test
{
protected:
    void SetUp() override
    {
        home = qEnvironmentVariable("HOME");
        ProductSettings::SetValue(QStringLiteral("CipherKey"),
                                  QStringLiteral("000102030405060708090a0b0c0d0e0f"));
        qunsetenv("XDG_CONFIG_HOME");
        previousSink =
            platform::SetAlertSink([this](platform::AlertLevel level, const QString &m, const QString &t) {
                alerts << t + QStringLiteral(": ") + m;
            });
        Exception::SetCreateHook([this](Exception &) { ++chained; });
    }
    void TearDown() override
    {
        dump_all_exceptions::Stop();
        Exception::SetCreateHook({});
        platform::SetAlertSink(previousSink);
    }

    QString desktop() const { return home + QStringLiteral("/Desktop"); }
    QStringList logLines() const
    {
        return QString::fromUtf8(ReadTestFile(dump_all_exceptions::LogFileName())).split(QLatin1Char('\n'));
    }

    QString home;
    QStringList alerts;
    std::atomic<int> chained{0};
    platform::AlertSink previousSink;
};

TEST_F(DumpMode, WithoutMarkerNothingHappens)
{
    EXPECT_FALSE(dump_all_exceptions::Start());
    EXPECT_EQ(dump_all_exceptions::LogFileName(), QString());
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/DumpAllExceptions")));
    EXPECT_TRUE(alerts.isEmpty());
    try {
        throw EConvertError(QStringLiteral("bad"));
    } catch (const EConvertError &) {
    }
    EXPECT_EQ(chained, 1);
}

TEST_F(DumpMode, MarkerInEitherPlaceLogsToThePrivateDesktopFolder)
{
    // The Downloads folder comes from the user-folder file here; the Desktop is the default one.
    WriteTestFile(home + QStringLiteral("/.config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    for (const QString &marker : {home + QStringLiteral("/Dl/DumpAllExceptions.txt"),
                                  desktop() + QStringLiteral("/DumpAllExceptions.txt")}) {
        WriteTestFile(marker, "");
        ASSERT_TRUE(dump_all_exceptions::Start()) << marker.toStdString();
        const QString log = dump_all_exceptions::LogFileName();
        EXPECT_TRUE(log.startsWith(desktop() + QStringLiteral("/DumpAllExceptions/"))) << log.toStdString();
        EXPECT_TRUE(log.endsWith(QStringLiteral(".log")));
        EXPECT_EQ(alerts, QStringList{QStringLiteral("Information: Debug mode enabled")});
        const QStringList lines = logLines();
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], QStringLiteral("Run application:"));
        EXPECT_FALSE(lines[1].isEmpty());
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(
            ::stat(QFile::encodeName(desktop() + QStringLiteral("/DumpAllExceptions")).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        dump_all_exceptions::Stop();
        QFile::remove(marker);
        alerts.clear();
    }
}

TEST_F(DumpMode, RaisedExceptionIsLoggedWithItsStackAndStillChained)
{
    WriteTestFile(desktop() + QStringLiteral("/DumpAllExceptions.txt"), "");
    ASSERT_TRUE(dump_all_exceptions::Start());
    try {
        throw EConvertError(QStringLiteral("bad"));
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("bad"));
    }
    EXPECT_EQ(chained, 1);

    const QStringList lines = logLines();
    const qsizetype raised = lines.indexOf(QStringLiteral("Raised exception"));
    ASSERT_GE(raised, 2);
    EXPECT_EQ(lines[raised + 1], QStringLiteral("Exception Data:"));
    const qsizetype stack = lines.indexOf(QStringLiteral("Stack:"), raised);
    ASSERT_GT(stack, raised + 2);
    QString enciphered = lines.mid(raised + 2, stack - raised - 2).join(QLatin1Char('\n'));
    EXPECT_EQ(DecryptString(enciphered), QStringLiteral("EConvertError: bad"));
    const QStringList frames = lines.mid(stack + 1).filter(QRegularExpression(QStringLiteral("\\S")));
    EXPECT_GE(frames.size(), 1);
    EXPECT_LE(frames.size(), 20);
}

TEST_F(DumpMode, UnwritableLogAndPlantedLinkChangeNothingForTheProgram)
{
    WriteTestFile(desktop() + QStringLiteral("/DumpAllExceptions.txt"), "");
    ASSERT_TRUE(dump_all_exceptions::Start());
    const QString log = dump_all_exceptions::LogFileName();

    // A link planted at the log's name is not followed.
    const QString victim = home + QStringLiteral("/victim.txt");
    WriteTestFile(victim, "untouched");
    ASSERT_TRUE(QFile::remove(log));
    ASSERT_TRUE(QFile::link(victim, log));
    EXPECT_THROW(throw EConvertError(QStringLiteral("one")), EConvertError);
    EXPECT_EQ(ReadTestFile(victim), QByteArray("untouched"));

    // The folder replaced by a plain file: raising still works, without recursion.
    QDir(desktop() + QStringLiteral("/DumpAllExceptions")).removeRecursively();
    WriteTestFile(desktop() + QStringLiteral("/DumpAllExceptions"), "file");
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(throw EConvertError(QStringLiteral("two")), EConvertError);
    EXPECT_EQ(chained, 4);
}

TEST_F(DumpMode, ExceptionsOfManyThreadsKeepTheirLinesTogether)
{
    WriteTestFile(desktop() + QStringLiteral("/DumpAllExceptions.txt"), "");
    ASSERT_TRUE(dump_all_exceptions::Start());
    constexpr int kThreads = 4, kRaises = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kRaises; ++i) {
                try {
                    throw EConvertError(QStringLiteral("x"));
                } catch (const EConvertError &) {
                }
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(chained, kThreads * kRaises);

    // Every block is "Raised exception", "Exception Data:", the cipher lines, "Stack:" and the frames,
    // and no other block's heading falls inside it.
    const QStringList lines = logLines();
    int blocks = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] != QStringLiteral("Raised exception"))
            continue;
        ++blocks;
        ASSERT_LT(i + 1, lines.size());
        EXPECT_EQ(lines[i + 1], QStringLiteral("Exception Data:"));
        const qsizetype stack = lines.indexOf(QStringLiteral("Stack:"), i);
        ASSERT_GT(stack, i);
        EXPECT_EQ(DecryptString(lines.mid(i + 2, stack - i - 2).join(QLatin1Char('\n'))),
                  QStringLiteral("EConvertError: x"));
    }
    EXPECT_EQ(blocks, kThreads * kRaises);
}

} // namespace
