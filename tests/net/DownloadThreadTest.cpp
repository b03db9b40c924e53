#include "foundation/suFileUtilsUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "net/vcDownloadThreadUnit.h"
#include "net/vcNetCacheFileUnit.h"
#include "net/vcNetIndyStreamUnit.h"
#include "rtl/Format.h"
#include "tests/net/support/LocalServers.h"
#include "tests/net/support/ScriptedHttpServer.h"
#include "tests/support/FlockFault.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace nettest;

namespace {

// The list thread's result once it has ended (fails the test after 30 s).
void WaitForList(TvcMultiDownloadThread &list)
{
    QElapsedTimer timer;
    timer.start();
    while (!list.WaitForEnd(100))
        ASSERT_LT(timer.elapsed(), 30000) << "the download list did not end";
}

TDownloadItemList Items(std::initializer_list<std::pair<QString, QString>> items)
{
    TDownloadItemList list;
    for (const auto &[url, dest] : items)
        list.push_back(std::make_unique<TDownloadItem>(url, dest));
    return list;
}

QStringList FilesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Answers "Range: bytes=N-" from `content` in one response, sending the bytes up to `pauseAt` and
// the rest only once the server is released.
void ServeWithPause(const QByteArray &content, int64_t pauseAt, const ScriptedRequest &r,
                    ScriptedConnection &c)
{
    const int64_t from = std::max<int64_t>(r.RangeStart(), 0);
    const int64_t size = content.size();
    QByteArray head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) +
                      "-" + QByteArray::number(size - 1) + "/" + QByteArray::number(size) +
                      "\r\nContent-Length: " + QByteArray::number(size - from) + "\r\n\r\n";
    if (from < pauseAt) {
        if (!c.Send(head + content.mid(from, pauseAt - from)))
            return;
        c.WaitForRelease();
        c.Send(content.mid(pauseAt));
    } else {
        c.Send(head + content.mid(from));
    }
}

// A worker for a file of 5 GiB whose stream ends after 100,000 bytes.
class ShortHugeWorker : public TvcNetBaseCommonStream
{
public:
    static constexpr int64_t Size = int64_t(5) << 30;
    static constexpr int64_t Available = 100000;
    static std::unique_ptr<TvcNetBaseCommonStream> Create(const TvcNetWorkerParams &params)
    {
        std::unique_ptr<ShortHugeWorker> worker(new ShortHugeWorker(params));
        worker->Start();
        return worker;
    }
    ~ShortHugeWorker() override { TerminateAndJoin(); }
    int64_t GetSize() override { return Size; }
    int64_t StreamReadRequest(void *buffer, int64_t offset, int64_t count) override
    {
        const int64_t n = std::max<int64_t>(0, std::min(count, Available - offset));
        std::memset(buffer, 'h', size_t(n));
        return n;
    }

private:
    explicit ShortHugeWorker(const TvcNetWorkerParams &params) : TvcNetBaseCommonStream(params) {}
    void Execute() override {}
};

class DownloadThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitUserSettings();
        m_www = m_home.file(QStringLiteral("www"));
        m_dest = m_home.file(QStringLiteral("dest/"));
        QDir().mkpath(m_dest);
        WriteTestFile(m_www + QStringLiteral("/big.bin"), m_big);
        WriteTestFile(m_www + QStringLiteral("/small.bin"), m_small);
        WriteTestFile(m_www + QStringLiteral("/empty.bin"), QByteArray());
    }

    void TearDown() override { DoneUserSettings(); }

    TempHome m_home;
    QString m_www, m_dest;
    const QByteArray m_big = PatternBytes(300000, 7);
    const QByteArray m_small = PatternBytes(1000, 8);
    const TvcNetProxySettings m_proxy{};
};

TEST_F(DownloadThreads, FetchesAListOfFiles)
{
    NginxServer nginx(m_www);
    WriteTestFile(m_dest + QStringLiteral("kept.bin"), "already here");
    const TDownloadItemList items = Items({
        {nginx.Url(QStringLiteral("/big.bin")), m_dest + QStringLiteral("big.bin")},
        {nginx.Url(QStringLiteral("/empty.bin")), m_dest + QStringLiteral("empty.bin")},
        {nginx.Url(QStringLiteral("/small.bin")), m_dest + QStringLiteral("kept.bin")},
        {nginx.Url(QStringLiteral("/small.bin")), m_dest + QStringLiteral("small.bin")},
    });
    TvcMultiDownloadThread list(IndyPluginStreamClass(), items, true, m_proxy, nullptr);
    WaitForList(list);
    EXPECT_TRUE(list.Done());
    EXPECT_EQ(list.ErrorText(), "");
    EXPECT_EQ(ReadTestFile(m_dest + QStringLiteral("big.bin")), m_big);
    EXPECT_EQ(ReadTestFile(m_dest + QStringLiteral("small.bin")), m_small);
    // An existing destination stays as it was; an empty remote file leaves no file; no temporary
    // file is left.
    EXPECT_EQ(ReadTestFile(m_dest + QStringLiteral("kept.bin")), "already here");
    EXPECT_EQ(FilesIn(m_dest), (QStringList{"big.bin", "kept.bin", "small.bin"}));
}

TEST_F(DownloadThreads, FailedItemsAreReportedAndTheirFilesRemoved)
{
    ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
        if (r.target == "/missing")
            c.Send(HttpAnswer("404 Not Found", {"Content-Type: text/plain"}, "no such file"));
        else
            ServeContent(m_small, r, c);
    });
    const QString missing = server.Url(QStringLiteral("/missing"));
    for (const bool raise : {false, true}) {
        const TDownloadItemList items = Items({
            {missing, m_dest + QStringLiteral("a.bin")},
            {server.Url(QStringLiteral("/b")), m_dest + QStringLiteral("b.bin")},
        });
        const size_t before = server.Requests().size();
        // The end notice comes once, on a failed list too, with Finished already true.
        std::atomic<int> notices{0};
        std::atomic<bool> finishedAtNotice{false};
        std::atomic<TvcMultiDownloadThread *> self{nullptr};
        TvcMultiDownloadThread list(IndyPluginStreamClass(), items, raise, m_proxy, nullptr, [&] {
            while (!self) // the constructor has returned before the list can end
                std::this_thread::yield();
            finishedAtNotice = self.load()->Finished();
            ++notices;
        });
        self = &list;
        WaitForList(list);
        EXPECT_FALSE(list.Done());
        QElapsedTimer noticeWait;
        noticeWait.start();
        while (notices == 0 && noticeWait.elapsed() < 30000)
            QThread::msleep(1);
        EXPECT_EQ(notices, 1);
        EXPECT_TRUE(finishedAtNotice);
        const QString block =
            QStringLiteral("Ошибка загрузки: ") + missing + QStringLiteral("\r\nHTTP/1.1 404 Not Found\r\n");
        if (raise) {
            EXPECT_EQ(list.ErrorText(), QStringLiteral("TMultiDownloadThread: ") + block);
            // The second item was never asked for.
            for (size_t i = before; i < server.Requests().size(); ++i)
                EXPECT_EQ(server.Requests()[i].target, "/missing");
            EXPECT_EQ(FilesIn(m_dest), QStringList());
        } else {
            EXPECT_EQ(list.ErrorText(), block);
            EXPECT_EQ(FilesIn(m_dest), QStringList{"b.bin"});
        }
        QFile::remove(m_dest + QStringLiteral("b.bin"));
    }

    // A destination that can't be created.
    const TDownloadItemList items =
        Items({{server.Url(QStringLiteral("/b")), m_dest + QStringLiteral("no/b.bin")}});
    TvcMultiDownloadThread list(IndyPluginStreamClass(), items, false, m_proxy, nullptr);
    WaitForList(list);
    EXPECT_FALSE(list.Done());
    EXPECT_EQ(list.ErrorText(), QStringLiteral("Ошибка загрузки: ") + server.Url(QStringLiteral("/b")) +
                                    QStringLiteral("\r\ndest_stream_create_error\r\n"));
}

TEST_F(DownloadThreads, ProgressCoversTheWholeList)
{
    const QByteArray second = PatternBytes(131072, 3);
    ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
        if (r.target == "/first")
            ServeContent(m_small, r, c);
        else
            ServeWithPause(second, second.size() / 2, r, c);
    });
    const TDownloadItemList items = Items({
        {server.Url(QStringLiteral("/first")), m_dest + QStringLiteral("first.bin")},
        {server.Url(QStringLiteral("/second")), m_dest + QStringLiteral("second.bin")},
    });
    TvcMultiDownloadThread list(IndyPluginStreamClass(), items, true, m_proxy, nullptr);
    QElapsedTimer timer;
    timer.start();
    while (list.GetProgress() != 75.0 && timer.elapsed() < 20000)
        QThread::msleep(10);
    EXPECT_EQ(list.GetProgress(), 75.0);
    EXPECT_FALSE(list.Finished());
    server.Release();
    WaitForList(list);
    EXPECT_TRUE(list.Done()) << list.ErrorText().toStdString();
    EXPECT_EQ(ReadTestFile(m_dest + QStringLiteral("second.bin")), second);
}

TEST_F(DownloadThreads, StoppingInTheMiddleLeavesNoPartialFile)
{
    const QByteArray content = PatternBytes(131072, 5);
    ScriptedHttpServer server(
        [&](const ScriptedRequest &r, ScriptedConnection &c) { ServeWithPause(content, 40000, r, c); });
    const TDownloadItemList items =
        Items({{server.Url(QStringLiteral("/f")), m_dest + QStringLiteral("f.bin")}});
    {
        TvcMultiDownloadThread list(IndyPluginStreamClass(), items, true, m_proxy, nullptr);
        QElapsedTimer timer;
        timer.start();
        while (list.GetProgress() == 0 && timer.elapsed() < 20000)
            QThread::msleep(10);
        ASSERT_GT(list.GetProgress(), 0);
        EXPECT_EQ(FilesIn(m_dest).size(), 1); // the temporary file
        // Destroyed here while the server holds the rest back.
    }
    EXPECT_EQ(FilesIn(m_dest), QStringList());
    server.Release();

    // The same for a single download without a temporary name: the destination itself goes.
    ScriptedHttpServer held(
        [&](const ScriptedRequest &r, ScriptedConnection &c) { ServeWithPause(content, 40000, r, c); });
    {
        TvcDownloadThread thread(IndyPluginStreamClass(), held.Url(QStringLiteral("/g")),
                                 m_dest + QStringLiteral("g.bin"), false, m_proxy, nullptr);
        QElapsedTimer timer;
        timer.start();
        while (thread.Done() == 0 && timer.elapsed() < 20000)
            QThread::msleep(10);
        EXPECT_EQ(thread.Total(), content.size());
        EXPECT_FALSE(thread.Finished());
    }
    EXPECT_EQ(FilesIn(m_dest), QStringList());
    held.Release();
}

// Whether a clean-up of unheld downloads could take the file now (it takes an exclusive lock).
bool FreeToTake(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A download is held from its first byte until the list that fetched it is gone, through its
// rename; and a download whose file is not under its name at the end has failed.
TEST_F(DownloadThreads, AFetchedFileIsHeldUntilItsListGoesAndAFailedRenameIsAnError)
{
    const QByteArray content = PatternBytes(131072, 6);
    ScriptedHttpServer server(
        [&](const ScriptedRequest &r, ScriptedConnection &c) { ServeWithPause(content, 40000, r, c); });
    const auto waitForTemporaryFile = [&](TvcMultiDownloadThread &list) {
        QElapsedTimer timer;
        timer.start();
        while ((list.GetProgress() == 0 || FilesIn(m_dest).isEmpty()) && timer.elapsed() < 20000)
            QThread::msleep(10);
        const QStringList files = FilesIn(m_dest);
        EXPECT_EQ(files.size(), 1);
        return files.isEmpty() ? QString() : m_dest + files.first();
    };

    const TDownloadItemList items =
        Items({{server.Url(QStringLiteral("/f")), m_dest + QStringLiteral("f.bin")}});
    {
        TvcMultiDownloadThread list(IndyPluginStreamClass(), items, true, m_proxy, nullptr);
        const QString partial = waitForTemporaryFile(list);
        EXPECT_FALSE(FreeToTake(partial));
        server.Release();
        WaitForList(list);
        ASSERT_TRUE(list.Done()) << list.ErrorText().toStdString();
        EXPECT_EQ(ReadTestFile(m_dest + QStringLiteral("f.bin")), content);
        EXPECT_FALSE(FreeToTake(m_dest + QStringLiteral("f.bin")));
    }
    EXPECT_TRUE(FreeToTake(m_dest + QStringLiteral("f.bin")));
    QFile::remove(m_dest + QStringLiteral("f.bin"));

    // The temporary file's name taken away before its end (as a clean-up that ignored the lock
    // would): the rename fails, and so does the download.
    ScriptedHttpServer held(
        [&](const ScriptedRequest &r, ScriptedConnection &c) { ServeWithPause(content, 40000, r, c); });
    const TDownloadItemList again =
        Items({{held.Url(QStringLiteral("/g")), m_dest + QStringLiteral("g.bin")}});
    TvcMultiDownloadThread list(IndyPluginStreamClass(), again, true, m_proxy, nullptr);
    const QString partial = waitForTemporaryFile(list);
    ASSERT_TRUE(QFile::remove(partial));
    held.Release();
    WaitForList(list);
    EXPECT_FALSE(list.Done());
    EXPECT_TRUE(list.ErrorText().contains(QStringLiteral("Cannot rename file")))
        << list.ErrorText().toStdString();
    EXPECT_EQ(FilesIn(m_dest), QStringList());
}

// A destination that is already there stays as it was. One that nobody holds is held in place of
// the new copy; one that another run holds (and may delete once done with it), or a link, is left
// alone, and the item's bytes stay under a name of its own, which its DestPath then gives.
TEST_F(DownloadThreads, AnExistingDestinationIsHeldOrLeftAlone)
{
    NginxServer nginx(m_www);
    const QString theirs = m_dest + QStringLiteral("theirs.bin");
    const QString unheld = m_dest + QStringLiteral("unheld.bin");
    const QString link = m_dest + QStringLiteral("link.bin");
    const QString outside = m_home.file(QStringLiteral("outside.bin"));
    WriteTestFile(theirs, "their package");
    WriteTestFile(unheld, "left by a run that ended");
    WriteTestFile(outside, "outside");
    ASSERT_TRUE(QFile::link(outside, link));
    // Held as another run's download list holds its file.
    auto other = std::make_unique<TFileStream>(theirs, fmOpenRead | fmShareDenyWrite);

    const TDownloadItemList items = Items({
        {nginx.Url(QStringLiteral("/small.bin")), theirs},
        {nginx.Url(QStringLiteral("/small.bin")), unheld},
        {nginx.Url(QStringLiteral("/small.bin")), link},
    });
    {
        TvcMultiDownloadThread list(IndyPluginStreamClass(), items, true, m_proxy, nullptr);
        WaitForList(list);
        ASSERT_TRUE(list.Done()) << list.ErrorText().toStdString();
        EXPECT_EQ(ReadTestFile(theirs), "their package");
        EXPECT_EQ(ReadTestFile(unheld), "left by a run that ended");
        EXPECT_EQ(ReadTestFile(outside), "outside");
        EXPECT_EQ(items[1]->DestPath, unheld);
        for (const QString &kept : {theirs, link}) {
            const QString own = items[kept == theirs ? 0 : 2]->DestPath;
            EXPECT_TRUE(own.startsWith(kept) && own != kept) << own.toStdString();
            EXPECT_EQ(ReadTestFile(own), m_small);
        }
        // The other run is done with its file and deletes it: this list's copy stays.
        other.reset();
        ASSERT_TRUE(QFile::remove(theirs));
        for (const auto &item : items)
            EXPECT_FALSE(FreeToTake(item->DestPath)) << item->DestPath.toStdString();
    }
    for (const auto &item : items)
        EXPECT_TRUE(FreeToTake(item->DestPath)) << item->DestPath.toStdString();
}

// A download's lock fails as the file streams' locks do: a file system that keeps no locks is
// written unlocked, a lock that another holds fails the item before anything is fetched.
TEST_F(DownloadThreads, AFileSystemWithoutLocksTakesTheDownload)
{
    ScriptedHttpServer server(
        [&](const ScriptedRequest &r, ScriptedConnection &c) { ServeContent(m_small, r, c); });
    const struct
    {
        int error;
        bool fetched;
    } cases[] = {{ENOLCK, true}, {EOPNOTSUPP, true}, {ENOSYS, true}, {EWOULDBLOCK, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        const QString dest = m_dest + QStringLiteral("locks.bin");
        const size_t before = server.Requests().size();
        {
            const FlockFault noLocks(c.error);
            TvcDownloadThread thread(IndyPluginStreamClass(), server.Url(QStringLiteral("/l")), dest, true,
                                     m_proxy, nullptr);
            ASSERT_TRUE(thread.WaitForEnd(30000));
            EXPECT_EQ(thread.ErrorText(), c.fetched ? QString() : TvcDownloadThread::DestStreamCreateError);
            EXPECT_EQ(thread.IsFinished(), c.fetched);
        }
        EXPECT_EQ(server.Requests().size() - before, c.fetched ? 1u : 0u);
        if (c.fetched) {
            EXPECT_EQ(FilesIn(m_dest), QStringList{QStringLiteral("locks.bin")});
            EXPECT_EQ(ReadTestFile(dest), m_small);
        }
        for (const QString &name : FilesIn(m_dest))
            QFile::remove(m_dest + name);
    }
}

// A destination that an earlier run left (a stale update answer, a package) goes before the next
// download of it as the update check clears it, unless it may be in use. Where the file system
// keeps no locks nobody can tell: the file stays as it is, and the fresh download wins, under a
// name of its own, instead of the file it finds.
TEST_F(DownloadThreads, AStaleDestinationNeverWinsOverTheFreshDownload)
{
    ScriptedHttpServer server(
        [&](const ScriptedRequest &r, ScriptedConnection &c) { ServeContent(m_small, r, c); });
    const struct
    {
        const char *name;
        int flockError; // 0: the file system keeps locks
        bool held;      // another run holds the stale file
        bool staleGoes;
    } cases[] = {
        {"left by a killed run", 0, false, true},    {"held by another run", 0, true, false},
        {"no locks (ENOLCK)", ENOLCK, false, false}, {"no locks (EOPNOTSUPP)", EOPNOTSUPP, false, false},
        {"no locks (ENOSYS)", ENOSYS, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dest = m_dest + QStringLiteral("answer.redirect");
        WriteTestFile(dest, "stale answer");
        std::unique_ptr<TFileStream> other;
        if (c.held)
            other = std::make_unique<TFileStream>(dest, fmOpenRead | fmShareDenyWrite);
        {
            std::optional<FlockFault> noLocks;
            if (c.flockError)
                noLocks.emplace(c.flockError);
            EXPECT_EQ(DeleteFileUnlessHeld(dest), c.staleGoes);
            const TDownloadItemList items = Items({{server.Url(QStringLiteral("/a")), dest}});
            TvcMultiDownloadThread list(IndyPluginStreamClass(), items, true, m_proxy, nullptr);
            WaitForList(list);
            ASSERT_TRUE(list.Done()) << list.ErrorText().toStdString();
            EXPECT_EQ(ReadTestFile(items[0]->DestPath), m_small);
            EXPECT_EQ(items[0]->DestPath == dest, c.staleGoes) << items[0]->DestPath.toStdString();
            if (!c.staleGoes)
                EXPECT_EQ(ReadTestFile(dest), "stale answer");
        }
        other.reset();
        for (const QString &name : FilesIn(m_dest))
            QFile::remove(m_dest + name);
    }
}

// Sizes past 4 GiB are counted in 64 bits, and a stream that ends early is a failure, not a wait
// without end.
TEST_F(DownloadThreads, AStreamThatEndsEarlyFailsTheItem)
{
    TvcNetStreamCacheManager manager(&ShortHugeWorker::Create);
    const TvcBaseNetStreamClass streamClass = [&](const TvcNetWorkerParams &params) {
        return std::make_unique<TvcBaseNetStream>(manager, params);
    };
    {
        TvcDownloadThread thread(streamClass, QStringLiteral("http://127.0.0.1:9/huge"),
                                 m_dest + QStringLiteral("huge"), false, m_proxy, nullptr);
        ASSERT_TRUE(thread.WaitForEnd(30000));
        EXPECT_EQ(thread.Total(), ShortHugeWorker::Size);
        EXPECT_EQ(thread.Done(), ShortHugeWorker::Available);
        EXPECT_TRUE(thread.Terminated());
        EXPECT_FALSE(thread.IsFinished());
        EXPECT_EQ(thread.ErrorText(), TvcDownloadThread::IncompleteDownloadError);
        EXPECT_EQ(FilesIn(m_dest), QStringList());
    }
    const TDownloadItemList items =
        Items({{QStringLiteral("http://127.0.0.1:9/huge"), m_dest + QStringLiteral("huge")}});
    TvcMultiDownloadThread list(streamClass, items, false, m_proxy, nullptr);
    WaitForList(list);
    EXPECT_FALSE(list.Done());
    EXPECT_EQ(list.ErrorText(), QStringLiteral("Ошибка загрузки: http://127.0.0.1:9/huge\r\n") +
                                    TvcDownloadThread::IncompleteDownloadError + QStringLiteral("\r\n"));
    EXPECT_EQ(FilesIn(m_dest), QStringList());
}

TEST_F(DownloadThreads, ParametersArePostedToEveryItem)
{
    ScriptedHttpServer server(
        [&](const ScriptedRequest &r, ScriptedConnection &c) { ServeContent(m_small, r, c); });
    const TDownloadItemList items = Items({
        {server.Url(QStringLiteral("/p1")), m_dest + QStringLiteral("p1")},
        {server.Url(QStringLiteral("/p2")), m_dest + QStringLiteral("p2")},
    });
    const NameValueList params{"hash=ab1", "os=mac os"};
    {
        TvcMultiDownloadThread list(IndyPluginStreamClass(), items, true, m_proxy, &params);
        WaitForList(list);
        EXPECT_TRUE(list.Done());
    }
    const TDownloadItemList plain = Items({{server.Url(QStringLiteral("/g")), m_dest + QStringLiteral("g")}});
    {
        TvcMultiDownloadThread list(IndyPluginStreamClass(), plain, true, m_proxy, nullptr);
        WaitForList(list);
        EXPECT_TRUE(list.Done());
    }
    for (const ScriptedRequest &r : server.Requests()) {
        if (r.target == "/g") {
            EXPECT_EQ(r.method, "GET");
        } else {
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.body, "hash=ab%31&os=mac+os");
        }
    }
}

// A bounded item never fetches more of a longer answer than it has to: one that states a longer
// length fails before its body is copied, one of unknown length that never ends fails once it has
// passed the bound; either lets go of the transfer and leaves no file and no cached bytes. Answers
// up to the bound arrive whole.
TEST_F(DownloadThreads, ABoundedItemRefusesALongerAnswerAtOnce)
{
    constexpr int64_t kCap = 4096;
    constexpr int64_t kStated = int64_t(300) << 20;
    struct Row
    {
        const char *name;
        const char *head; // after the status line
        QByteArray body;  // the whole body, or null for one that never ends
        bool fits;
    };
    const QByteArray atCap = PatternBytes(kCap, 3);
    const Row rows[] = {
        {"stated length above the bound", "Content-Length: 314572800\r\n", {}, false},
        {"unknown length without end", "Transfer-Encoding: chunked\r\n", {}, false},
        {"unknown length exactly at the bound", "Transfer-Encoding: chunked\r\n", atCap, true},
        {"stated length exactly at the bound", "Content-Length: 4096\r\n", atCap, true},
        {"unknown length under the bound", "Transfer-Encoding: chunked\r\n", m_small, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const bool chunked = QByteArray(row.head).startsWith("Transfer-Encoding");
        std::atomic<bool> stop{false}, peerGone{false};
        std::atomic<int64_t> sent{0};
        // Dribbles 1 KiB pieces of the body until the peer goes, so that what is fetched shows.
        ScriptedHttpServer server([&](const ScriptedRequest &, ScriptedConnection &c) {
            if (!c.Send(QByteArray("HTTP/1.1 200 OK\r\n") + row.head + "\r\n"))
                return;
            for (int64_t at = 0; !stop.load(); at += 1024) {
                if (!row.body.isNull() && at >= row.body.size()) {
                    c.Send(chunked ? QByteArray("0\r\n\r\n") : QByteArray());
                    return;
                }
                const QByteArray piece = row.body.isNull() ? QByteArray(1024, 'z') : row.body.mid(at, 1024);
                if (!c.Send(chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n"
                                    : piece)) {
                    peerGone = true;
                    return;
                }
                sent += piece.size();
                QThread::msleep(5);
            }
        });
        const QString dest = m_dest + QStringLiteral("answer.redirect");
        TDownloadItemList items = Items({{server.Url(QStringLiteral("/h.redirect")), dest}});
        items[0]->MaxBytes = kCap;
        {
            TvcMultiDownloadThread list(IndyPluginStreamClass(), items, true, m_proxy, nullptr);
            QElapsedTimer timer;
            timer.start();
            const bool ended = list.WaitForEnd(10000);
            EXPECT_TRUE(ended) << "the download did not end";
            if (row.fits) {
                EXPECT_TRUE(list.Done()) << list.ErrorText().toStdString();
                EXPECT_FALSE(items[0]->TooLong);
                EXPECT_EQ(ReadTestFile(dest), row.body);
                EXPECT_EQ(FilesIn(m_dest), QStringList{"answer.redirect"});
            } else if (ended) {
                EXPECT_FALSE(list.Done());
                EXPECT_TRUE(items[0]->TooLong);
                const QString limit = chunked
                                          ? QStringLiteral("Поток превышает лимит по размеру: ")
                                          : Format(TvcDownloadThread::SizeLimitBrokenText, {kStated, kCap});
                EXPECT_TRUE(list.ErrorText().contains(limit)) << list.ErrorText().toStdString();
                EXPECT_EQ(FilesIn(m_dest), QStringList());
                // The transfer stops with the download: the server sees the connection go.
                for (int waited = 0; !peerGone.load() && waited < 5000; waited += 10)
                    QThread::msleep(10);
                EXPECT_TRUE(peerGone.load());
                EXPECT_LT(sent.load(), 64 * 1024);
            }
            stop = true;
        }
        QFile::remove(dest);
        EXPECT_EQ(TvcIndyPluginCacheStream::Manager().WorkerCount(), 0u);
        QDirIterator it(GetNetCachePath(false), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList holding;
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            if (file.size() > 0 && file.suffix() != QLatin1String("link"))
                holding << file.fileName() + ":" + QString::number(file.size());
        }
        EXPECT_EQ(holding.join(' ').toStdString(), "");
    }
}

} // namespace
