// The remote demo as a user runs it, without a display: scripts/demo --remote serves the demo file
// and the player server from a local nginx, Lumvid opens a link to the file, downloads the player
// build and starts it with the hand-over file.
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

TEST(DemoScript, RemoteDemoDownloadsThePlayerAndStartsIt)
{
    const QString home = QDir::homePath() + QStringLiteral("/demo-home");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DEMO_HOME"), home);
    env.insert(QStringLiteral("DEMO_BUILD"), QStringLiteral(VELCREST_BINARY_DIR));

    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral(VELCREST_SOURCE_DIR "/scripts/demo"), {QStringLiteral("--remote")});
    ASSERT_TRUE(demo.waitForFinished(240000));
    const QString output = QString::fromUtf8(demo.readAll());
    ASSERT_EQ(demo.exitCode(), 0) << output.toStdString();

    const QStringList log = QString::fromUtf8(ReadTestFile(home + "/player.log")).split('\n');
    ASSERT_GE(log.size(), 2) << output.toStdString();
    EXPECT_TRUE(log[0].endsWith(QLatin1String(".vcpurl"))) << log[0].toStdString();
    EXPECT_TRUE(log[1].startsWith(QLatin1String("address: http://127.0.0.1:"))) << log[1].toStdString();
    EXPECT_TRUE(log[1].endsWith(QLatin1String("/files/demo.vcp"))) << log[1].toStdString();
    EXPECT_TRUE(
        QFileInfo::exists(home + "/Library/Application Support/Velcrest Player/" DEMO_PLAYER_HASH ".app"));
}
