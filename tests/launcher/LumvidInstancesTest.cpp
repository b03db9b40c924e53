// Lumvid as a program: a second start hands its file to the running instance, which installs the
// file's player and starts it.
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <memory>
#include <vector>

#include <signal.h>

namespace {

// The environment of a Lumvid that a test starts: the test's home folder, with a private runtime
// folder in it for the socket, and no display.
QProcessEnvironment lumvidEnvironment(const QString &home)
{
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

} // namespace

TEST(Lumvid, SecondStartHandsItsFileToTheFirst)
{
    const QString demo = QStringLiteral(VELCREST_BINARY_DIR "/demo/demo.vcp");
    ASSERT_TRUE(QFileInfo::exists(demo)) << "build the demo_vcp target";
    const QString home = QDir::homePath();
    const QString log = home + "/player.log";
    QProcessEnvironment env = lumvidEnvironment(home);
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

TEST(Lumvid, SimultaneousStartsAllEndAndNoFileOpensTwice)
{
    // Each start opens one file. The running instance takes every file handed to it, and one that
    // arrives during a run replaces the run's file; once the player has started, the instance no
    // longer takes files, so a start never hands its file to an instance that is about to end.
    // Every start ends, at least one file reaches a player in every round, and none twice.
    const QString demo = QStringLiteral(VELCREST_BINARY_DIR "/demo/demo.vcp");
    ASSERT_TRUE(QFileInfo::exists(demo)) << "build the demo_vcp target";
    const QString home = QDir::homePath();
    QProcessEnvironment env = lumvidEnvironment(home);
    constexpr int kStarts = 3;
    QStringList files;
    for (int i = 0; i < kStarts; ++i) {
        files << home + QStringLiteral("/file%1.vcp").arg(i);
        ASSERT_TRUE(QFile::copy(demo, files.last()));
    }

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const QString log = home + QStringLiteral("/player%1.log").arg(round);
        env.insert("VELCREST_DEMO_PLAYER_LOG", log);
        std::vector<std::unique_ptr<QProcess>> starts;
        for (const QString &file : files) {
            starts.push_back(std::make_unique<QProcess>());
            starts.back()->setProcessEnvironment(env);
            starts.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            starts.back()->start(QStringLiteral(LUMVID_EXECUTABLE), {file});
        }
        for (auto &p : starts) {
            ASSERT_TRUE(p->waitForFinished(30000));
            EXPECT_EQ(p->exitCode(), 0);
        }
        QStringList expected;
        for (const QString &file : files)
            expected << "Velcrest demo player: " + file;
        auto readLog = [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        WaitUntil([&] { return readLog().count('\n') >= 1; }, 10000);
        QThread::msleep(300);
        const QStringList lines = QString::fromUtf8(readLog()).split('\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 1);
        for (const QString &line : lines) {
            EXPECT_TRUE(expected.contains(line)) << line.toStdString();
            EXPECT_EQ(lines.count(line), 1) << line.toStdString();
        }
    }
}

namespace {
// True once process `pid` has its window up: it catches SIGTERM (bit 15 of its caught-signal mask).
bool catchesTerminate(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
    return false;
}
} // namespace

TEST(Lumvid, SocketFolderTakenBySomeoneElseIsPassedBy)
{
    // With no runtime folder, the socket goes to /tmp/velcrest-<uid>. Here /tmp is a private copy (a
    // user and mount namespace) where that name is taken by a plain file: Lumvid still runs, with its
    // socket in a folder of the user's own.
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
    ASSERT_TRUE(lumvid.waitForStarted());
    EXPECT_TRUE(WaitUntil([&] {
        return catchesTerminate(lumvid.processId()) || lumvid.state() == QProcess::NotRunning;
    }));
    // The listening socket, as the kernel lists it (the network namespace is the test's own): it was
    // made in the folder and then given its name there.
    const QByteArray socket = QFile::encodeName(home + "/Library/Caches/app.velcrest.lumvid/");
    QByteArray listed;
    EXPECT_TRUE(WaitUntil([&] {
        QFile unix(QStringLiteral("/proc/%1/net/unix").arg(lumvid.processId()));
        listed = unix.open(QIODevice::ReadOnly) ? unix.readAll() : QByteArray();
        return listed.contains(socket);
    }, 5000)) << socket.toStdString() << "\n" << listed.toStdString();
    lumvid.terminate();
    ASSERT_TRUE(lumvid.waitForFinished(20000));
    EXPECT_EQ(lumvid.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(lumvid.exitCode(), 0);
    EXPECT_FALSE(lumvid.readAllStandardError().contains("private folder"));
}

TEST(Lumvid, TerminateRequestClosesTheWindow)
{
    const QString home = QDir::homePath();
    const QProcessEnvironment env = lumvidEnvironment(home);
    QProcess lumvid;
    lumvid.setProcessEnvironment(env);
    lumvid.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lumvid.start(QStringLiteral(LUMVID_EXECUTABLE), {});
    ASSERT_TRUE(lumvid.waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(home + "/run/lumvid.socket"); }));
    ASSERT_TRUE(WaitUntil([&] { return catchesTerminate(lumvid.processId()); }));
    lumvid.terminate(); // SIGTERM
    ASSERT_TRUE(lumvid.waitForFinished(20000));
    // An orderly end: the window closed, the event loop returned and the socket was taken down.
    EXPECT_EQ(lumvid.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(lumvid.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(home + "/run/lumvid.socket"));
}

TEST(Lumvid, OnlyTheInstanceThatStaysEntersDumpMode)
{
    // With the marker present for both starts, the running instance logs and the start that hands
    // its request to it shows no box, prints nothing of dump mode and writes no log.
    const QString home = QDir::homePath();
    WriteTestFile(home + "/Desktop/DumpAllExceptions.txt", "");
    const QProcessEnvironment env = lumvidEnvironment(home);
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(LUMVID_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return catchesTerminate(first.processId()); }));
    const QDir logs(home + "/Desktop/DumpAllExceptions", "*.log");
    ASSERT_EQ(logs.entryList().size(), 1);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(LUMVID_EXECUTABLE), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray output = second.readAllStandardOutput() + second.readAllStandardError();
    EXPECT_FALSE(output.contains("Debug mode enabled")) << output.toStdString();
    EXPECT_FALSE(output.contains("Dump mode enabled")) << output.toStdString();
    EXPECT_EQ(logs.entryList().size(), 1);

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_TRUE(first.readAllStandardError().contains("Information: Debug mode enabled"));
}

TEST(Lumvid, OpensALocalFileWithoutLoadingTheWebEngine)
{
    // The web engine is a module that only a failed-download window loads: from the window's first
    // appearance to the player's start, the libraries mapped into Lumvid include no part of it.
    // libcurl is opened by the first transfer (here the player's update check), not at start.
    const QString demo = QStringLiteral(VELCREST_BINARY_DIR "/demo/demo.vcp");
    ASSERT_TRUE(QFileInfo::exists(demo)) << "build the demo_vcp target";
    const QString home = QDir::homePath();
    const QString log = home + "/player.log";
    QProcessEnvironment env = lumvidEnvironment(home);
    env.insert("VELCREST_DEMO_PLAYER_LOG", log);
    QProcess lumvid;
    lumvid.setProcessEnvironment(env);
    lumvid.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    lumvid.start(QStringLiteral(LUMVID_EXECUTABLE), {});
    ASSERT_TRUE(lumvid.waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return catchesTerminate(lumvid.processId()); }));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(home + "/run/lumvid.socket"); }));

    QFile maps(QStringLiteral("/proc/%1/maps").arg(lumvid.processId()));
    auto readMaps = [&] {
        maps.close();
        return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    };
    QByteArray last = readMaps();
    ASSERT_TRUE(last.contains("libQt6Widgets")) << "the maps of a running Lumvid list its libraries";
    EXPECT_FALSE(last.contains("WebEngine"));
    EXPECT_FALSE(last.contains("libcurl"));

    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(LUMVID_EXECUTABLE), {demo});
    int samples = 0;
    while (lumvid.state() != QProcess::NotRunning) {
        const QByteArray now = readMaps();
        if (now.contains("libQt6Widgets")) {
            ++samples;
            last = now;
            EXPECT_FALSE(now.contains("WebEngine"));
        }
        lumvid.waitForFinished(5);
    }
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(lumvid.exitCode(), 0);
    EXPECT_GT(samples, 0);
    EXPECT_FALSE(last.contains("WebEngine"));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(log).size() > 0; }));
    EXPECT_TRUE(ReadTestFile(log).startsWith("Velcrest demo player: " + demo.toUtf8()));
}
