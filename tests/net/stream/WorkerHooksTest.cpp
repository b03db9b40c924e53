// The download worker's response sink and its optional hooks: the creator's value, the wait
// procedure of a reader on the main thread and the call after each received block.

#include "net/vcNetIndyCommonStreamUnitResponse.h"
#include "tests/net/stream/StreamFixture.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>

#include <atomic>
#include <thread>

namespace {

using nettest::ContentFaults;
using nettest::PatternBytes;
using nettest::ScriptedConnection;
using nettest::ScriptedHttpServer;
using nettest::ScriptedRequest;
using nettest::ServeContent;

class WorkerHooks : public StreamTest
{
};

TEST_F(WorkerHooks, TheResponseSinkCountsTheBodyAndCanBeNeitherReadNorMoved)
{
    const QByteArray content = PatternBytes(300000);
    ScriptedHttpServer server(
        [&](const ScriptedRequest &req, ScriptedConnection &c) { ServeContent(content, req, c); });
    auto worker = Open(Params(server.Url(QStringLiteral("/f.bin"))));
    EXPECT_EQ(ReadAt(*worker, 0, content.size()), content);
    auto &sink = static_cast<TvcIndyCommonCacheStream &>(*worker).ResponseStream();
    // The sink's size is polled rather than read once, so the check waits until all 300000 bytes
    // have been counted.
    EXPECT_TRUE(WaitUntil([&] { return sink.Size() == content.size(); }));

    char byte = 0;
    EXPECT_EQ(ErrorOf([&] { sink.Read(&byte, 1); }),
              QStringLiteral("TvcIndyCommonCacheStream.TResponseProxyStream is not a readable stream"));
    // Per this table, an offset of 0 from the start or the end, or 10 from the current position,
    // is answered with the full size. An offset of 5 from the start or -1 from the end must raise.
    struct Case
    {
        int64_t offset;
        TSeekOrigin origin;
        bool raises;
    } cases[] = {{0, TSeekOrigin::soBeginning, false}, {0, TSeekOrigin::soEnd, false},
                 {10, TSeekOrigin::soCurrent, false},  {5, TSeekOrigin::soBeginning, true},
                 {-1, TSeekOrigin::soEnd, true}};
    for (const Case &c : cases) {
        int64_t position = -1;
        const QString error = ErrorOf([&] { position = sink.Seek(c.offset, c.origin); });
        if (c.raises) {
            EXPECT_EQ(error, QStringLiteral("TvcIndyCommonCacheStream.TResponseProxyStream is not a seekable stream"));
        } else {
            EXPECT_EQ(position, content.size()) << c.offset; // never moves
        }
    }
    // Setting the size has no effect; the sink keeps the 300000 counted bytes.
    sink.SetSize(5);
    EXPECT_EQ(sink.Size(), content.size());
}

TEST_F(WorkerHooks, HooksAreCalledWhereTheyBelongAndKeptValuesStay)
{
    const QByteArray content = PatternBytes(200000, 3);
    ContentFaults slow;
    // Pieces of 8192 bytes with 5 ms pauses spread the 200000 bytes over 25 sends, so readers find
    // data still missing and have to wait.
    slow.slowChunk = 8192;
    slow.slowPauseMs = 5;
    ScriptedHttpServer server(
        [&](const ScriptedRequest &req, ScriptedConnection &c) { ServeContent(content, req, c, slow); });

    int argc = 1;
    char name[] = "net_stream_tests";
    char *argv[] = {name, nullptr};
    // processEvents in the wait procedure needs an application object on this thread.
    QCoreApplication app(argc, argv);

    int reserved = 0;
    std::atomic<int> blocks{0}, waitsOnMain{0}, waitsElsewhere{0};
    // The wait procedure compares against this id to count waits on the main thread and elsewhere
    // separately.
    const std::thread::id mainThread = std::this_thread::get_id();
    TvcNetWorkerParams params = Params(server.Url(QStringLiteral("/slow")));
    // The creator's value is only kept and handed back; Reserved() is checked against its address
    // below.
    params.reserved = &reserved;
    params.onData = [&](TvcNetBaseCommonStream &w) {
        EXPECT_GE(w.Speed(), 0);
        blocks.fetch_add(1);
    };
    params.waitProc = [&] {
        (std::this_thread::get_id() == mainThread ? waitsOnMain : waitsElsewhere).fetch_add(1);
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto worker = Open(params);
    EXPECT_EQ(worker->Reserved(), &reserved);

    // A reader on another thread sleeps as usual; the main thread's reader runs the procedure.
    QByteArray elsewhere;
    std::thread reader([&] { elsewhere = ReadAt(*worker, 100000, 1000); });
    reader.join();
    EXPECT_EQ(elsewhere, content.mid(100000, 1000));
    // Only the calling thread decides, so the reader on the other thread must never have run the
    // procedure.
    EXPECT_EQ(waitsElsewhere.load(), 0);
    // Earlier counts are cleared, so the next check sees only waits from this main-thread read,
    // which runs to the end of the 200000 bytes.
    waitsOnMain.store(0);
    EXPECT_EQ(ReadAt(*worker, 150000, 50000), content.mid(150000, 50000));
    EXPECT_GT(waitsOnMain.load(), 0);
    EXPECT_GT(blocks.load(), 0);

    // Without hooks nothing is called (the default the system's creators use).
    auto plain = Open(Params(server.Url(QStringLiteral("/plain"))));
    // With no reserved value given, Reserved() answers null.
    EXPECT_EQ(plain->Reserved(), nullptr);
    EXPECT_EQ(ReadAt(*plain, 0, 1000), content.left(1000));
}

} // namespace
