// Servers that send too little to matter, and slow ones that are honest: a dribble ends its reader
// with an error once the attempt limit is used up, a slow line with stalls is read whole.

#include "net/TransferPace.h"
#include "tests/net/stream/StreamFixture.h"

#include <atomic>
#include <chrono>
#include <functional>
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
    // The head of a 206 answer of `content` from `from` up to `end` (its end when -1), with its
    // Content-Length unless `withoutLength` (its body then ends with the connection).
    static QByteArray RangeHead(const QByteArray &content, int64_t from, int64_t end = -1,
                                bool withoutLength = false)
    {
        if (end < 0)
            end = content.size();
        QByteArray head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) +
                          "-" + QByteArray::number(end - 1) + "/" + QByteArray::number(content.size()) +
                          "\r\n";
        if (!withoutLength)
            head += "Content-Length: " + QByteArray::number(end - from) + "\r\n";
        return head + "\r\n";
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

// Every attempt brings a few bytes and then dies or crawls on, or every answer is a single byte:
// none of them is progress, so the read ends with an error after the attempt limit instead of
// resuming a byte at a time.
TEST_F(SlowServer, ADribbleEndsItsReaderWithAnError)
{
    const QByteArray content = PatternBytes(100000, 71);
    NetTiming timing = GetNetTiming();
    timing.paceWindowMs = 300;
    SetNetTiming(timing);
    struct Case
    {
        const char *name;
        // Answers a request from `from` once its head went out (a 206 from there to the end, or of
        // the one byte at `from` when `oneByteRange`).
        std::function<void(int64_t from, ScriptedConnection &)> answer;
        QString error;
        bool oneByteRange = false;
    };
    const Case cases[] = {
        // One transfer that never ends.
        {"a byte every 50 ms",
         [&](int64_t from, ScriptedConnection &conn) { conn.SendSlowly(content.mid(from), 1, 50); },
         TTransferPace::kTooSlowText},
        {"two bytes, then a reset",
         [&](int64_t from, ScriptedConnection &conn) {
             conn.Send(content.mid(from, 2));
             std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the bytes arrive first
             conn.Reset();
         },
         QStringLiteral("Recv failure: Connection reset by peer")},
        // An honest server whose every answer names one byte and brings it, slowly or at once.
        {"a byte an answer, slowly",
         [&](int64_t from, ScriptedConnection &conn) {
             std::this_thread::sleep_for(std::chrono::milliseconds(200)); // within the pace window
             conn.Send(content.mid(from, 1));
         },
         TTransferPace::kTooSlowText, true},
        {"a byte an answer, at once",
         [&](int64_t from, ScriptedConnection &conn) { conn.Send(content.mid(from, 1)); },
         TTransferPace::kTooSlowText, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            const int64_t from = std::max<int64_t>(r.RangeStart(), 0);
            if (conn.Send(RangeHead(content, from, c.oneByteRange ? from + 1 : content.size())))
                c.answer(from, conn);
        });
        const Outcome out =
            ReadAllWithin(server.Url(QStringLiteral("/f")), content.size(), std::chrono::seconds(40));
        EXPECT_TRUE(out.error.startsWith(QStringLiteral("TvcIndyCommonCacheStream.StreamReadRequest: ")))
            << out.error;
        EXPECT_TRUE(out.error.endsWith(c.error)) << out.error;
        // The attempts counted as failures from the first one on.
        EXPECT_LE(server.Requests().size(), size_t(TvcIndyCommonCacheStream::MaxAttempts) + 1);
    }
}

// A server that answers every range with 1,000 bytes at once, whether it says so or is cut there:
// each answer brings far more than the floor over what it costs, so the file is read whole with
// the program's own read time-out (over which 1,000 bytes would be below the floor).
TEST_F(SlowServer, SmallFastAnswersAreProgress)
{
    const QByteArray content = PatternBytes(60000, 75);
    NetTiming timing = GetNetTiming();
    timing.readTimeoutSeconds = NetTiming().readTimeoutSeconds;
    SetNetTiming(timing);
    struct Case
    {
        const char *name;
        bool named;  // the answer's range names the 1,000 bytes, else the rest of the file
        bool stated; // it states its length
        bool reset;  // it ends with a reset instead of a close
    };
    const Case cases[] = {
        {"ranges of 1,000 bytes", true, true, false},
        {"cut by a close", false, true, false},
        {"cut by a reset", false, true, true},
        {"no length, ending early", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            const int64_t from = std::max<int64_t>(r.RangeStart(), 0);
            const int64_t end = std::min<int64_t>(from + 1000, content.size());
            conn.Send(RangeHead(content, from, c.named ? end : -1, !c.stated) +
                      content.mid(from, end - from));
            if (c.reset)
                conn.Reset();
        });
        const Outcome out =
            ReadAllWithin(server.Url(QStringLiteral("/f")), content.size(), std::chrono::seconds(40));
        EXPECT_EQ(out.error, QStringLiteral("<none>"));
        EXPECT_TRUE(out.bytes == content) << out.bytes.size() << " bytes";
        EXPECT_GE(server.Requests().size(), 60u);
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
