// Remote streams against servers that fail in the middle, answer without a length or never end:
// a failure is never an empty file, an open never waits for the end of a body, and a closed stream
// stops its transfer.

#include "net/vcDownloadThreadUnit.h"
#include "net/vcNetCacheCleanerUnit.h"
#include "net/vcNetStreamManager.h"
#include "tests/net/stream/StreamFixture.h"

#include "foundation/suFileUtilsUnit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using nettest::ContentFaults;
using nettest::PatternBytes;
using nettest::ScriptedConnection;
using nettest::ScriptedHttpServer;
using nettest::ScriptedRequest;
using nettest::SendEndless;
using nettest::ServeContent;

using Clock = std::chrono::steady_clock;

class FaultyServer : public StreamTest
{
protected:
    TvcNetStreamCacheManager m_manager{&TvcIndyCommonCacheStream::Create};

    std::unique_ptr<TvcBaseNetStream> OpenStream(const QString &url, const QString &key = QString())
    {
        return std::make_unique<TvcBaseNetStream>(m_manager, Params(url, key));
    }

    static QByteArray ReadFrom(TStream &stream, int64_t offset, int32_t count)
    {
        QByteArray out(count, '\0');
        stream.Seek(offset, TSeekOrigin::soBeginning);
        out.truncate(stream.Read(out.data(), count));
        return out;
    }
};

// A body without a length breaks off and the resume is answered from the first byte: the size,
// never known, is the failure for every caller, and a download of it fails.
TEST_F(FaultyServer, ASizeThatOnlyAFailureCouldGiveIsTheFailure)
{
    const QByteArray content = PatternBytes(300000, 3);
    ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
        ContentFaults faults;
        faults.chunked = true;
        faults.ignoreRange = true;
        if (r.RangeStart() <= 0)
            faults.cutAfter = 100000;
        ServeContent(content, r, c, faults);
    });
    const QString refused = QStringLiteral("Сервер отказывается предоставлять функцию докачки.");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const QString url = server.Url(QStringLiteral("/f%1").arg(round));
        {
            auto stream = OpenStream(url);
            const QString sizeError = ErrorOf([&] { stream->Size(); });
            EXPECT_TRUE(sizeError.endsWith(refused)) << sizeError;
            const QString readError = ErrorOf([&] { ReadFrom(*stream, 0, 300000); });
            EXPECT_TRUE(readError.endsWith(refused)) << readError;
            EXPECT_EQ(stream->KnownSize(), -1);
            // A later opener of the failed address gets the failure too.
            const QString openError = ErrorOf([&] { OpenStream(url); });
            EXPECT_TRUE(openError.endsWith(refused)) << openError;
        }
        const QString dest = QDir::homePath() + QStringLiteral("/download%1").arg(round);
        TvcDownloadThread thread(
            [&](const TvcNetWorkerParams &p) { return std::make_unique<TvcBaseNetStream>(m_manager, p); },
            url + QStringLiteral("?d"), dest, true, TvcNetProxySettings(), nullptr);
        ASSERT_TRUE(thread.WaitForEnd(60000));
        EXPECT_FALSE(thread.IsFinished());
        EXPECT_TRUE(thread.ErrorText().endsWith(refused)) << thread.ErrorText();
        EXPECT_FALSE(QFile::exists(dest));
    }
}

TEST_F(FaultyServer, AnAnswerWithoutALengthOpensAtItsFirstBytesAndEndsWhereItsBodyDoes)
{
    const QByteArray content = PatternBytes(300000, 4);
    ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
        if (r.target == "/endless") {
            SendEndless(c, "200 OK", {}, content.left(16384));
            return;
        }
        ContentFaults faults;
        faults.chunked = true;
        // The first answer has no length; a later request from further on (a reader far ahead of a
        // transfer slowed by a loaded machine moves it) is answered with its range.
        faults.ignoreRange = r.RangeStart() <= 0;
        if (r.target == "/slow") {
            faults.slowChunk = 8192;
            faults.slowPauseMs = 20; // about 0.7 s for the whole body
        }
        ServeContent(content, r, c, faults);
    });
    // An answer that never ends opens, and its first bytes are read at once.
    {
        auto stream = OpenStream(server.Url(QStringLiteral("/endless")), QStringLiteral("endless"));
        EXPECT_EQ(stream->KnownSize(), -1);
        EXPECT_EQ(ReadFrom(*stream, 0, 8), content.left(8));
        EXPECT_EQ(ReadFrom(*stream, 16380, 8), content.mid(16380, 4) + content.left(4));
    }
    // A slow body: the open and the first read come before its end; a read past the end gets what
    // is there, once the end is known.
    auto stream = OpenStream(server.Url(QStringLiteral("/slow")));
    EXPECT_EQ(ReadFrom(*stream, 0, 8), content.left(8));
    EXPECT_EQ(stream->KnownSize(), -1);
    EXPECT_EQ(ReadFrom(*stream, content.size() - 10, 100), content.right(10));
    EXPECT_EQ(stream->KnownSize(), content.size());
    EXPECT_EQ(ReadFrom(*stream, content.size(), 100), QByteArray());
    EXPECT_EQ(stream->Size(), content.size());
    EXPECT_EQ(stream->Seek(0, TSeekOrigin::soEnd), content.size());
}

// An answer that never ends, into a cache whose volume has 16 MiB over its reserve (a stand-in
// that takes each cache file's size from the room): the transfer stops where the volume keeps its
// reserve, with the error that says so, and every wait for the size ends with that error; a
// download of such an answer fails and leaves no temporary entry behind.
TEST_F(FaultyServer, AnEndlessAnswerStopsWhereTheCacheVolumeKeepsItsReserve)
{
    constexpr int64_t kMiB = 1024 * 1024;
    constexpr int64_t kRoom = 16 * kMiB;
    std::atomic<int64_t> leastFree{INT64_MAX};
    SetNetCacheFreeSpaceProbe([&](int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return int64_t(-1);
        const int64_t free = NetCacheReserveBytes + kRoom - int64_t(st.st_size);
        int64_t seen = leastFree.load();
        while (free < seen && !leastFree.compare_exchange_weak(seen, free)) {
        }
        return free;
    });
    struct ProbeScope
    {
        ~ProbeScope() { SetNetCacheFreeSpaceProbe({}); }
    } probeScope;
    ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
        if (r.RangeStart() > 0) {
            c.Reset();
            return;
        }
        // Endless as far as the cache can tell: only a cache that never stopped would reach the
        // end of these 64 MiB, and then fail otherwise.
        if (!c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
            return;
        const QByteArray chunk = "4000\r\n" + QByteArray(16384, 'x') + "\r\n";
        for (int64_t sent = 0; sent < 64 * kMiB; sent += 16384) {
            if (!c.Send(chunk))
                return;
        }
        c.Reset();
    });
    ASSERT_TRUE(QDir().mkpath(m_cacheDir));
    const QString noRoom = NetCacheNoRoomText(GetVolumeName(m_cacheDir));
    ASSERT_TRUE(noRoom.contains(QStringLiteral("256 MB"))) << noRoom;
    {
        auto stream = OpenStream(server.Url(QStringLiteral("/endless")), QStringLiteral("endless"));
        EXPECT_EQ(ErrorOf([&] { stream->Size(); }), noRoom);
        EXPECT_EQ(ErrorOf([&] { stream->Seek(0, TSeekOrigin::soEnd); }), noRoom);
        const QString readError = ErrorOf([&] { ReadFrom(*stream, 32 * kMiB, 8); });
        EXPECT_TRUE(readError.endsWith(noRoom)) << readError;
        EXPECT_EQ(stream->KnownSize(), -1);
    }
    EXPECT_LE(QFileInfo(m_cacheDir + QStringLiteral("endless.cache")).size(), kRoom);
    EXPECT_GE(leastFree.load(), NetCacheReserveBytes);

    const QString dest = QDir::homePath() + QStringLiteral("/download");
    TvcDownloadThread thread(
        [&](const TvcNetWorkerParams &p) { return std::make_unique<TvcBaseNetStream>(m_manager, p); },
        server.Url(QStringLiteral("/download")), dest, true, TvcNetProxySettings(), nullptr);
    ASSERT_TRUE(thread.WaitForEnd(60000));
    EXPECT_FALSE(thread.IsFinished());
    EXPECT_TRUE(thread.ErrorText().endsWith(noRoom)) << thread.ErrorText();
    EXPECT_FALSE(QFile::exists(dest));
    EXPECT_EQ(QDir(m_cacheDir).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
    EXPECT_GE(leastFree.load(), NetCacheReserveBytes);
}

// The caller refuses what it reads (not its kind of file) and closes the stream: the transfer of an
// answer that never ends stops with it.
TEST_F(FaultyServer, ClosingARefusedAnswerStopsItsTransfer)
{
    std::atomic<bool> ended{false};
    ScriptedHttpServer server([&](const ScriptedRequest &, ScriptedConnection &c) {
        SendEndless(c, "200 OK", {"Content-Type: text/html"});
        ended = true;
    });
    {
        auto stream = OpenStream(server.Url(QStringLiteral("/page")), QStringLiteral("page"));
        EXPECT_EQ(ReadFrom(*stream, 0, 8), "xxxxxxxx");
    }
    EXPECT_EQ(m_manager.WorkerCount(), 0u);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!ended.load() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended.load()) << "the transfer went on after its stream closed";
}

// An error page that never ends: the open fails with the status after the retries, each of which
// read the page only up to the client's cap.
TEST_F(FaultyServer, AnEndlessErrorPageFailsTheOpen)
{
    ScriptedHttpServer server([&](const ScriptedRequest &, ScriptedConnection &c) {
        SendEndless(c, "500 Internal Server Error", {"Content-Type: text/html; charset=utf-8"});
    });
    try {
        OpenStream(server.Url(QStringLiteral("/f")));
        ADD_FAILURE() << "the open did not fail";
    } catch (const EVcHTTPProtocolException &e) {
        EXPECT_EQ(e.ErrorCode(), 500);
        EXPECT_EQ(e.ErrorMessage().size(), 1024 * 1024);
    }
    EXPECT_EQ(server.Requests().size(), size_t(TvcIndyCommonCacheStream::MaxAttempts));
}

// How a soak's server names the file: the tag of its `answer`-th answer (none when empty).
struct SoakTags
{
    const char *name;
    QByteArray (*etag)(int answer);
};

void PrintTo(const SoakTags &tags, std::ostream *os)
{
    *os << tags.name;
}

class SoakOfReaders : public FaultyServer, public testing::WithParamInterface<SoakTags>
{
};

// Four readers at random offsets of one address, each opening its stream again now and then,
// two of them through managers of their own (as other processes would, sharing the cache folder),
// while the server breaks connections at random and the cache is cleared beside them: every byte
// read is right, and every reader ends done or failed with the worker's stored error, never with
// an empty read inside the file, and no read waits past its time-outs. The server names the file
// with no tag, with one, with a tag per node (two nodes in turn) or with a fresh tag per answer.
TEST_P(SoakOfReaders, BreaksAndClears)
{
    constexpr int kReaders = 4;
    constexpr int kReads = 120;
    const QByteArray content = PatternBytes(4 << 20, 40);
    const SoakTags &row = GetParam();
    const QString key = QStringLiteral("soak");
    std::mutex randomLock;
    std::mt19937 random(20261214);
    const auto pick = [&](int64_t below) {
        std::lock_guard guard(randomLock);
        return std::uniform_int_distribution<int64_t>(0, below - 1)(random);
    };
    std::atomic<int> answers{0};
    ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
        ContentFaults faults;
        faults.etag = row.etag(answers++);
        if (pick(3) == 0) {
            faults.cutAfter = pick(300000);
            faults.resetAtCut = pick(2) == 0;
        }
        ServeContent(content, r, c, faults);
    });
    const QString url = server.Url(QStringLiteral("/soak.bin"));

    std::atomic<bool> readersDone{false};
    std::thread clearer([&] {
        TvcNetCacheCleaner cleaner;
        cleaner.CachePath = GetNetCachePath(true);
        cleaner.CacheLifeDays = 0;
        while (!readersDone.load()) {
            cleaner.DoClear(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });

    std::atomic<int> wrongBytes{0}, emptyReads{0}, failedWithoutError{0}, done{0}, failed{0};
    std::atomic<int64_t> longestReadMs{0};
    TvcNetStreamCacheManager otherProcess(&TvcIndyCommonCacheStream::Create);
    TvcNetStreamCacheManager thirdProcess(&TvcIndyCommonCacheStream::Create);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            TvcNetStreamCacheManager &manager = i == 2 ? otherProcess : i == 3 ? thirdProcess : m_manager;
            std::unique_ptr<TvcBaseNetStream> stream;
            try {
                for (int n = 0; n < kReads; ++n) {
                    if (n % 6 == 0) {
                        stream.reset();
                        stream = std::make_unique<TvcBaseNetStream>(manager, Params(url, key));
                    }
                    const int64_t offset = pick(content.size());
                    const int32_t count = static_cast<int32_t>(1 + pick(256 * 1024));
                    const auto start = std::chrono::steady_clock::now();
                    const QByteArray got = ReadFrom(*stream, offset, count);
                    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count();
                    for (int64_t longest = longestReadMs.load();
                         ms > longest && !longestReadMs.compare_exchange_weak(longest, ms);)
                        ;
                    if (got.isEmpty())
                        ++emptyReads;
                    if (got != content.mid(offset, got.size()))
                        ++wrongBytes;
                    if (got.size() != std::min<int64_t>(count, content.size() - offset))
                        ++emptyReads;
                }
                ++done;
            } catch (const Exception &) {
                TvcNetBaseCommonStream *worker = stream ? stream->GetCommonStream() : nullptr;
                if (!worker || worker->GetErrorText().isEmpty())
                    ++failedWithoutError;
                ++failed;
            }
        });
    }
    for (std::thread &t : readers)
        t.join();
    readersDone.store(true);
    clearer.join();
    EXPECT_EQ(wrongBytes.load(), 0);
    EXPECT_EQ(emptyReads.load(), 0);
    EXPECT_EQ(failedWithoutError.load(), 0);
    EXPECT_EQ(done.load() + failed.load(), kReaders);
    // The attempt limit with the test's timings: 15 attempts of at most a read time-out each.
    EXPECT_LT(longestReadMs.load(), 20000);
    EXPECT_EQ(m_manager.WorkerCount(), 0u);
    EXPECT_EQ(otherProcess.WorkerCount(), 0u);
    EXPECT_EQ(thirdProcess.WorkerCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, SoakOfReaders,
    testing::Values(SoakTags{"NoTag", [](int) { return QByteArray(); }},
                    SoakTags{"OneTag", [](int) { return QByteArray("\"s\""); }},
                    SoakTags{"ATagPerNode", [](int n) { return QByteArray(n % 2 == 0 ? "\"a\"" : "\"b\""); }},
                    SoakTags{"AFreshTagPerAnswer",
                             [](int n) { return "\"n" + QByteArray::number(n) + "\""; }}),
    [](const testing::TestParamInfo<SoakTags> &info) { return std::string(info.param.name); });

} // namespace
