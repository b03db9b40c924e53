// The stream manager and remote streams: shared workers and their counts (with a worker that
// needs no network), seeking, clones, and many readers of one address against a real transfer.

#include "net/vcNetIndyStreamUnit.h"
#include "net/vcNetStreamManager.h"
#include "tests/net/stream/StreamFixture.h"

#include <future>
#include <random>
#include <thread>

namespace {

using nettest::ContentFaults;
using nettest::PatternBytes;
using nettest::ScriptedConnection;
using nettest::ScriptedHttpServer;
using nettest::ScriptedRequest;

// A worker over bytes in memory that counts how many were made and freed.
class FakeWorker : public TvcNetBaseCommonStream
{
public:
    // Counts every FakeWorker constructed; Manager::SetUp zeroes it so each test compares only its
    // own workers against freed.
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> freed{0};
    // One thousand bytes of pattern that every read is checked against; the seek cases below
    // depend on this size of 1000.
    static inline QByteArray content = PatternBytes(1000, 11);

    explicit FakeWorker(const TvcNetWorkerParams &params) : TvcNetBaseCommonStream(params) { ++made; }
    ~FakeWorker() override
    {
        // The freed count goes up only after TerminateAndJoin has returned, so a test that sees
        // freed rise knows the destructor ran to its end.
        TerminateAndJoin();
        ++freed;
    }

    // The factory the manager calls for each new address: an address containing "slow-fail" sleeps
    // 100 ms and then raises, which lets a test hold a failing open in flight while other opens go
    // on.
    static std::unique_ptr<TvcNetBaseCommonStream> Create(const TvcNetWorkerParams &params)
    {
        if (params.url.contains(QLatin1String("slow-fail"))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            throw Exception(QStringLiteral("HTTP/1.1 404 Not Found"));
        }
        return std::make_unique<FakeWorker>(params);
    }

    // An address containing "no-size" raises here only, so the open itself succeeds and the
    // failure reaches just the caller that asks for the size.
    int64_t GetSize() override
    {
        if (URL().contains(QLatin1String("no-size")))
            throw Exception(QStringLiteral("no size"));
        return content.size();
    }
    int64_t StreamReadRequest(void *buffer, int64_t offset, int64_t count) override
    {
        if (URL().contains(QLatin1String("read-fails")))
            throw Exception(QStringLiteral("TvcIndyCommonCacheStream.StreamReadRequest: 2 HTTP/1.1 500 Oops"));
        // Clamps the count to what is left of the content: offset 990 with count 100 gives 10, and
        // an offset at or past 1000 gives 0.
        const int64_t n = std::clamp<int64_t>(content.size() - offset, 0, count);
        memcpy(buffer, content.constData() + offset, static_cast<size_t>(n));
        return n;
    }

protected:
    // Empty, so the worker's thread does no background fetching and every byte comes from
    // StreamReadRequest.
    void Execute() override {}
};

class Manager : public StreamTest
{
protected:
    void SetUp() override
    {
        // The base setup runs first; the counters are static and outlive each test, so they are
        // zeroed here.
        StreamTest::SetUp();
        FakeWorker::made = 0;
        FakeWorker::freed = 0;
    }

    TvcNetWorkerParams FakeParams(const QString &url = QStringLiteral("http://fake/file"),
                                  const QByteArray &post = QByteArray())
    {
        TvcNetWorkerParams p = Params(url);
        p.postData = post;
        return p;
    }

    // Built per test with FakeWorker::Create, so every stream opened through m_manager gets an
    // in-memory worker and needs no network.
    TvcNetStreamCacheManager m_manager{&FakeWorker::Create};
};

TEST_F(Manager, StreamsOfOneAddressShareOneWorkerThatGoesWithTheLast)
{
    // The same address twice with different post data, so the second stream can show whose post
    // data the shared worker keeps.
    auto first = std::make_unique<TvcBaseNetStream>(m_manager, FakeParams({}, "a=1"));
    auto second = std::make_unique<TvcBaseNetStream>(m_manager, FakeParams({}, "b=2"));
    auto other = std::make_unique<TvcBaseNetStream>(m_manager, FakeParams(QStringLiteral("http://fake/FILE")));
    EXPECT_EQ(FakeWorker::made.load(), 2); // addresses compare case-sensitively
    EXPECT_EQ(first->GetCommonStream(), second->GetCommonStream());
    EXPECT_EQ(second->GetPostData(), QByteArray("a=1")); // the first stream decides the fetch
    EXPECT_GT(second->StreamID(), first->StreamID());

    // The second stream still holds the worker, so freeing the first must not free it.
    first.reset();
    EXPECT_EQ(FakeWorker::freed.load(), 0);
    QByteArray buf(10, '\0');
    EXPECT_EQ(second->Read(buf.data(), 10), 10);
    EXPECT_EQ(buf, FakeWorker::content.left(10));
    // The last stream of the address goes here: the worker is freed, the entry is gone, and a read
    // by address raises "Common stream not found".
    second.reset();
    EXPECT_EQ(FakeWorker::freed.load(), 1);
    EXPECT_EQ(m_manager.FindStream(QStringLiteral("http://fake/file")), nullptr);
    EXPECT_EQ(ErrorOf([&] { m_manager.StreamReadRequest(QStringLiteral("http://fake/file"), buf.data(), 0, 1); }),
              QStringLiteral("TkrWininetPluginStreamCacheManager.StreamReadRequest: Common stream not found"));
    // The differently cased address kept a worker of its own until now; with it gone the manager
    // holds none.
    other.reset();
    EXPECT_EQ(m_manager.WorkerCount(), 0u);
}

TEST_F(Manager, SeekingIsClampedToTheFileAndReadsStopAtItsEnd)
{
    TvcBaseNetStream stream(m_manager, FakeParams());
    struct Case
    {
        int64_t start;
        int64_t offset;
        TSeekOrigin origin;
        int64_t expected;
    };
    // Each case seeks to start first; results are clamped to 0..1000, so 500 plus -600 from the
    // current position gives 0, and 10 past the end gives 1000.
    const Case cases[] = {
        {0, 0, TSeekOrigin::soEnd, 1000},        {0, 10, TSeekOrigin::soEnd, 1000},
        {0, -10, TSeekOrigin::soEnd, 990},       {0, 2000, TSeekOrigin::soBeginning, 1000},
        {0, -5, TSeekOrigin::soBeginning, 0},    {500, 100, TSeekOrigin::soCurrent, 600},
        {500, -600, TSeekOrigin::soCurrent, 0},  {500, 0, TSeekOrigin::soCurrent, 500},
    };
    for (const Case &c : cases) {
        stream.Seek(c.start, TSeekOrigin::soBeginning);
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected) << c.start << " " << c.offset;
    }
    QByteArray buf(100, '\0');
    // From 990 only 10 bytes remain; a second read at the end returns 0 and leaves the position at
    // 1000.
    stream.Seek(990, TSeekOrigin::soBeginning);
    EXPECT_EQ(stream.Read(buf.data(), 100), 10);
    EXPECT_EQ(stream.Read(buf.data(), 100), 0);
    EXPECT_EQ(stream.Position(), 1000);
    // The stream is read-only: any write raises "Stream write error".
    EXPECT_EQ(ErrorOf([&] { stream.Write(buf.constData(), 1); }), QStringLiteral("Stream write error"));
    stream.SetSize(500); // stores the size only
    EXPECT_EQ(stream.Seek(0, TSeekOrigin::soEnd), 500);
}

TEST_F(Manager, AClonedStreamReadsOnItsOwnAndKeepsTheWorker)
{
    // The adapter owns the stream and is held by a shared_ptr, so the clone can outlive it.
    auto adapter = std::make_shared<TvcNetBaseStreamAdapter>(std::make_unique<TvcBaseNetStream>(m_manager, FakeParams()));
    char byte = 0;
    uint32_t done = 0;
    ASSERT_EQ(adapter->Seek(100, STREAM_SEEK_SET, nullptr), S_OK);
    std::shared_ptr<IStream> clone;
    ASSERT_EQ(adapter->Clone(&clone), S_OK);
    ASSERT_TRUE(clone);
    // Dropping the original adapter must leave the worker alive, because the clone still refers to
    // it.
    adapter.reset();
    EXPECT_EQ(FakeWorker::made.load(), 1);
    EXPECT_EQ(FakeWorker::freed.load(), 0);
    ASSERT_EQ(clone->Read(&byte, 1, &done), S_OK);
    EXPECT_EQ(byte, FakeWorker::content[0]); // its own position, at 0
    // The clone is also a download cache stream and reports the shared worker's chunks and
    // address.
    auto cache = std::dynamic_pointer_cast<IkrDownloadCacheStream>(clone);
    ASSERT_TRUE(cache);
    EXPECT_NE(cache->GetDownloadedChunks(), nullptr);
    EXPECT_EQ(cache->GetURL(), QStringLiteral("http://fake/file"));
    // Both pointers refer to one object, so the worker is freed only once the last of them is
    // released.
    cache.reset();
    clone.reset();
    EXPECT_EQ(FakeWorker::freed.load(), 1);
}

TEST_F(Manager, AReadErrorKeepsItsTextThroughTheIStream)
{
    // The worker raises on every read; the test checks that its text passes unchanged through the
    // adapter and TOleStream.
    auto adapter = std::make_shared<TvcNetBaseStreamAdapter>(
        std::make_unique<TvcBaseNetStream>(m_manager, FakeParams(QStringLiteral("http://fake/read-fails"))));
    TOleStream stream(adapter);
    char buf[4];
    EXPECT_EQ(ErrorOf([&] { stream.ReadBuffer(buf, 4); }),
              QStringLiteral("TvcIndyCommonCacheStream.StreamReadRequest: 2 HTTP/1.1 500 Oops"));
}

TEST_F(Manager, AFailedOpenLeavesNoEntryAndTakesNoCountFromOthers)
{
    // An open does not wait for the size: a size that fails is raised by the call that asks for it.
    {
        // The open succeeds without a size; KnownSize stays -1 until a size is learned.
        TvcBaseNetStream s(m_manager, FakeParams(QStringLiteral("http://fake/no-size")));
        EXPECT_EQ(s.KnownSize(), -1);
        EXPECT_EQ(ErrorOf([&] { s.Size(); }), QStringLiteral("no size"));
    }
    // Leaving the scope removes the entry and frees its worker although Size failed.
    EXPECT_EQ(m_manager.WorkerCount(), 0u);
    EXPECT_EQ(FakeWorker::freed.load(), 1);

    // A slow failing open and an open of another address meanwhile: the failure touches nothing
    // of the other entry.
    auto kept = std::make_unique<TvcBaseNetStream>(m_manager, FakeParams());
    // The failing open sleeps 100 ms inside Create while the main thread opens the plain address a
    // second time.
    std::thread failing([&] {
        EXPECT_EQ(ErrorOf([&] { TvcBaseNetStream s(m_manager, FakeParams(QStringLiteral("http://fake/slow-fail"))); }),
                  QStringLiteral("HTTP/1.1 404 Not Found"));
    });
    auto second = std::make_unique<TvcBaseNetStream>(m_manager, FakeParams());
    failing.join();
    // Only the second stream's count is taken back here, so kept's entry survives with its worker.
    second.reset();
    EXPECT_EQ(m_manager.WorkerCount(), 1u);
    QByteArray buf(4, '\0');
    EXPECT_EQ(kept->Read(buf.data(), 4), 4);
}

// A caller that holds no stream of the address asks the manager by address while the only stream
// of it comes and goes: the worker must not be freed under the call.
TEST_F(Manager, CallsByAddressRaceSafelyWithTheLastStreamGoing)
{
    const QString url = QStringLiteral("http://fake/file");
    const QString notFound =
        QStringLiteral("TkrWininetPluginStreamCacheManager.StreamReadRequest: Common stream not found");
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    // Each pass opens and at once closes the only stream of the address, so a worker is made and
    // freed 500 times.
    std::thread opener([&] {
        for (int i = 0; i < 500; ++i)
            TvcBaseNetStream stream(m_manager, FakeParams(url));
        done = true;
    });
    QByteArray buf(10, '\0');
    while (!done) {
        // Size 0 is accepted for the moments when no worker exists; any other size must be 1000.
        const int64_t size = m_manager.GetSize(url);
        if (size != 0 && size != FakeWorker::content.size())
            ++wrong;
        try {
            // A read by address must either return the first 10 bytes or raise exactly the
            // not-found text; anything else counts as wrong.
            if (m_manager.StreamReadRequest(url, buf.data(), 0, 10) != 10 ||
                buf != FakeWorker::content.left(10))
                ++wrong;
        } catch (const Exception &e) {
            if (e.Message() != notFound)
                ++wrong;
        }
    }
    opener.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(m_manager.WorkerCount(), 0u);
    // Equal counts show that no worker was left unfreed by the race.
    EXPECT_EQ(FakeWorker::freed.load(), FakeWorker::made.load());
}

// While the server of one address has not begun to answer, its first stream waits outside the
// manager's lock: another address opens and reads meanwhile, a second stream of the stalled address
// waits for the same worker, and a reader asked to stop leaves that wait at once.
TEST_F(Manager, AnAddressWhoseServerStallsHoldsUpNoOtherAddress)
{
    const QByteArray content = PatternBytes(5000, 13);
    // Requests for /stalled hang until Release; every other path is served at once.
    ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &conn) {
        if (req.target.startsWith("/stalled"))
            conn.WaitForRelease();
        nettest::ServeContent(content, req, conn);
    });
    // A manager of its own with the real worker class, so the stalled server really holds up an
    // open.
    TvcNetStreamCacheManager manager(&TvcIndyCommonCacheStream::Create);
    const QString stalled = server.Url(QStringLiteral("/stalled.bin"));
    auto requestsFor = [&](const QByteArray &path) {
        const std::vector<ScriptedRequest> requests = server.Requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const ScriptedRequest &r) { return r.target.startsWith(path); });
    };

    std::unique_ptr<TvcBaseNetStream> first;
    std::thread firstOpener([&] { first = std::make_unique<TvcBaseNetStream>(manager, Params(stalled)); });
    // Waits until the first request has reached the server, so the first opener is known to be
    // blocked inside its open.
    while (requestsFor("/stalled") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::unique_ptr<TvcBaseNetStream> second;
    std::thread secondOpener([&] { second = std::make_unique<TvcBaseNetStream>(manager, Params(stalled)); });
    std::atomic<bool> stop{false};
    // A third open of the stalled address under a stop scope; once stop is set it is expected to
    // end with "Operation aborted".
    auto stopped = std::async(std::launch::async, [&] {
        const TNetReaderStopScope scope(stop);
        return ErrorOf([&] { TvcBaseNetStream s(manager, Params(stalled)); });
    });

    // Opens another address and reads 100 bytes at 1000 while the stalled open is still pending.
    auto other = std::async(std::launch::async, [&] {
        TvcBaseNetStream stream(manager, Params(server.Url(QStringLiteral("/other.bin"))));
        QByteArray buf(100, '\0');
        stream.Seek(1000, TSeekOrigin::soBeginning);
        return stream.Read(buf.data(), 100) == 100 && buf == content.mid(1000, 100);
    });
    const bool otherDone = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(otherDone) << "a stream of another address waited for the stalled server";
    stop = true;
    const bool stopDone = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(stopDone) << "a reader asked to stop went on waiting for the stalled server";

    // Releasing the server lets the first and second opens finish, both on the one worker.
    server.Release();
    firstOpener.join();
    secondOpener.join();
    EXPECT_TRUE(other.get());
    EXPECT_EQ(stopped.get(), QStringLiteral("Operation aborted"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetCommonStream(), second->GetCommonStream());
    EXPECT_EQ(manager.WorkerCount(), 1u);
    QByteArray buf(100, '\0');
    EXPECT_EQ(second->Read(buf.data(), 100), 100);
    EXPECT_EQ(buf, content.left(100));
    first.reset();
    second.reset();
    EXPECT_EQ(manager.WorkerCount(), 0u);
}

TEST_F(Manager, TheProcessManagerKeepsItsWorkerClass)
{
    // The process-wide manager, which was created with the real worker class.
    TvcNetStreamCacheManager &instance = TvcIndyPluginCacheStream::Manager();
    // Asking for the instance with another factory raises an error instead of replacing the worker
    // class.
    EXPECT_EQ(ErrorOf([] { TvcNetStreamCacheManager::GetInstance(&FakeWorker::Create); }),
              QStringLiteral("Класс TkrWininetPluginStreamCacheManager уже создан с другим типом внутреннего потока."));
    EXPECT_EQ(&TvcIndyPluginCacheStream::Manager(), &instance);
}

TEST_F(Manager, FourReadersOfOneAddressShareOneTransfer)
{
    // Three MiB, served in 65536-byte chunks with a 2 ms pause between them.
    const QByteArray content = PatternBytes(3 << 20, 12);
    struct Case
    {
        const char *name;
        bool ignoreRange;
    };
    // The first case's server ignores Range and always sends from 0; the second honours each
    // range.
    for (const Case &c : {Case{"one sequential transfer", true}, Case{"ranges", false}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int64_t> sent{0};
        ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &conn) {
            ContentFaults faults;
            faults.ignoreRange = c.ignoreRange;
            faults.slowChunk = 65536;
            faults.slowPauseMs = 2;
            const int64_t from = c.ignoreRange ? 0 : std::max<int64_t>(req.RangeStart(), 0);
            // Tallies the bytes each answer carries: the whole file when ranges are ignored, else
            // the rest of the file from the range start.
            sent += content.size() - from;
            nettest::ServeContent(content, req, conn, faults);
        });
        const QString url = server.Url(QStringLiteral("/shared.bin"));
        // Opened through the process-wide manager, whose worker count is checked after the readers
        // finish.
        auto first = OpenRemoteStream(Params(url));
        std::vector<std::thread> readers;
        std::atomic<int> wrong{0};
        for (int r = 0; r < 4; ++r) {
            // Reader 0 uses the first stream itself; the others read through clones of it, each
            // with its own position.
            readers.emplace_back([&, r] {
                std::shared_ptr<IStream> own;
                if (r == 0)
                    own = first;
                else if (first->Clone(&own) != S_OK)
                    return void(++wrong);
                // Seeded with r+1, so every run draws the same offsets and counts.
                std::mt19937 random(r + 1);
                for (int i = 0; i < 40; ++i) {
                    // Offsets fall anywhere in the file and counts run from 1 to 70000; near the
                    // end the count shrinks, e.g. offset size-100 with count 5000 must give 100.
                    const int64_t offset = random() % content.size();
                    const uint32_t count = random() % 70000 + 1;
                    QByteArray buf(count, '\0');
                    uint32_t done = 0;
                    if (own->Seek(offset, STREAM_SEEK_SET, nullptr) != S_OK ||
                        !Succeeded(own->Read(buf.data(), count, &done)) ||
                        buf.left(done) != content.mid(offset, done) ||
                        done != std::min<int64_t>(count, content.size() - offset))
                        ++wrong;
                }
            });
        }
        for (std::thread &t : readers)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(TvcIndyPluginCacheStream::Manager().WorkerCount(), 1u);
        if (c.ignoreRange) {
            // With ranges ignored, one request and a total of exactly the file size show that all
            // four readers were fed from a single transfer.
            EXPECT_EQ(server.Requests().size(), 1u);
            EXPECT_EQ(sent.load(), content.size());
        }
        // The clones went with their threads, so releasing the first stream leaves the manager
        // with no worker.
        first.reset();
        EXPECT_EQ(TvcIndyPluginCacheStream::Manager().WorkerCount(), 0u);
    }
}

} // namespace
