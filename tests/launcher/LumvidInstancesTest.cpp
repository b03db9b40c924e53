// Lumvid as a program: a second start hands its file to the running instance, which installs the
// file's player and starts it; a start that the instance can no longer take runs its file itself.
#include "rtl/UniqueFd.h"
#include "tests/net/support/LocalServers.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

// A connection to the running instance's socket made by hand (none when it cannot be made).
UniqueFd connectToInstance(const QString &socket)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const QByteArray path = QFile::encodeName(socket);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return {};
    return fd;
}

// A start's request as it goes over the socket: its length (4 bytes, big-endian), then the UTF-8 text.
QByteArray requestMessage(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const quint32 size = quint32(utf8.size());
    const char length[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return QByteArray(length, 4) + utf8;
}

// Sends `bytes` over `fd` and reads the answer: the first byte that comes within `ms` (empty when
// none does, or the connection ends).
QByteArray exchangeWith(int fd, const QByteArray &bytes, int ms = 5000)
{
    if (!bytes.isEmpty())
        ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    pollfd p = {fd, POLLIN, 0};
    char byte;
    if (::poll(&p, 1, ms) != 1 || ::recv(fd, &byte, 1, 0) != 1)
        return {};
    return QByteArray(1, byte);
}

const QByteArray kAck(1, '\x06');
const QByteArray kConfirm(1, '\x05');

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
    EXPECT_TRUE(WaitUntil(
        [&] { return catchesTerminate(lumvid.processId()) || lumvid.state() == QProcess::NotRunning; }));
    // The listening socket, as the kernel lists it (the network namespace is the test's own): it was
    // made in the folder and then given its name there.
    const QByteArray socket = QFile::encodeName(home + "/Library/Caches/app.velcrest.lumvid/");
    QByteArray listed;
    EXPECT_TRUE(WaitUntil(
        [&] {
            QFile unix(QStringLiteral("/proc/%1/net/unix").arg(lumvid.processId()));
            listed = unix.open(QIODevice::ReadOnly) ? unix.readAll() : QByteArray();
            return listed.contains(socket);
        },
        5000))
        << socket.toStdString() << "\n"
        << listed.toStdString();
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

namespace {

// A copy of Lumvid whose player server is a local nginx serving the demo player's package, the demo
// file behind a link, and local copies of it; the players folder's unpack lock can be held, which
// keeps a running instance in its install step (its event loop stands still meanwhile).
class HandOverRoad : public testing::Test
{
protected:
    void SetUp() override
    {
        const QString demoDir = QStringLiteral(VELCREST_BINARY_DIR "/demo");
        ASSERT_TRUE(QFileInfo::exists(demoDir + "/demo.vcp")) << "build the demo_vcp target";
        home = QDir::homePath();
        env = lumvidEnvironment(home);
        env.insert("VELCREST_DEMO_PLAYER_LOG", home + "/player.log");
        www = nettest::MakeTempFolder("handover-www");
        QDir().mkpath(www + "/files");
        QDir().mkpath(www + "/playerversions");
        for (const QString &name :
             {QStringLiteral(DEMO_PLAYER_HASH ".zip"), QStringLiteral(DEMO_PLAYER_HASH ".zip.sign")})
            ASSERT_TRUE(QFile::copy(demoDir + "/" + name, www + "/playerversions/" + name));
        ASSERT_TRUE(QFile::copy(demoDir + "/demo.vcp", www + "/files/demo.vcp"));
        nginx = std::make_unique<nettest::NginxServer>(www, true);
        link = QStringLiteral("velcrest:h|127.0.0.1:%1/files/demo.vcp").arg(nginx->Port());
        for (const QString &name : {QStringLiteral("file1.vcp"), QStringLiteral("file2.vcp")})
            ASSERT_TRUE(QFile::copy(demoDir + "/demo.vcp", home + "/" + name));

        const QString bundle =
            QFileInfo(QStringLiteral(LUMVID_EXECUTABLE)).absoluteDir().absoluteFilePath("../..");
        ASSERT_EQ(QProcess::execute("cp", {"-a", QDir::cleanPath(bundle), home + "/Lumvid.app"}), 0);
        const QString ini = home + "/Lumvid.app/Contents/Resources/product.ini";
        QString text = QString::fromUtf8(ReadTestFile(ini));
        text.replace(QRegularExpression("(?m)^PlayerDownloadBase=.*$"),
                     "PlayerDownloadBase=" + nginx->Url("/playerversions/"));
        ASSERT_TRUE(QFile::remove(ini));
        WriteTestFile(ini, text.toUtf8());
        program = home + "/Lumvid.app/Contents/MacOS/Lumvid";
    }

    void TearDown() override
    {
        for (auto &p : started)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        nginx.reset();
        QDir(www).removeRecursively();
    }

    QProcess &start(const QStringList &arguments)
    {
        started.push_back(std::make_unique<QProcess>());
        QProcess &p = *started.back();
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, arguments);
        EXPECT_TRUE(p.waitForStarted());
        return p;
    }

    // Holds the unpack lock of the players folder until Release.
    void HoldInstalls()
    {
        const QString players = home + "/Library/Application Support/Velcrest Player";
        QDir().mkpath(players);
        lock = ::open(QFile::encodeName(players + "/.unpacking.lock").constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }
    void ReleaseInstalls()
    {
        ::close(lock);
        lock = -1;
    }
    static bool Ended(QProcess &p) { return p.state() == QProcess::NotRunning || p.waitForFinished(10); }
    // True while SIGTERM waits to be taken by process `pid`.
    static bool TerminatePending(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : status.readAll().split('\n'))
            if ((line.startsWith("ShdPnd:") || line.startsWith("SigPnd:")) &&
                (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1) & 1) != 0)
                return true;
        return false;
    }
    // True while process `pid` waits for a lock (the unpack lock: the only one the test holds).
    static bool WaitsForALock(qint64 pid)
    {
        QFile locks("/proc/locks");
        if (!locks.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : locks.readAll().split('\n'))
            if (line.contains("->") && line.simplified().split(' ').contains(QByteArray::number(pid)))
                return true;
        return false;
    }

    // The lines the demo player wrote, once `done` holds for them (or the time is up).
    QStringList PlayerLines(const std::function<bool(const QStringList &)> &done)
    {
        QStringList lines;
        WaitUntil(
            [&] {
                lines = QString::fromUtf8(ReadTestFile(home + "/player.log")).split('\n', Qt::SkipEmptyParts);
                return done(lines);
            },
            15000);
        QThread::msleep(300); // a line that would come twice
        return QString::fromUtf8(ReadTestFile(home + "/player.log")).split('\n', Qt::SkipEmptyParts);
    }

    // The later start's file was opened by the demo player, exactly once.
    void ExpectSecondFileOpenedOnce()
    {
        const QString opened = "Velcrest demo player: " + home + "/file2.vcp";
        const QStringList lines = PlayerLines([&](const QStringList &l) { return l.contains(opened); });
        EXPECT_EQ(lines.count(opened), 1) << lines.join('\n').toStdString();
    }
    // Both starts ended normally, and the later one's file was opened once.
    void ExpectBothEndedAndSecondFileOpenedOnce(QProcess &first, QProcess &second)
    {
        for (QProcess *p : {&first, &second}) {
            ASSERT_TRUE(Ended(*p) || p->waitForFinished(30000));
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p->exitCode(), 0);
        }
        ExpectSecondFileOpenedOnce();
    }

    QString home, www, link, program;
    QProcessEnvironment env;
    std::unique_ptr<nettest::NginxServer> nginx;
    std::vector<std::unique_ptr<QProcess>> started;
    int lock = -1;
};

} // namespace

TEST_F(HandOverRoad, RequestDuringTheInstallRunsOnce)
{
    // The running instance has downloaded the link's player build and installs it; the start that
    // comes meanwhile is acknowledged, so its file must run, once (here in the instance, whose run
    // gives way to it).
    HoldInstalls();
    QProcess &first = start({link});
    ASSERT_TRUE(WaitUntil([&] { return WaitsForALock(first.processId()); }, 30000));
    QProcess &second = start({home + "/file2.vcp"});
    ASSERT_TRUE(WaitUntil([&] { return Ended(second) || WaitsForALock(second.processId()); }));
    ReleaseInstalls();
    ExpectBothEndedAndSecondFileOpenedOnce(first, second);
}

TEST_F(HandOverRoad, RequestThatComesWithATerminateRunsOnce)
{
    // The instance is asked to end while its event loop stands still in the install step, and a start
    // comes just before or just after. One that comes after is refused and runs its file itself; one
    // acknowledged before runs in the instance, whose end gives way to it.
    for (const bool terminateFirst : {true, false}) {
        SCOPED_TRACE(terminateFirst ? "terminate, then the start" : "the start, then terminate");
        QFile::remove(home + "/player.log");
        QDir(home + "/Library/Application Support/Velcrest Player").removeRecursively();
        HoldInstalls();
        QProcess &first = start({link});
        ASSERT_TRUE(WaitUntil([&] { return WaitsForALock(first.processId()); }, 30000));
        ASSERT_TRUE(WaitUntil([&] { return catchesTerminate(first.processId()); }));
        const auto terminate = [&] {
            ::kill(pid_t(first.processId()), SIGTERM);
            // Taken by a thread other than the waiting one.
            return WaitUntil([&] { return !TerminatePending(first.processId()); });
        };
        if (terminateFirst) {
            ASSERT_TRUE(terminate());
        }
        QProcess &second = start({home + "/file2.vcp"});
        ASSERT_TRUE(WaitUntil([&] { return Ended(second) || WaitsForALock(second.processId()); }));
        if (!terminateFirst) {
            ASSERT_TRUE(terminate());
        }
        ReleaseInstalls();
        ExpectBothEndedAndSecondFileOpenedOnce(first, second);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(HandOverRoad, WhatSitsAtTheSocketsNameStopsNoStart)
{
    // Something of the user's at the socket's name in the runtime folder, where the instance cannot
    // put its socket, or at the name of the lock starts take turns with: Lumvid opens its file as
    // usual (listening, where it must, in a new private folder of its own), and leaves it there.
    for (const QString &name : {QStringLiteral("lumvid.socket"), QStringLiteral("lumvid.socket.lock")}) {
        SCOPED_TRACE(name.toStdString());
        QFile::remove(home + "/player.log");
        QDir(home + "/Library/Application Support/Velcrest Player").removeRecursively();
        QDir(home + "/run").removeRecursively();
        lumvidEnvironment(home);
        const QString obstacle = home + "/run/" + name;
        WriteTestFile(obstacle + "/kept", "kept");
        QElapsedTimer took;
        took.start();
        QProcess &lumvid = start({home + "/file1.vcp"});
        ASSERT_TRUE(lumvid.waitForFinished(30000));
        EXPECT_EQ(lumvid.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(lumvid.exitCode(), 0);
        // Starts took turns for 15 seconds at most behind a folder at the lock's name.
        EXPECT_LT(took.elapsed(), 10000);
        const QString opened = "Velcrest demo player: " + home + "/file1.vcp";
        EXPECT_EQ(PlayerLines([&](const QStringList &l) { return l.contains(opened); }), QStringList{opened});
        EXPECT_EQ(ReadTestFile(obstacle + "/kept"), "kept");
    }
}

TEST_F(HandOverRoad, AnEndStartsNoPlayer)
{
    // The instance is asked to end (SIGTERM) while its event loop stands still in the install step,
    // where the player would be started right after: no player starts, and the program ends. A
    // request a later start handed over before the end still runs, and the program ends after it.
    struct Case
    {
        const char *what;
        QString first;
        // What a later start hands over before the end; none when empty.
        QString second;
    } cases[] = {
        {"a downloaded build installed", link, {}},
        {"a carried build unpacked", home + "/file1.vcp", {}},
        {"a request handed over before, whose server sends a page", link,
         QStringLiteral("velcrest:h|127.0.0.1:%1/files/missing.vcp").arg(nginx->Port())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(home + "/player.log");
        QDir(home + "/Library/Application Support/Velcrest Player").removeRecursively();
        HoldInstalls();
        QProcess &first = start({c.first});
        ASSERT_TRUE(WaitUntil([&] { return WaitsForALock(first.processId()); }, 30000));
        ASSERT_TRUE(WaitUntil([&] { return catchesTerminate(first.processId()); }));
        if (!c.second.isEmpty()) {
            QProcess &second = start({c.second});
            ASSERT_TRUE(second.waitForFinished(20000));
            EXPECT_EQ(second.exitCode(), 0);
        }
        ::kill(pid_t(first.processId()), SIGTERM);
        // Taken by a thread other than the waiting one.
        ASSERT_TRUE(WaitUntil([&] { return !TerminatePending(first.processId()); }));
        ReleaseInstalls();
        ASSERT_TRUE(first.waitForFinished(30000));
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.exitCode(), 0);
        QThread::msleep(300); // a player that would start late
        EXPECT_EQ(ReadTestFile(home + "/player.log"), "");
    }
}

TEST_F(HandOverRoad, TheWindowNeverWaitsForAStartThatHasYetToConfirm)
{
    // A process of the user opens a connection, sends a request and, acknowledged, never confirms.
    // The instance, asked to end or starting its player, decides at once: it ends well before the
    // connection's five seconds are over, and the request, confirmed late, is refused and never runs.
    struct Case
    {
        const char *what;
        // The instance's own request; none when empty.
        QString request;
    } cases[] = {
        {"asked to end", {}},
        {"starting its player", link},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(home + "/player.log");
        QDir(home + "/Library/Application Support/Velcrest Player").removeRecursively();
        if (!c.request.isEmpty())
            HoldInstalls();
        QProcess &first = start(c.request.isEmpty() ? QStringList() : QStringList{c.request});
        ASSERT_TRUE(WaitUntil([&] { return catchesTerminate(first.processId()); }, 30000));
        if (!c.request.isEmpty()) {
            ASSERT_TRUE(WaitUntil([&] { return WaitsForALock(first.processId()); }, 30000));
        }
        const UniqueFd hanging = connectToInstance(home + "/run/lumvid.socket");
        ASSERT_TRUE(hanging.valid());
        ASSERT_EQ(exchangeWith(hanging.get(), requestMessage(home + "/file2.vcp")), kAck);
        QElapsedTimer took;
        took.start();
        if (c.request.isEmpty())
            first.terminate();
        else
            ReleaseInstalls();
        ASSERT_TRUE(first.waitForFinished(30000));
        EXPECT_LT(took.elapsed(), 4000);
        EXPECT_EQ(first.exitCode(), 0);
        EXPECT_NE(exchangeWith(hanging.get(), kConfirm), kAck);
        // The link's player started (with its hand-over file), and nothing else.
        if (!c.request.isEmpty())
            WaitUntil([&] { return QFileInfo(home + "/player.log").size() > 0; }, 10000);
        QThread::msleep(300); // a player that would start late
        const QString log = QString::fromUtf8(ReadTestFile(home + "/player.log"));
        EXPECT_EQ(log.count("Velcrest demo player: "), c.request.isEmpty() ? 0 : 1) << log.toStdString();
        EXPECT_FALSE(log.contains("file2.vcp")) << log.toStdString();
    }
}

TEST_F(HandOverRoad, StartBehindConnectionsThatHang)
{
    // Another process of the user opens connections to the running instance and leaves them
    // hanging: idle, as many as the instance has descriptors, or each with a request acknowledged
    // and never confirmed. A start still hands its file over at once, and the file runs once.
    constexpr rlim_t kDescriptors = 256;
    struct Case
    {
        const char *what;
        // The instance's limit of descriptors; none when 0.
        rlim_t descriptors;
        int connections;
        QByteArray sent;
    } cases[] = {
        {"idle, using up the descriptors", kDescriptors, 400, {}},
        {"acknowledged and never confirmed", 0, 40, requestMessage(home + "/file1.vcp")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(home + "/player.log");
        started.push_back(std::make_unique<QProcess>());
        QProcess &first = *started.back();
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        if (c.descriptors != 0)
            first.setChildProcessModifier([limit = c.descriptors] {
                const rlimit rl = {limit, limit};
                ::setrlimit(RLIMIT_NOFILE, &rl);
            });
        first.start(program, {});
        ASSERT_TRUE(first.waitForStarted());
        ASSERT_TRUE(WaitUntil([&] { return catchesTerminate(first.processId()); }));
        const QString socket = home + "/run/lumvid.socket";
        ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(socket); }));

        const auto descriptorsOf = [](qint64 pid) {
            return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                .size();
        };
        std::vector<UniqueFd> hanging;
        for (int i = 0; i < c.connections; ++i) {
            if (c.descriptors != 0 && descriptorsOf(first.processId()) >= qsizetype(c.descriptors) - 4)
                break;
            UniqueFd fd = connectToInstance(socket);
            if (!fd.valid())
                continue;
            if (!c.sent.isEmpty()) {
                EXPECT_EQ(exchangeWith(fd.get(), c.sent), kAck) << i;
            }
            hanging.push_back(std::move(fd));
            if (i % 8 == 7)
                QThread::msleep(10); // the instance takes them as they come
        }
        ASSERT_GE(hanging.size(), c.descriptors != 0 ? 100u : size_t(c.connections));

        QElapsedTimer took;
        took.start();
        QProcess &second = start({home + "/file2.vcp"});
        ASSERT_TRUE(second.waitForFinished(40000));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_LT(took.elapsed(), 15000);
        // The running instance took the file, started its player and ended.
        ASSERT_TRUE(first.waitForFinished(30000));
        EXPECT_EQ(first.exitCode(), 0);
        ExpectSecondFileOpenedOnce();
        EXPECT_FALSE(ReadTestFile(home + "/player.log").contains("file1.vcp"));
    }
}
