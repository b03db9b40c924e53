/*
 * Tests for the on-disk cache entry and for the choice of cache folder, run in the test's home
 * folder. An entry keeps a data file, a map of the byte ranges it holds, and a link file that
 * names its final key. The tests check several things: maps are saved only at a flush, past a
 * write threshold or at closing, and are dropped when they claim more than the data file holds.
 * Re-links move or adopt data without exposing holes, even across threads and processes. No key,
 * link or planted symlink leads a write outside the folder, and writes stop at the volume's
 * reserve.
 */
#include "net/vcNetCacheFileUnit.h"
#include "net/vcNetCacheCleanerUnit.h"

#include "foundation/MD5.h"
#include "foundation/suFileUtilsUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "foundation/vcUserSettingsUnit.h"
#include "tests/net/support/ScriptedHttpServer.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using nettest::PatternBytes;
using Ranges = std::vector<TDownloadedChunk>;

// Each test gets fresh settings and a cache folder under the home folder, and names its files
// relative to that folder.
class CacheFile : public testing::Test
{
protected:
    void SetUp() override
    {
        // Settings are set up before the cache path is stored, since SetNetCachePath writes into
        // them; TearDown releases them after each test.
        InitUserSettings();
        m_home = QDir::homePath();
        m_dir = m_home + QStringLiteral("/cache/");
        SetNetCachePath(m_dir);
    }
    void TearDown() override { DoneUserSettings(); }

    QString path(const QString &name) const { return m_dir + name; }
    bool exists(const QString &name) const { return QFileInfo::exists(path(name)); }
    // Returns empty bytes for a missing file, so comparing with an empty array cannot tell an
    // empty file from an absent one; tests that care also check exists.
    QByteArray read(const QString &name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Lists every file below root, hidden and system files included, sorted so that lists compare
    // regardless of directory order.
    QStringList allFiles(const QString &root) const
    {
        QStringList out;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        out.sort();
        return out;
    }

    static void WriteAll(TvcNetCacheFile &entry, int64_t offset, const QByteArray &bytes)
    {
        entry.Write(bytes.constData(), offset, bytes.size());
    }
    // Asks for size bytes and trims to what Read returned, so a read past the end of the data
    // comes back short rather than padded with zeros.
    static QByteArray ReadBack(TvcNetCacheFile &entry, int64_t offset, int32_t size)
    {
        QByteArray out(size, '\0');
        out.resize(entry.Read(offset, out.data(), size));
        return out;
    }

    QString m_home;
    QString m_dir;
};

// Two separate stretches are written, then the entry is closed and reopened. Ranges are one-based
// and inclusive, so 2000 bytes at offset 1000 read back as {1001, 3000}.
TEST_F(CacheFile, KeyedEntriesSurviveARestart)
{
    const QByteArray bytes = PatternBytes(5000);
    {
        TvcNetCacheFile entry(QStringLiteral("K"), false);
        EXPECT_EQ(entry.CachePath(), m_dir);
        EXPECT_EQ(read(QStringLiteral("K.link")), "K");
        WriteAll(entry, 1000, bytes.mid(1000, 2000));
        WriteAll(entry, 4000, bytes.mid(4000, 1000));
        entry.DownloadedChunks().SetFullSize(5000);
        EXPECT_FALSE(exists(QStringLiteral("K.map"))); // nothing saved before the flush or the close
        EXPECT_EQ(entry.UsedCacheFiles(),
                  (QStringList{path(QStringLiteral("K.cache")), path(QStringLiteral("K.link")),
                               path(QStringLiteral("K.map"))}));
    }
    // The map saved at closing holds 12 bytes plus 16 for each of the two ranges.
    EXPECT_EQ(read(QStringLiteral("K.map")).size(), 12 + 2 * 16);
    TvcNetCacheFile again(QStringLiteral("K"), false);
    EXPECT_EQ(again.DownloadedChunks().Snapshot(), (Ranges{{1001, 3000}, {4001, 5000}}));
    EXPECT_EQ(again.DownloadedChunks().FullSize(), 5000);
    EXPECT_EQ(ReadBack(again, 1500, 100), bytes.mid(1500, 100));
    EXPECT_EQ(ReadBack(again, 4900, 500), bytes.mid(4900, 100)); // short at the end of the file
}

TEST_F(CacheFile, AMapIsNotTrustedBeyondItsDataFile)
{
    // Runs once with the data file removed and once with it cut to 1000 bytes; both leave less
    // than the 3000 bytes the map claims.
    for (const bool deleteData : {true, false}) {
        {
            TvcNetCacheFile entry(QStringLiteral("G"), false);
            WriteAll(entry, 0, PatternBytes(3000));
            entry.DownloadedChunks().SetFullSize(3000);
        }
        ASSERT_TRUE(exists(QStringLiteral("G.map")));
        // the data file went away (or was emptied) without its map
        if (deleteData)
            QFile::remove(path(QStringLiteral("G.cache")));
        else
            QFile::resize(path(QStringLiteral("G.cache")), 1000);
        {
            // The entry keeps its key but drops the whole map, full size included, rather than
            // trimming it to what survived.
            TvcNetCacheFile entry(QStringLiteral("G"), false);
            EXPECT_EQ(entry.CacheKey(), QStringLiteral("G"));
            EXPECT_TRUE(entry.DownloadedChunks().Snapshot().empty()) << deleteData;
            EXPECT_EQ(entry.DownloadedChunks().FullSize(), 0) << deleteData;
        }
        // the map saved at closing no longer claims the lost bytes
        TvcNetCacheFile again(QStringLiteral("G"), false);
        EXPECT_TRUE(again.DownloadedChunks().Snapshot().empty()) << deleteData;
    }
}

// B's data is written first. A.link is then written by hand with a byte order mark and a second
// line; only the first line after the mark is taken as the target key.
TEST_F(CacheFile, LinkFilesAreFollowedUnlessReset)
{
    {
        TvcNetCacheFile target(QStringLiteral("B"), false);
        WriteAll(target, 0, "bbbb");
    }
    QDir().mkpath(m_dir);
    WriteTestFile(path(QStringLiteral("A.link")), "\xEF\xBB\xBF"
                                                  "B\r\nignored");
    {
        TvcNetCacheFile entry(QStringLiteral("A"), false);
        EXPECT_EQ(entry.FinalCacheKey(), QStringLiteral("B"));
        EXPECT_EQ(entry.DataFileName(), path(QStringLiteral("B.cache")));
        EXPECT_EQ(entry.DownloadedChunks().Snapshot(), (Ranges{{1, 4}}));
    }
    {
        // Passing true ignores the link and uses A's own empty data file, while leaving the link
        // file exactly as it was.
        TvcNetCacheFile reset(QStringLiteral("A"), true);
        EXPECT_EQ(reset.FinalCacheKey(), QStringLiteral("A"));
        EXPECT_EQ(reset.DataFileName(), path(QStringLiteral("A.cache")));
        EXPECT_TRUE(reset.DownloadedChunks().Snapshot().empty());
    }
    EXPECT_EQ(read(QStringLiteral("A.link")), "\xEF\xBB\xBF"
                                              "B\r\nignored");
    // a link that names a file outside the folder is not followed
    WriteTestFile(path(QStringLiteral("C.link")), "../../escape");
    TvcNetCacheFile unsafe(QStringLiteral("C"), false);
    EXPECT_EQ(unsafe.FinalCacheKey(), QStringLiteral("C"));
}

TEST_F(CacheFile, LinkingMovesTheDataOrAdoptsTheTarget)
{
    TvcNetCacheFile entry(QStringLiteral("url1"), false);
    WriteAll(entry, 10, "0123456789");
    entry.LinkCacheTo(QStringLiteral("url1")); // the current final key: nothing happens
    // A link file written at creation holds the bare key with no byte order mark, unlike one
    // rewritten by a re-link.
    EXPECT_EQ(read(QStringLiteral("url1.link")), "url1");

    // The target key has no data yet, so the re-link renames this entry's data to it and rewrites
    // the link. No data or map is left under the old name, and the ranges stay {11, 20}.
    entry.LinkCacheTo(QStringLiteral("content"));
    EXPECT_EQ(read(QStringLiteral("url1.link")), "\xEF\xBB\xBF"
                                                 "content");
    EXPECT_FALSE(exists(QStringLiteral("url1.cache")));
    EXPECT_FALSE(exists(QStringLiteral("url1.map")));
    EXPECT_TRUE(exists(QStringLiteral("content.cache")));
    EXPECT_EQ(entry.DownloadedChunks().Snapshot(), (Ranges{{11, 20}}));
    EXPECT_EQ(ReadBack(entry, 10, 10), "0123456789");

    // content held open by another entry: this one goes on with its own files, to be thrown away
    {
        TvcNetCacheFile other(QStringLiteral("url2"), false);
        WriteAll(other, 0, "zz");
        other.LinkCacheTo(QStringLiteral("content"));
        // A refused re-link shows as ClearAfterClose turning true, while the key and data file
        // stay url2's.
        EXPECT_TRUE(other.ClearAfterClose());
        EXPECT_EQ(other.FinalCacheKey(), QStringLiteral("url2"));
        EXPECT_EQ(other.DataFileName(), path(QStringLiteral("url2.cache")));
        EXPECT_EQ(ReadBack(other, 0, 2), "zz");
        // a cleared entry is not keyed any more: it neither relinks nor saves a map
        other.LinkCacheTo(QStringLiteral("again"));
        EXPECT_EQ(other.FinalCacheKey(), QStringLiteral("url2"));
    }
    EXPECT_EQ(read(QStringLiteral("url2.cache")), QByteArray()); // emptied at closing
    EXPECT_FALSE(exists(QStringLiteral("url2.map")));
    EXPECT_EQ(ReadBack(entry, 10, 10), "0123456789");

    // An empty key makes a temporary entry.
    TvcNetCacheFile temporary(QString(), false);
    temporary.LinkCacheTo(QStringLiteral("content")); // no key: nothing happens
    EXPECT_TRUE(temporary.FinalCacheKey().isEmpty());
}

TEST_F(CacheFile, AdoptingAnExistingTargetDeletesTheOldFiles)
{
    {
        TvcNetCacheFile target(QStringLiteral("T"), false);
        WriteAll(target, 0, "target bytes");
    }
    TvcNetCacheFile entry(QStringLiteral("S"), false);
    WriteAll(entry, 100, "source");
    // The target's data already exists, so the entry takes T's data and ranges instead. Its own 6
    // bytes at offset 100 are dropped with its data and map files, and only its link file is kept.
    entry.LinkCacheTo(QStringLiteral("T"));
    EXPECT_EQ(entry.DownloadedChunks().Snapshot(), (Ranges{{1, 12}}));
    EXPECT_EQ(ReadBack(entry, 0, 12), "target bytes");
    EXPECT_FALSE(exists(QStringLiteral("S.cache")));
    EXPECT_FALSE(exists(QStringLiteral("S.map")));
    EXPECT_TRUE(exists(QStringLiteral("S.link")));
}

TEST_F(CacheFile, AFailedLinkWriteLeavesAWorkingEntry)
{
    TvcNetCacheFile entry(QStringLiteral("L"), false);
    WriteAll(entry, 0, "abc");
    // the link file can't be replaced while a folder stands in its place
    QFile::remove(path(QStringLiteral("L.link")));
    QDir().mkpath(path(QStringLiteral("L.link")));
    // The failed write throws, and the entry is marked for clearing on close, but it keeps its own
    // data file and ranges, readable and writable as before.
    EXPECT_THROW(entry.LinkCacheTo(QStringLiteral("M")), EFCreateError);
    EXPECT_TRUE(entry.ClearAfterClose());
    EXPECT_EQ(entry.DataFileName(), path(QStringLiteral("L.cache")));
    EXPECT_EQ(entry.DownloadedChunks().Snapshot(), (Ranges{{1, 3}})); // claims what it holds
    EXPECT_EQ(ReadBack(entry, 0, 3), "abc");
    WriteAll(entry, 0, "xyz");
    EXPECT_EQ(ReadBack(entry, 0, 3), "xyz");
}

// Produces the map bytes that a range list with this full size would save. Each one-based
// inclusive range becomes a zero-based offset and a length, so {1, 12} turns into offset 0, length
// 12.
QByteArray MapOf(int64_t fullSize, const Ranges &ranges)
{
    TkrDownloadedChunks list(false);
    list.SetFullSize(fullSize);
    for (const TDownloadedChunk &r : ranges)
        list.UpdateRange(r.First - 1, r.Last - r.First + 1);
    TMemoryStream stream;
    list.SaveToStream(stream);
    return stream.Bytes();
}

TEST_F(CacheFile, FlushesAfterMoreThanTenMebibytes)
{
    // Exactly FlushThreshold bytes save nothing; one more byte crosses the threshold and starts
    // the background save.
    TvcNetCacheFile entry(QStringLiteral("F"), false);
    const QByteArray block(static_cast<qsizetype>(TvcNetCacheFile::FlushThreshold), 'x');
    WriteAll(entry, 0, block);
    EXPECT_FALSE(exists(QStringLiteral("F.map")));
    WriteAll(entry, block.size(), "y");
    // The sync and the map run off the writing thread; the map is the one of the moment the
    // sync began, and it appears whole.
    for (int i = 0; i < 500 && !exists(QStringLiteral("F.map")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(exists(QStringLiteral("F.map")));
    // The map has a full size of 0, since none was set, and one range covering all
    // threshold-plus-one bytes; the save leaves no temporary file behind.
    EXPECT_EQ(read(QStringLiteral("F.map")), MapOf(0, {{1, block.size() + 1}}));
    EXPECT_FALSE(exists(QStringLiteral("F.map.tmp")));

    // A temporary entry crosses the same threshold yet saves no map: the only map in the folder is
    // still F's.
    TvcNetCacheFile temporary(QString(), false);
    WriteAll(temporary, 0, block);
    WriteAll(temporary, block.size(), "y");
    EXPECT_TRUE(temporary.DataFileName().endsWith(QStringLiteral(".tmp")));
    EXPECT_EQ(allFiles(temporary.CachePath()).filter(QStringLiteral(".map")),
              QStringList{path(QStringLiteral("F.map"))});
}

TEST_F(CacheFile, ADamagedMapStartsTheEntryOver)
{
    // The reference map holds two ranges that reach byte 300, the size of the data file each case
    // writes.
    const QByteArray whole = MapOf(123456, {{1, 100}, {201, 300}});
    const struct
    {
        const char *name;
        QByteArray map;
        bool fifo = false; // a FIFO in place of the map, which no writer ever opens
    } cases[] = {
        {"cut inside the header", whole.left(5)},
        {"cut inside a range", whole.left(whole.size() - 4)},
        {"claims bytes past the data file", MapOf(123456, {{1, 100}, {201, 5000}})},
        {"a FIFO", QByteArray(), true},
    };
    // Each case starts from an empty folder, so nothing of the previous case or its fresh write
    // remains.
    for (const auto &c : cases) {
        QDir(m_dir).removeRecursively();
        WriteTestFile(path(QStringLiteral("D.cache")), PatternBytes(300));
        if (c.fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("D.map"))).constData(), 0600), 0);
        else
            WriteTestFile(path(QStringLiteral("D.map")), c.map);
        {
            // A damaged map makes the entry delete it and empty the data file while keeping the
            // key. The FIFO case has to reach this point, so opening the map must not wait for a
            // writer.
            TvcNetCacheFile entry(QStringLiteral("D"), false);
            EXPECT_EQ(entry.CacheKey(), QStringLiteral("D")) << c.name;
            EXPECT_EQ(entry.DataFileName(), path(QStringLiteral("D.cache"))) << c.name;
            EXPECT_TRUE(entry.DownloadedChunks().Snapshot().empty()) << c.name;
            EXPECT_EQ(entry.DownloadedChunks().FullSize(), 0) << c.name; // nothing of the map is taken
            EXPECT_FALSE(exists(QStringLiteral("D.map"))) << c.name;
            EXPECT_EQ(QFileInfo(path(QStringLiteral("D.cache"))).size(), 0) << c.name;
            WriteAll(entry, 0, "fresh");
        }
        // the address is cached again
        TvcNetCacheFile again(QStringLiteral("D"), false);
        EXPECT_EQ(again.DownloadedChunks().Snapshot(), (Ranges{{1, 5}})) << c.name;
        EXPECT_EQ(ReadBack(again, 0, 5), "fresh") << c.name;
    }
    // No case leaves a temporary file behind.
    EXPECT_EQ(allFiles(m_dir).filter(QStringLiteral(".tmp")), QStringList());
}

TEST_F(CacheFile, ALockedDataFileSendsTheEntryToATemporaryFile)
{
    // Flush saves the map while the first entry keeps its data file open. The second entry of the
    // same key then loses its key and writes to a temporary file in the same folder, with nothing
    // claimed.
    TvcNetCacheFile first(QStringLiteral("E"), false);
    WriteAll(first, 0, "first");
    first.DownloadedChunks().SetFullSize(5);
    first.Flush();
    TvcNetCacheFile second(QStringLiteral("E"), false);
    EXPECT_EQ(first.DataFileName(), path(QStringLiteral("E.cache")));
    EXPECT_TRUE(second.CacheKey().isEmpty());
    EXPECT_TRUE(second.DataFileName().endsWith(QStringLiteral(".tmp")));
    EXPECT_TRUE(second.DataFileName().startsWith(m_dir)); // the set folder serves both kinds
    EXPECT_TRUE(second.DownloadedChunks().Snapshot().empty());
    EXPECT_EQ(second.DownloadedChunks().FullSize(), 0);
}

TEST_F(CacheFile, ARelinkNeverTakesADataFileThatAnotherEntryHolds)
{
    const QByteArray content = PatternBytes(2000, 5);
    {
        // holder has the content's first half and no map; url writes the second half and then
        // re-links to holder's key, which is refused.
        TvcNetCacheFile holder(QStringLiteral("content"), false); // no map yet
        WriteAll(holder, 0, content.left(1000));
        TvcNetCacheFile other(QStringLiteral("url"), false);
        WriteAll(other, 1000, content.mid(1000));
        other.LinkCacheTo(QStringLiteral("content"));
        EXPECT_TRUE(other.ClearAfterClose());
        EXPECT_EQ(other.DataFileName(), path(QStringLiteral("url.cache")));
        EXPECT_EQ(ReadBack(other, 1000, 1000), content.mid(1000));
        EXPECT_EQ(read(QStringLiteral("url.link")), "\xEF\xBB\xBF"
                                                    "content");
        // holder goes on writing after the refused re-link, and its first 1010 bytes read back
        // whole.
        WriteAll(holder, 1000, content.mid(1000, 10));
        EXPECT_EQ(ReadBack(holder, 0, 1010), content.left(1010));
    }
    // After both close, url follows its link to content and sees holder's map of 1010 bytes. url's
    // own second half was cleared at close and is not claimed.
    TvcNetCacheFile entry(QStringLiteral("url"), false);
    EXPECT_EQ(entry.FinalCacheKey(), QStringLiteral("content"));
    EXPECT_EQ(entry.DownloadedChunks().Snapshot(), (Ranges{{1, 1010}}));
    EXPECT_EQ(ReadBack(entry, 0, 1010), content.left(1010));
}

TEST_F(CacheFile, ClearedEntriesLeaveAnEmptyDataFile)
{
    {
        TvcNetCacheFile entry(QStringLiteral("C"), false);
        WriteAll(entry, 0, PatternBytes(100));
        entry.Flush();
        EXPECT_TRUE(exists(QStringLiteral("C.map")));
        // Marked after a flush: closing deletes the saved map and empties the data file, while the
        // link file stays.
        entry.SetClearAfterClose(true);
        WriteAll(entry, 100, PatternBytes(100));
    }
    EXPECT_TRUE(exists(QStringLiteral("C.cache")));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("C.cache"))).size(), 0);
    EXPECT_TRUE(exists(QStringLiteral("C.link")));
    EXPECT_FALSE(exists(QStringLiteral("C.map")));
}

TEST_F(CacheFile, KeysNeverNameFilesOutsideTheFolder)
{
    const QString outside = m_home + QStringLiteral("/outside");
    QDir().mkpath(outside);
    // Each key here holds a path part, a leading dot, a control character, or runs to 201
    // characters. Each is replaced by the hex MD5 of its UTF-8 bytes, and the re-link target tries
    // to climb out of the folder as well.
    for (const QString &key :
         {QStringLiteral("../outside/x"), QStringLiteral("a/b"), QStringLiteral(".."),
          QStringLiteral(".hidden"), QStringLiteral("tab\there"), QString(201, QLatin1Char('k'))}) {
        const QString safe = SafeCacheKey(key);
        EXPECT_EQ(safe, MD5DigestToHex(MD5OfAnsiString(key.toUtf8()))) << key.toStdString();
        TvcNetCacheFile entry(key, false);
        EXPECT_EQ(entry.CacheKey(), safe);
        WriteAll(entry, 0, "x");
        entry.LinkCacheTo(QStringLiteral("../../outside/y"));
    }
    EXPECT_TRUE(allFiles(outside).isEmpty());
    // Apart from the cache folder, only paths under Library/Preferences may gain files in the home
    // folder.
    for (const QString &file : allFiles(m_home))
        EXPECT_TRUE(file.startsWith(m_dir) || file.contains(QStringLiteral("/Library/Preferences/")))
            << file.toStdString();
    // ordinary keys keep their names
    for (const QString &key : {QStringLiteral("0123456789abcdef0123456789abcdef"),
                               QStringLiteral("book-12_0123abcd"), QStringLiteral("W.1-x")})
        EXPECT_EQ(SafeCacheKey(key), key);
}

TEST_F(CacheFile, DataFilesAreCloseOnExec)
{
    TvcNetCacheFile entry(QStringLiteral("X"), false);
    int found = 0;
    // The open entry's data file must appear exactly once among this process's descriptors, with
    // close-on-exec set, so a program started by exec does not inherit it.
    for (const QFileInfo &fd :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System)) {
        if (fd.symLinkTarget() == path(QStringLiteral("X.cache"))) {
            ++found;
            EXPECT_TRUE(::fcntl(fd.fileName().toInt(), F_GETFD) & FD_CLOEXEC);
        }
    }
    EXPECT_EQ(found, 1);
}

TEST_F(CacheFile, AKilledWriterLeavesNoClaimedHoles)
{
    // The child writes 64 blocks of 256 KiB in the order i*37 mod 64 and flushes every third
    // write. Because 37 and 64 share no factor, it visits all 64 blocks in a scattered order
    // before repeating.
    constexpr int64_t kBlock = 256 * 1024;
    const QByteArray pattern = PatternBytes(64 * kBlock, 7);
    QDir().mkpath(m_dir);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes blocks out of order, flushing often, until killed.
        try {
            TvcNetCacheFile entry(QStringLiteral("W"), false);
            for (int64_t i = 0;; ++i) {
                const int64_t block = (i * 37) % 64;
                entry.Write(pattern.constData() + block * kBlock, block * kBlock, kBlock);
                if (i % 3 == 0)
                    entry.Flush();
            }
        } catch (...) {
        }
        ::_exit(1);
    }
    // The parent waits up to ten seconds for the first map, gives the child another 60 ms of
    // writes and flushes, then kills it with no chance to close.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!exists(QStringLiteral("W.map")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Whatever map the killed child left must be whole and must claim only bytes that really
    // reached the data file.
    TvcNetCacheFile entry(QStringLiteral("W"), false);
    ASSERT_EQ(entry.CacheKey(), QStringLiteral("W")); // the map was whole
    const Ranges ranges = entry.DownloadedChunks().Snapshot();
    ASSERT_FALSE(ranges.empty());
    for (const TDownloadedChunk &r : ranges) {
        const int32_t size = static_cast<int32_t>(r.Last - r.First + 1);
        ASSERT_EQ(ReadBack(entry, r.First - 1, size), pattern.mid(r.First - 1, size))
            << r.First << "-" << r.Last;
    }
}

TEST_F(CacheFile, WritingWhileAnotherThreadRelinks)
{
    const QByteArray pattern = PatternBytes(400 * 1000, 3);
    TvcNetCacheFile entry(QStringLiteral("R"), false);
    std::atomic<bool> done{false};
    // One thread flips the final key between R1 and R2 while this one writes 1000-byte pieces;
    // afterwards every claimed range must read back as written.
    std::thread relinker([&] {
        for (int i = 0; !done.load(); ++i)
            entry.LinkCacheTo(i % 2 ? QStringLiteral("R1") : QStringLiteral("R2"));
    });
    for (int64_t at = 0; at < pattern.size(); at += 1000)
        entry.Write(pattern.constData() + at, at, 1000);
    done.store(true);
    relinker.join();
    for (const TDownloadedChunk &r : entry.DownloadedChunks().Snapshot()) {
        const int32_t size = static_cast<int32_t>(r.Last - r.First + 1);
        EXPECT_EQ(ReadBack(entry, r.First - 1, size), pattern.mid(r.First - 1, size));
    }
}

// Every range an entry claims reads back as `content`.
void ExpectClaimsHeld(TvcNetCacheFile &entry, const QByteArray &content, const std::string &where)
{
    for (const TDownloadedChunk &r : entry.DownloadedChunks().Snapshot()) {
        QByteArray got(static_cast<qsizetype>(r.Last - r.First + 1), '\0');
        got.resize(entry.Read(r.First - 1, got.data(), static_cast<int32_t>(got.size())));
        EXPECT_EQ(got, content.mid(r.First - 1, got.size())) << where << " " << r.First << "-" << r.Last;
    }
}

// The cache is cleared while an entry holds its files: the cleaner spares them. Files deleted
// behind the entry's back (by anything else) take its map with them: the entry saves no map for a
// data file that lost its name, so the next data file of that name is never claimed as its bytes.
TEST_F(CacheFile, ClearingBesideAHeldEntryLosesNoBytes)
{
    // a holds the first MiB of five and is flushed. Another entry is closed so the cleaner has
    // something it may delete; a life of zero days lets it delete that closed entry while sparing
    // a's files.
    const QByteArray content = PatternBytes(5 << 20, 21);
    auto a = std::make_unique<TvcNetCacheFile>(QStringLiteral("K"), false);
    WriteAll(*a, 0, content.left(1 << 20));
    a->Flush();
    {
        TvcNetCacheFile closed(QStringLiteral("old"), false);
        WriteAll(closed, 0, content.left(100));
    }
    TvcNetCacheCleaner cleaner;
    cleaner.CachePath = m_dir;
    cleaner.CacheLifeDays = 0;
    cleaner.DoClear(nullptr);
    EXPECT_TRUE(exists(QStringLiteral("K.cache")));
    EXPECT_TRUE(exists(QStringLiteral("K.map")));
    EXPECT_TRUE(exists(QStringLiteral("K.link")));
    EXPECT_FALSE(exists(QStringLiteral("old.cache")));
    EXPECT_FALSE(exists(QStringLiteral("old.map")));
    EXPECT_FALSE(exists(QStringLiteral("old.link")));

    // Deleted all the same: a second entry makes a new data file of the name and fills another part.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("K.cache"))));
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("K.map"))));
    // b gets a new K.cache and fills the last MiB, while a keeps writing into the file that lost
    // its name.
    auto b = std::make_unique<TvcNetCacheFile>(QStringLiteral("K"), false);
    ASSERT_EQ(b->DataFileName(), path(QStringLiteral("K.cache")));
    WriteAll(*b, 4 << 20, content.mid(4 << 20));
    WriteAll(*a, 1 << 20, content.mid(1 << 20, 4096)); // the first entry goes on writing
    b.reset();
    a.reset();
    TvcNetCacheFile c(QStringLiteral("K"), false);
    ExpectClaimsHeld(c, content, "after both closed");
    // After both close, every range c claims reads back correctly, and CheckForFullDuplicating
    // holds for the MiB at 4 MiB that b wrote.
    EXPECT_TRUE(c.DownloadedChunks().CheckForFullDuplicating(4 << 20, 1 << 20));
}

// A background save of the map still runs when the entry re-links: the old key's map is not
// brought back behind the moved files.
TEST_F(CacheFile, ARelinkWaitsForTheBackgroundSave)
{
    const QByteArray block = PatternBytes(TvcNetCacheFile::FlushThreshold + 1, 22);
    // Four tries, since whether the re-link meets the save while it is still running depends on
    // timing.
    for (int trial = 0; trial < 4; ++trial) {
        const QString key = QStringLiteral("s%1").arg(trial);
        TvcNetCacheFile entry(key, false);
        WriteAll(entry, 0, block); // starts the background save
        // Writing past the threshold starts the save, and the re-link follows at once; no map or
        // data may be left under the old key.
        entry.LinkCacheTo(key + QStringLiteral("-final"));
        EXPECT_FALSE(exists(key + QStringLiteral(".map"))) << trial;
        EXPECT_FALSE(exists(key + QStringLiteral(".cache"))) << trial;
        EXPECT_TRUE(exists(key + QStringLiteral("-final.cache"))) << trial;
    }
}

// A reader of cached bytes beside a re-link that adopts another key's data: a check and a read
// made across the re-link are made again, so holes of the adopted data file never read as bytes.
TEST_F(CacheFile, ACachedReadBesideARelinkNeverReadsHoles)
{
    // The target holds only the second half, so after the re-link the data from byte 0 is a hole.
    // The reader must see either the source's first half or a not-cached answer.
    const QByteArray content = PatternBytes(64 * 1024, 23);
    for (int trial = 0; trial < 60 && !HasFailure(); ++trial) {
        const QString target = QStringLiteral("t%1").arg(trial);
        {
            TvcNetCacheFile t(target, false);
            WriteAll(t, 32 * 1024, content.mid(32 * 1024));
        }
        TvcNetCacheFile entry(QStringLiteral("r%1").arg(trial), false);
        WriteAll(entry, 0, content.left(32 * 1024));
        std::atomic<bool> done{false};
        std::atomic<int> wrong{0};
        std::thread reader([&] {
            QByteArray buf(4096, '\0');
            while (!done.load()) {
                // A result of -1 means not cached; any count it does return must match the
                // content.
                const int64_t n = entry.ReadIfCached(0, buf.data(), buf.size());
                if (n >= 0 && buf.left(static_cast<qsizetype>(n)) != content.left(static_cast<qsizetype>(n)))
                    ++wrong;
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        entry.LinkCacheTo(target);
        done.store(true);
        reader.join();
        EXPECT_EQ(wrong.load(), 0) << trial;
        // After the adoption the start of the data is a hole, so the check fails, and nothing is
        // read into the null buffer.
        EXPECT_EQ(entry.ReadIfCached(0, nullptr, 4096), -1);
    }
}

// Two entries of one content, each holding another half, re-link to one final key at the same moment.
TEST_F(CacheFile, RelinksToOneKeyAtOnceFromTwoThreads)
{
    constexpr int kTrials = 200;
    const QByteArray content = PatternBytes(8192, 11);
    for (int trial = 0; trial < kTrials && !HasFailure(); ++trial) {
        const QString final = QStringLiteral("f%1").arg(trial);
        auto a = std::make_unique<TvcNetCacheFile>(QStringLiteral("a%1").arg(trial), false);
        auto b = std::make_unique<TvcNetCacheFile>(QStringLiteral("b%1").arg(trial), false);
        WriteAll(*a, 0, content.left(4096));
        WriteAll(*b, 4096, content.mid(4096));
        std::atomic<int> ready{0};
        // Both threads spin until each has arrived, so the two re-links start as close together as
        // possible.
        auto relink = [&](TvcNetCacheFile &entry) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            entry.LinkCacheTo(final);
        };
        std::thread other(relink, std::ref(*b));
        relink(*a);
        other.join();
        // Whichever re-link wins, each entry must claim only bytes it can read back, and so must
        // the entry reopened after both close.
        ExpectClaimsHeld(*a, content, "a, trial " + std::to_string(trial));
        ExpectClaimsHeld(*b, content, "b, trial " + std::to_string(trial));
        a.reset();
        b.reset();
        TvcNetCacheFile reopened(final, false);
        ExpectClaimsHeld(reopened, content, "reopened, trial " + std::to_string(trial));
    }
}

TEST_F(CacheFile, RelinksToOneKeyAtOnceFromTwoProcesses)
{
    // The counter lives in anonymous shared memory, so parent and child see the same value across
    // fork. It is never reset, so trial n waits for 2(n+1) arrivals, one from each process per
    // trial.
    constexpr int kTrials = 100;
    const QByteArray content = PatternBytes(8192, 13);
    QDir().mkpath(m_dir);
    // Both processes spin on this counter, so that their re-links start together.
    void *shared =
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *ready = new (shared) std::atomic<int>(0);
    auto startTogether = [ready](int trial) {
        ready->fetch_add(1);
        while (ready->load() < 2 * (trial + 1)) {
        }
    };
    for (int trial = 0; trial < kTrials && !HasFailure(); ++trial) {
        const QString final = QStringLiteral("p%1").arg(trial);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child reports by exit code: 0 when every claimed range reads back, 1 on a
            // mismatch, 2 on any exception. _exit skips destructors and exit handlers in the
            // child.
            int code = 0;
            try {
                TvcNetCacheFile entry(QStringLiteral("c%1").arg(trial), false);
                WriteAll(entry, 4096, content.mid(4096));
                startTogether(trial);
                entry.LinkCacheTo(final);
                for (const TDownloadedChunk &r : entry.DownloadedChunks().Snapshot()) {
                    const int32_t size = static_cast<int32_t>(r.Last - r.First + 1);
                    if (ReadBack(entry, r.First - 1, size) != content.mid(r.First - 1, size))
                        code = 1;
                }
            } catch (...) {
                code = 2;
            }
            ::_exit(code);
        }
        {
            TvcNetCacheFile entry(QStringLiteral("s%1").arg(trial), false);
            WriteAll(entry, 0, content.left(4096));
            startTogether(trial);
            entry.LinkCacheTo(final);
            ExpectClaimsHeld(entry, content, "parent, trial " + std::to_string(trial));
            // The parent checks its own claims, then waits for the child before closing, so the
            // reopen below sees both entries closed.
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child, trial " << trial;
        }
        TvcNetCacheFile reopened(final, false);
        ExpectClaimsHeld(reopened, content, "reopened, trial " + std::to_string(trial));
    }
    ::munmap(shared, sizeof(std::atomic<int>));
}

TEST_F(CacheFile, PlantedLinksNeverRedirectCacheFiles)
{
    const QString victim = m_home + QStringLiteral("/victim");
    // Each run plants a symlink at one of the names the entry creates or moves to, pointing at a
    // file under home whose timestamps are set old. The entry then writes, flushes, re-links and
    // writes more.
    for (const char *planted : {"K.cache", "K.map", "K.link", "K.map.tmp", "K2.cache", "K2.link"}) {
        QDir(m_dir).removeRecursively();
        QDir().mkpath(m_dir);
        WriteTestFile(victim, "precious bytes\n");
        const struct timespec old[2] = {{1000000, 0}, {2000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(victim).constData(), old, 0), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                            QFile::encodeName(path(QString::fromLatin1(planted))).constData()),
                  0);
        {
            TvcNetCacheFile entry(QStringLiteral("K"), false);
            WriteAll(entry, 0, "cached bytes");
            entry.Flush();
            entry.LinkCacheTo(QStringLiteral("K2"));
            WriteAll(entry, 100, "more");
            EXPECT_EQ(ReadBack(entry, 0, 12), "cached bytes") << planted;
        }
        TvcNetCacheFile again(QStringLiteral("K"), false);
        EXPECT_EQ(ReadTestFile(victim), "precious bytes\n") << planted;
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
        // The victim's content and modification time must be unchanged, so no open, rename or
        // truncate followed the planted link.
        EXPECT_EQ(st.st_mtim.tv_sec, 2000000) << planted;
    }
}

// A volume stand-in: `capacity` bytes in all, of which every cache file holds its size; counts
// how often it is asked.
struct SmallVolume
{
    int64_t capacity;
    std::atomic<int> asked{0};

    explicit SmallVolume(int64_t cap) : capacity(cap)
    {
        // The probe replaces the free-space query. It receives the data file's descriptor and
        // reports capacity minus that file's size, or -1 when fstat fails.
        SetNetCacheFreeSpaceProbe([this](int fd) {
            asked.fetch_add(1);
            struct stat st;
            return ::fstat(fd, &st) == 0 ? capacity - int64_t(st.st_size) : int64_t(-1);
        });
    }
    // Clears the probe when the volume goes out of scope, so later tests do not see this capacity.
    ~SmallVolume() { SetNetCacheFreeSpaceProbe({}); }
};

// Writes into keyed and temporary entries stop where the volume would keep less than its reserve,
// exactly there, with the error that names the volume; the volume is asked once in several MiB,
// not for each write.
TEST_F(CacheFile, WritesNeverTakeTheVolumeBelowItsReserve)
{
    constexpr int64_t kMiB = 1024 * 1024;
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "temporary");
        // Capacity is the reserve plus 20 MiB and 100 bytes. The 4 MiB of small writes fit, then
        // 16 one-MiB pieces; the 17th would leave less than the reserve. After that, 100 more
        // bytes fit exactly, and one byte past them fails.
        SmallVolume volume(NetCacheReserveBytes + 20 * kMiB + 100);
        TvcNetCacheFile entry(keyed ? QStringLiteral("R") : QString(), false);
        ASSERT_EQ(entry.CacheKey().isEmpty(), !keyed);
        // Small writes: 4 MiB in pieces of 4 KiB ask the volume once.
        const QByteArray small(4096, 's');
        for (int i = 0; i < 1024; ++i)
            WriteAll(entry, int64_t(i) * small.size(), small);
        EXPECT_EQ(volume.asked.load(), 1);
        // Pieces of a MiB until the volume is full up to its reserve.
        const QByteArray piece(kMiB, 'p');
        int64_t offset = 4 * kMiB;
        QString error;
        for (int i = 0; i < 64 && error.isEmpty(); ++i) {
            try {
                WriteAll(entry, offset, piece);
                offset += piece.size();
            } catch (const EWriteError &e) {
                error = e.Message();
            }
        }
        EXPECT_EQ(error, NetCacheNoRoomText(GetVolumeName(m_dir)));
        EXPECT_TRUE(error.contains(QStringLiteral("256 MB"))) << error.toStdString();
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(entry.DataFileName()).constData(), &st), 0);
        EXPECT_EQ(st.st_size, 20 * kMiB) << "the volume keeps exactly its reserve";
        // Growing the file by 16 more MiB asks the probe at most five more times.
        EXPECT_LE(volume.asked.load(), 6);
        // A small write that still fits goes in; the next one that doesn't fails again.
        WriteAll(entry, offset, QByteArray(100, 'e'));
        EXPECT_THROW(WriteAll(entry, offset + 100, QByteArray(1, 'f')), EWriteError);
    }
}

class CacheLocation : public testing::Test
{
protected:
    void SetUp() override { InitUserSettings(); }
    void TearDown() override { DoneUserSettings(); }
};

TEST_F(CacheLocation, DefaultsSettingsAndFallBack)
{
    const QString home = QDir::homePath();
    // The persistent default is under the home's Library/Caches folder and the temporary one under
    // TMPDIR. The life defaults to 7 days, and storing that default value writes no key.
    EXPECT_EQ(GetNetCachePath(true), home + QStringLiteral("/Library/Caches/VelcrestCache/"));
    EXPECT_EQ(GetNetCachePath(false), qEnvironmentVariable("TMPDIR") + QStringLiteral("/VelcrestCache/"));
    EXPECT_EQ(GetNetCacheLifeDays(), 7);
    SetNetCacheLifeDays(7);
    EXPECT_FALSE(UserSettings->GetKeys().contains(QStringLiteral("NetCacheLifeDays")));
    SetNetCacheLifeDays(0);
    EXPECT_EQ(GetNetCacheLifeDays(), 0);

    SetNetCachePath(GetNetCachePath(true)); // the effective path, trailing "/" included: nothing written
    EXPECT_FALSE(UserSettings->GetKeys().contains(QStringLiteral("NetCachePath")));
    SetNetCachePath(home + QStringLiteral("/mine"));
    // A path given without a trailing slash comes back with one.
    EXPECT_EQ(GetNetCachePath(false), home + QStringLiteral("/mine/"));

    // a folder that can't be made falls back to the default folder silently
    WriteTestFile(home + QStringLiteral("/plainfile"), "x");
    SetNetCachePath(home + QStringLiteral("/plainfile/sub"));
    EXPECT_EQ(EnsureNetCacheDir(true), GetDefaultNetCachePath(true));
    EXPECT_TRUE(QFileInfo(GetDefaultNetCachePath(true)).isDir());
}

TEST(CacheLocationWithoutHome, HasNoPersistentFolderInsteadOfOneAtTheRoot)
{
    // With HOME at the root there is no persistent default, and ensuring the folder throws instead
    // of making one at the root; HOME is restored afterwards.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/");
    EXPECT_EQ(GetDefaultNetCachePath(true), QString());
    EXPECT_THROW(EnsureNetCacheDir(true), Exception);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/VelcrestCache")));
    qputenv("HOME", home);
}

TEST_F(CacheLocation, TheTemporaryFolderBelongsToItsUser)
{
    const QByteArray oldTmp = qgetenv("TMPDIR");
    unsetenv("TMPDIR");
    unsetenv("TMP");
    unsetenv("TEMP");
    // With none of TMPDIR, TMP or TEMP set, the temporary folder is under /tmp with the user id in
    // its name; TMPDIR is restored before the folder is made.
    EXPECT_EQ(GetDefaultNetCachePath(false), QStringLiteral("/tmp/VelcrestCache-%1/").arg(::getuid()));
    setenv("TMPDIR", oldTmp.constData(), 1);

    const QString folder = GetDefaultNetCachePath(false);
    ASSERT_EQ(EnsureNetCacheDir(false), folder);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    // The folder is made with mode 0700, and lstat confirms it is a real folder, not a link.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // a folder that another user made, or a link put in its place, is refused
    QDir(folder).removeRecursively();
    QDir().mkpath(QDir::homePath() + QStringLiteral("/elsewhere"));
    ASSERT_EQ(::symlink(QFile::encodeName(QDir::homePath() + QStringLiteral("/elsewhere")).constData(),
                        QFile::encodeName(folder.chopped(1)).constData()),
              0);
    EXPECT_THROW(EnsureNetCacheDir(false), Exception);
    // Only root can give the folder to another owner; the refusal must carry the cannot-create
    // message with the folder path.
    if (::getuid() == 0) {
        ::unlink(QFile::encodeName(folder.chopped(1)).constData());
        QDir().mkpath(folder);
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        try {
            EnsureNetCacheDir(false);
            ADD_FAILURE() << "a folder of another user was accepted";
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Can't create cache directory (%1).").arg(folder));
        }
    }
}

TEST_F(CacheLocation, AFolderThatOthersCanWriteToIsNotUsed)
{
    const QString home = QDir::homePath();
    const QString shared = home + QStringLiteral("/shared");
    QDir().mkpath(shared);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    // A world-writable folder with the sticky bit is skipped for both kinds of default, and so,
    // when running as root, is one owned by another user.
    SetNetCachePath(shared);
    EXPECT_EQ(EnsureNetCacheDir(true), GetDefaultNetCachePath(true));
    EXPECT_EQ(EnsureNetCacheDir(false), GetDefaultNetCachePath(false));
    if (::getuid() == 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0700), 0);
        ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 65534, 65534), 0);
        EXPECT_EQ(EnsureNetCacheDir(true), GetDefaultNetCachePath(true));
    }

    // a default folder is ours by its name: others lose write access to it
    UserSettings->EraseKey(QStringLiteral("NetCachePath"));
    // With the setting erased, a default folder made with mode 0777 is still accepted, and its
    // mode is narrowed to 0755.
    const QString folder = GetDefaultNetCachePath(true);
    QDir().mkpath(folder);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    EXPECT_EQ(EnsureNetCacheDir(true), folder);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(CacheLocation, TouchKeepsTheAccessTime)
{
    const QString file = QDir::homePath() + QStringLiteral("/touched");
    WriteTestFile(file, "x");
    const struct timespec old[2] = {{1000000, 0}, {2000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), old, 0), 0);
    // TouchCacheFile moves the modification time forward but keeps the access time, and returns
    // the path it was given; it does not create a missing file.
    EXPECT_EQ(TouchCacheFile(file), file);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000);
    EXPECT_GT(st.st_mtim.tv_sec, 2000000);
    EXPECT_EQ(TouchCacheFile(file + QStringLiteral(".missing")), file + QStringLiteral(".missing"));
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".missing")));
}

} // namespace
