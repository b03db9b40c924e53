#include "foundation/suFileUtilsUnit.h"
#include "net/vcNetCacheCleanerUnit.h"
#include "platform/ProcessOutput.h"
#include "tests/support/FlockFault.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// Dates `path` (not following a link) `ageSeconds` back; a negative age dates it in the future.
void SetAge(const QString &path, int64_t ageSeconds)
{
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec -= ageSeconds;
    times[0] = times[1];
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

struct Fixture
{
    const char *name;
    int64_t age; // seconds; negative: in the future
};

// A cache folder with the files of kFiles (sub-folders made as needed), each of its age, plus
// "outside.map", an old file outside the folder, and "link.cache" in it pointing there.
class NetCacheCleaner : public ::testing::Test
{
protected:
    void Make(const QString &folder)
    {
        for (const Fixture &f : kFiles) {
            WriteTestFile(folder + QString::fromUtf8(f.name), QByteArray(10, 'x'));
            SetAge(folder + QString::fromUtf8(f.name), f.age);
        }
        WriteTestFile(m_home.file(QStringLiteral("outside.map")), "keep");
        SetAge(m_home.file(QStringLiteral("outside.map")), 30 * kDay);
        ASSERT_TRUE(
            QFile::link(m_home.file(QStringLiteral("outside.map")), folder + QStringLiteral("link.cache")));
        SetAge(folder + QStringLiteral("link.cache"), 30 * kDay);
    }

    static QStringList Survivors(const QString &folder)
    {
        QStringList names;
        QDir dir(folder);
        for (const QFileInfo &info :
             dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
            names << info.fileName();
        for (const QFileInfo &info :
             QDir(folder + QStringLiteral("sub")).entryInfoList(QDir::Files, QDir::Name))
            names << QStringLiteral("sub/") + info.fileName();
        return names;
    }

    TempHome m_home;
    static constexpr Fixture kFiles[] = {
        {"a.map", 6 * kDay + 12 * kHour},
        {"b.map", 7 * kDay + kHour},
        {"c.link", 6 * kDay + 12 * kHour},
        {"d.link", 7 * kDay + kHour},
        {"e.cache", 6 * kDay + 12 * kHour},
        {"f.cache", 7 * kDay + kHour},
        {"g.tmp", 30 * kDay},
        {"h.cache.bak", 30 * kDay},
        {"sub/i.cache", 30 * kDay},
        {"later.cache", -(8 * kDay)},
        {"new.cache", 0},
    };
};

TEST_F(NetCacheCleaner, DeletesOnlyExpiredCacheFilesThatAreNotSpared)
{
    const struct
    {
        uint32_t days;
        QStringList survivors;
    } cases[] = {
        {7, {"a.map", "b.map", "c.link", "e.cache", "h.cache.bak", "link.cache", "new.cache", "sub/i.cache"}},
        {0, {"b.map", "h.cache.bak", "link.cache", "sub/i.cache"}},
        {100,
         {"a.map", "b.map", "c.link", "d.link", "e.cache", "f.cache", "g.tmp", "h.cache.bak", "later.cache",
          "link.cache", "new.cache", "sub/i.cache"}},
    };
    for (const auto &c : cases) {
        const QString folder = m_home.file(QStringLiteral("cache%1/").arg(c.days));
        Make(folder);
        // The spared list holds full paths and compares without regard to case.
        const QStringList spared{folder + QStringLiteral("B.MAP")};
        TvcNetCacheCleaner cleaner;
        cleaner.CachePath = folder;
        cleaner.CacheLifeDays = c.days;
        cleaner.DoClear(&spared);
        EXPECT_EQ(Survivors(folder).join(QLatin1Char(' ')), c.survivors.join(QLatin1Char(' '))) << c.days;
        EXPECT_EQ(ReadTestFile(m_home.file(QStringLiteral("outside.map"))), "keep");
        QFile::remove(m_home.file(QStringLiteral("outside.map")));
    }
}

// An entry holds the lock of its data file while it uses it: the cleaner and the agent's script
// leave that data file, its map and its link alone, old as they are, and clear the rest. Where the
// file system keeps no locks, no entry can be told free: the cleaner leaves every entry alone (as
// the script does, whose lock fails there).
TEST_F(NetCacheCleaner, TheFilesOfAHeldEntryStay)
{
    const QString script = QStringLiteral(VELCREST_SOURCE_DIR "/resources/launcher/vcNetCacheCleaner.Mac.sh");
    const struct
    {
        const char *name;
        bool byScript;
        int flockError; // 0: the file system keeps locks
        const char *survivors;
    } cases[] = {
        {"cleaner", false, 0, "held.cache held.link held.map"},
        {"script", true, 0, "held.cache held.link held.map"},
        {"cleaner without locks", false, ENOLCK,
         "free.cache free.link free.map held.cache held.link held.map"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = m_home.file(QString::fromUtf8(c.name) + QLatin1Char('/'));
        QDir().mkpath(folder);
        for (const char *name : {"held.cache", "held.map", "held.link", "free.cache", "free.map", "free.link"}) {
            WriteTestFile(folder + QString::fromUtf8(name), "x");
            SetAge(folder + QString::fromUtf8(name), 30 * kDay);
        }
        const int fd = ::open(QFile::encodeName(folder + QStringLiteral("held.cache")).constData(),
                              O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        if (c.byScript) {
            const platform::ProcessOutput run = platform::RunAndCollectOutput(
                QStringLiteral("/bin/sh"), QStringList{script, folder, QStringLiteral("7")}, m_home.path());
            EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        } else {
            std::optional<FlockFault> noLocks;
            if (c.flockError)
                noLocks.emplace(c.flockError);
            TvcNetCacheCleaner cleaner;
            cleaner.CachePath = folder;
            cleaner.CacheLifeDays = 7;
            cleaner.DoClear(nullptr);
        }
        EXPECT_EQ(Survivors(folder).join(QLatin1Char(' ')), QString::fromUtf8(c.survivors));
        ::close(fd);
    }
}

// A reader killed while its temporary data file was open leaves that file with nobody holding its
// lock: the cleaner and the agent's script reclaim it, and the cache size counts it. A temporary
// file whose lock is held (by a live process, or in this one) stays and is not counted.
TEST_F(NetCacheCleaner, TemporaryFilesOfKilledReadersAreReclaimed)
{
    const QString script = QStringLiteral(VELCREST_SOURCE_DIR "/resources/launcher/vcNetCacheCleaner.Mac.sh");
    for (const bool byScript : {false, true}) {
        SCOPED_TRACE(byScript ? "script" : "cleaner");
        const QString folder = m_home.file(byScript ? QStringLiteral("s/") : QStringLiteral("c/"));
        QDir().mkpath(folder);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The reader: a temporary data file with some bytes, held until the reader is killed.
            ::close(pipeFds[0]);
            try {
                TsuTempFileStream temp(folder, QStringLiteral(".tmp"));
                temp.WriteBuffer("killed reader", 13);
                const QByteArray name = QFile::encodeName(temp.FileName());
                if (::write(pipeFds[1], name.constData(), size_t(name.size())) == name.size()) {
                    ::close(pipeFds[1]);
                    for (;;)
                        ::pause();
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(pipeFds[1]);
        QByteArray name(4096, '\0');
        const ssize_t n = ::read(pipeFds[0], name.data(), size_t(name.size()));
        ::close(pipeFds[0]);
        ASSERT_GT(n, 0);
        const QString killed = QFile::decodeName(name.left(n));
        TsuTempFileStream held(folder, QStringLiteral(".tmp"));
        held.WriteBuffer("held", 4);
        SetAge(killed, 30 * kDay);
        SetAge(held.FileName(), 30 * kDay);

        TvcNetCacheCleaner cleaner;
        cleaner.CachePath = folder;
        cleaner.CacheLifeDays = 7;
        const auto clean = [&] {
            if (byScript) {
                const platform::ProcessOutput run = platform::RunAndCollectOutput(
                    QStringLiteral("/bin/sh"), QStringList{script, folder, QStringLiteral("7")},
                    m_home.path());
                EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
            } else {
                cleaner.DoClear(nullptr);
            }
        };
        EXPECT_EQ(cleaner.CalcCacheSize(), 0);
        clean();
        EXPECT_TRUE(QFileInfo::exists(killed)) << "a live reader's file was removed";
        EXPECT_TRUE(QFileInfo::exists(held.FileName()));

        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(cleaner.CalcCacheSize(), 13);
        clean();
        EXPECT_FALSE(QFileInfo::exists(killed));
        EXPECT_TRUE(QFileInfo::exists(held.FileName()));
        EXPECT_EQ(cleaner.CalcCacheSize(), 0);
    }
}

TEST_F(NetCacheCleaner, RefusesFoldersThatAreNotAbsoluteAndCountsCacheFilesOnly)
{
    const QString folder = m_home.file(QStringLiteral("cache/"));
    Make(folder);
    const QStringList before = Survivors(folder);
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_home.path()));
    for (const QString &path :
         {QString(), QStringLiteral("cache"), QStringLiteral("cache/"), QStringLiteral("./cache")}) {
        TvcNetCacheCleaner cleaner;
        cleaner.CachePath = path;
        cleaner.DoClear(nullptr);
        EXPECT_EQ(cleaner.CalcCacheSize(), 0) << path.toStdString();
    }
    QDir::setCurrent(saved);
    EXPECT_EQ(Survivors(folder), before);

    TvcNetCacheCleaner cleaner;
    cleaner.CachePath = m_home.path() + QStringLiteral("/cache"); // without the trailing "/"
    // e, f, later, new and g.tmp (whose lock nobody holds): 10 bytes each; not the link, the
    // sub-folder or other names.
    EXPECT_EQ(cleaner.CalcCacheSize(), 50);
    cleaner.CachePath = m_home.file(QStringLiteral("missing/"));
    EXPECT_EQ(cleaner.CalcCacheSize(), 0);
    cleaner.DoClear(nullptr);
}

// The script the agent runs, on the same kind of folder.
TEST_F(NetCacheCleaner, TheAgentScriptDeletesWhatTheCleanerWould)
{
    const QString script = QStringLiteral(VELCREST_SOURCE_DIR "/resources/launcher/vcNetCacheCleaner.Mac.sh");
    const QString folder = m_home.file(QStringLiteral("cache with space/"));
    const struct
    {
        QStringList args;
        bool cleans;
    } cases[] = {
        {{QString(), QStringLiteral("7")}, false},
        {{QStringLiteral("cache with space"), QStringLiteral("7")}, false},
        {{folder, QStringLiteral("0")}, false},
        {{folder, QStringLiteral("-1")}, false},
        {{folder, QStringLiteral("07")}, false},
        {{folder, QStringLiteral("7x")}, false},
        {{folder, QString()}, false},
        {{m_home.file(QStringLiteral("missing")), QStringLiteral("7")}, false},
        {{folder, QStringLiteral("7")}, true},
        {{folder.chopped(1), QStringLiteral("7")}, true},
    };
    for (const auto &c : cases) {
        QDir(folder).removeRecursively();
        Make(folder);
        const QStringList before = Survivors(folder);
        const platform::ProcessOutput run = platform::RunAndCollectOutput(
            QStringLiteral("/bin/sh"), QStringList{script} + c.args, m_home.path());
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        QStringList expected = before;
        if (c.cleans) {
            // As the cleaner with 7 days, except that a file dated in the future stays.
            for (const char *gone : {"b.map", "d.link", "f.cache", "g.tmp"})
                expected.removeOne(QString::fromUtf8(gone));
        }
        EXPECT_EQ(Survivors(folder).join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')))
            << c.args.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(ReadTestFile(m_home.file(QStringLiteral("outside.map"))), "keep");
        QFile::remove(m_home.file(QStringLiteral("outside.map")));
    }
}

} // namespace
