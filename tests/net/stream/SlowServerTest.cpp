// Servers that send too little to matter, and slow ones that are honest: a dribble ends its reader
// with an error once the attempt limit is used up, a slow line with stalls is read whole.

#include "net/TransferPace.h"
#include "tests/net/stream/StreamFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using nettest::PatternBytes;
using nettest::ScriptedConnection;
using nettest::ScriptedHttpServer;
using nettest::ScriptedRequest;

using Clock = std::chrono::steady_clock;

class SlowServer : public StreamTest
{
protected:
    // The head of a 206 answer from `from` to the end of `content`.
    static QByteArray RangeHead(const QByteArray &content, int64_t from)
    {
        const QByteArray size = QByteArray::number(content.size());
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + "-" +
               QByteArray::number(content.size() - 1) + "/" + size +
               "\r\nContent-Length: " + QByteArray::number(content.size() - from) + "\r\n\r\n";
    }

    // Reads all of `url` on a thread of its own: the bytes, or the reader's error. A read still
    // waiting after `bound` is stopped and gives "still waiting".
    struct Outcome
    {
        QByteArray bytes;
        QString error;
    };
    Outcome ReadAllWithin(const QString &url, int64_t size, std::chrono::seconds bound)
    {
        Outcome out;
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        std::thread reader([&] {
            TNetReaderStopScope scope(stop);
            std::unique_ptr<TvcNetBaseCommonStream> worker;
            out.error = ErrorOf([&] {
                worker = Open(Params(url));
                out.bytes = ReadAt(*worker, 0, size);
            });
            done = true;
        });
        const auto start = Clock::now();
        while (!done && Clock::now() - start < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool late = !done;
        stop = true;
        reader.join();
        if (late)
            out.error = QStringLiteral("still waiting");
        return out;
    }
};

// Every attempt brings a few bytes and then dies or crawls on: none of them is progress, so the read
// ends with an error after the attempt limit instead of resuming a byte at a time.
TEST_F(SlowServer, ADribbleEndsItsReaderWithAnError)
{
    const QByteArray content = PatternBytes(100000, 71);
    NetTiming timing = GetNetTiming();
    timing.paceWindowMs = 300;
    SetNetTiming(timing);
    struct Case
    {
        const char *name;
        bool endless; // one transfer that never ends, a byte every 50 ms; else two bytes, then a reset
        QString error;
    };
    const Case cases[] = {
        {"a byte every 50 ms", true, TTransferPace::kTooSlowText},
        {"two bytes, then a reset", false, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            const int64_t from = std::max<int64_t>(r.RangeStart(), 0);
            if (!conn.Send(RangeHead(content, from)))
                return;
            if (c.endless) {
                conn.SendSlowly(content.mid(from), 1, 50);
            } else {
                conn.Send(content.mid(from, 2));
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the bytes arrive first
                conn.Reset();
            }
        });
        const Outcome out =
            ReadAllWithin(server.Url(QStringLiteral("/f")), content.size(), std::chrono::seconds(40));
        EXPECT_TRUE(out.error.startsWith(QStringLiteral("TvcIndyCommonCacheStream.StreamReadRequest: ")))
            << out.error;
        if (!c.error.isEmpty()) {
            EXPECT_TRUE(out.error.endsWith(c.error)) << out.error;
        }
        // The attempts counted as failures from the first one on.
        EXPECT_LE(server.Requests().size(), size_t(TvcIndyCommonCacheStream::MaxAttempts) + 1);
    }
}

// A slow line (20 KB/s) whose transfer stalls, or breaks, now and then is read whole: its stalls are
// shorter than the read time-out, and every attempt brings far more than the floor.
TEST_F(SlowServer, ASlowHonestLineIsReadWhole)
{
    const QByteArray content = PatternBytes(60000, 72);
    struct Case
    {
        const char *name;
        int64_t stallEvery; // a stall of 800 ms after this many bytes of an answer
        int64_t cutAfter;   // the connection is reset after this many bytes (-1: never)
    };
    const Case cases[] = {
        {"stalls", 20000, -1},
        {"breaks", 1 << 30, 8000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            const int64_t from = std::max<int64_t>(r.RangeStart(), 0);
            if (!conn.Send(RangeHead(content, from)))
                return;
            for (int64_t sent = 0; from + sent < content.size(); sent += 2000) {
                if (c.cutAfter >= 0 && sent >= c.cutAfter) {
                    conn.Reset();
                    return;
                }
                if (!conn.Send(content.mid(from + sent, 2000)))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if ((sent + 2000) % c.stallEvery == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(800));
            }
        });
        const Outcome out =
            ReadAllWithin(server.Url(QStringLiteral("/f")), content.size(), std::chrono::seconds(40));
        EXPECT_EQ(out.error, QStringLiteral("<none>"));
        EXPECT_TRUE(out.bytes == content);
    }
}

} // namespace
