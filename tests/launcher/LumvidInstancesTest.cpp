// Lumvid as a program: a second start hands its file to the running instance, which installs the
// file's player and starts it.
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <signal.h>

TEST(Lumvid, SecondStartHandsItsFileToTheFirst)
{
    const QString demo = QStringLiteral(VELCREST_BINARY_DIR "/demo/demo.vcp");
    ASSERT_TRUE(QFileInfo::exists(demo)) << "build the demo_vcp target";
    const QString home = QDir::homePath();
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString log = home + "/player.log";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VELCREST_DEMO_PLAYER_LOG", log);

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(LUMVID_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(home + "/run/lumvid.socket"); }));

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(LUMVID_EXECUTABLE), {demo});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);

    // The first instance opens the file, starts its player and ends.
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitCode(), 0);
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(log).size() > 0; }));
    QThread::msleep(50);
    EXPECT_EQ(ReadTestFile(log), "Velcrest demo player: " + demo.toUtf8() + "\n");
    EXPECT_TRUE(
        QFileInfo(home + "/Library/Application Support/Velcrest Player/" DEMO_PLAYER_HASH ".app").isDir());
}

TEST(Lumvid, NoPrivateSocketFolderEndsWithAMessage)
{
    // With no runtime folder, the socket goes to /tmp/velcrest-<uid>. Here /tmp is a private copy (a
    // user and mount namespace) where that name is taken by a plain file.
    const QString shell = QStringLiteral("mount -t tmpfs none /tmp && : > /tmp/velcrest-$(id -u)");
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {"-rm", "sh", "-c", shell});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no private /tmp through unshare here";

    const QString home = QDir::homePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.remove("XDG_RUNTIME_DIR");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess lumvid;
    lumvid.setProcessEnvironment(env);
    // The build may itself live under /tmp, which the new mount hides: start the program through the
    // working folder, which keeps pointing at the folder underneath.
    const QFileInfo program(QStringLiteral(LUMVID_EXECUTABLE));
    lumvid.setWorkingDirectory(program.absolutePath());
    lumvid.start(QStringLiteral("unshare"),
                 {"-rm", "sh", "-c", shell + " && exec ./\"$0\"", program.fileName()});
    ASSERT_TRUE(lumvid.waitForFinished(20000));
    EXPECT_EQ(lumvid.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(lumvid.exitCode(), 1);
    EXPECT_TRUE(lumvid.readAllStandardError().contains("is not a private folder of this user"));
}

TEST(Lumvid, TerminateRequestClosesTheWindow)
{
    const QString home = QDir::homePath();
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("QT_QPA_PLATFORM", "offscreen");

    QProcess lumvid;
    lumvid.setProcessEnvironment(env);
    lumvid.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lumvid.start(QStringLiteral(LUMVID_EXECUTABLE), {});
    ASSERT_TRUE(lumvid.waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(home + "/run/lumvid.socket"); }));
    // The window is up once the program catches SIGTERM (bit 15 of its caught-signal mask).
    ASSERT_TRUE(WaitUntil([&] {
        QFile status(QStringLiteral("/proc/%1/status").arg(lumvid.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
        return false;
    }));
    lumvid.terminate(); // SIGTERM
    ASSERT_TRUE(lumvid.waitForFinished(20000));
    // An orderly end: the window closed, the event loop returned and the socket was taken down.
    EXPECT_EQ(lumvid.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(lumvid.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(home + "/run/lumvid.socket"));
}
