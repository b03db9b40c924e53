// The download worker against the scripted server: ranges, resumes, refused resumes, error
// statuses and their retries, the relay, stalls and sizes.

#include "net/vcNetStreamManager.h"
#include "tests/net/stream/StreamFixture.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using nettest::ContentFaults;
using nettest::PatternBytes;
using nettest::ScriptedConnection;
using nettest::ScriptedHttpServer;
using nettest::ScriptedRequest;
using nettest::ServeContent;

using Clock = std::chrono::steady_clock;

// Fixture for the worker tests: each test starts its own ScriptedHttpServer, opens a worker with
// Open(Params(...)), then checks both what the reader receives and which requests reached the
// server.
class Worker : public StreamTest
{
protected:
    // Collects the range start of every request the server has seen, in arrival order, so a test
    // can compare the whole sequence of transfers at once. For example, {0, far} means one first
    // transfer and exactly one move.
    static std::vector<int64_t> RangeStarts(const ScriptedHttpServer &server)
    {
        std::vector<int64_t> out;
        for (const ScriptedRequest &r : server.Requests())
            out.push_back(r.RangeStart());
        return out;
    }

    // Every cached range of `worker` holds exactly the bytes of `content`.
    static void ExpectOnlyProvenBytes(TvcNetBaseCommonStream &worker, const QByteArray &content)
    {
        // Cache chunks are 1-based and inclusive. A chunk with First=1 and Last=1000 covers
        // content offsets 0..999, hence the read at First - 1 with length Last - First + 1.
        for (const TDownloadedChunk &r : worker.CacheFile().DownloadedChunks().Snapshot()) {
            // A chunk ending past the content would mean bytes beyond the file were stored. ASSERT
            // leaves the helper before it reads past the end of `content`.
            ASSERT_LE(r.Last, content.size());
            QByteArray got(static_cast<qsizetype>(r.Last - r.First + 1), '\0');
            worker.CacheFile().Read(r.First - 1, got.data(), static_cast<int32_t>(got.size()));
            EXPECT_EQ(got, content.mid(r.First - 1, got.size())) << r.First << "-" << r.Last;
        }
    }
};

TEST_F(Worker, AFarReadMovesTheTransferAndCachedReadsAskNothing)
{
    // 2 << 20 is 2 MiB of patterned bytes, so any misplaced byte shows up in the comparison.
    const QByteArray content = PatternBytes(2 << 20);
    ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &c) {
        ContentFaults slow;
        // Only the request from offset 0 is slowed. At 16384 bytes per 20 ms it would need about
        // 128 × 20 ms = 2.56 s for the whole file, and about 1.9 s just to reach the far offset.
        if (req.RangeStart() == 0) { // the first transfer creeps, so the far read must move it
            slow.slowChunk = 16384;
            slow.slowPauseMs = 20;
        }
        ServeContent(content, req, c, slow);
    });
    auto worker = Open(Params(server.Url(QStringLiteral("/f.bin"))));
    EXPECT_EQ(worker->GetSize(), content.size());
    EXPECT_TRUE(worker->IsRangeSupported());

    // 1572864 is 1.5 MiB, far ahead of where the slowed first transfer stands when the read
    // arrives. The worker therefore has to start a second transfer there instead of waiting.
    const int64_t far = 1572864;
    EXPECT_EQ(ReadAt(*worker, far, 1000), content.mid(far, 1000));
    ASSERT_EQ(RangeStarts(server), (std::vector<int64_t>{0, far}));
    // The moved request must carry the same fixed User-Agent the worker sends everywhere.
    EXPECT_EQ(server.Requests()[1].Header("User-Agent"), "Mozilla/3.0 (compatible; Velcrest)");

    // far + 10 for 500 bytes lies inside the 1000 bytes already read at `far`, so the request
    // count must not grow.
    const size_t before = server.Requests().size();
    EXPECT_EQ(ReadAt(*worker, far + 10, 500), content.mid(far + 10, 500));
    EXPECT_EQ(server.Requests().size(), before);

    // Everything, including what the first transfer had not reached when it was moved.
    EXPECT_EQ(ReadAt(*worker, 0, content.size()), content);
    // A read starting 10 bytes before the end is clipped to those 10 bytes. A read exactly at the
    // size returns an empty array, with no error and no request.
    EXPECT_EQ(ReadAt(*worker, content.size() - 10, 100), content.right(10));
    EXPECT_EQ(ReadAt(*worker, content.size(), 100), QByteArray());
}

TEST_F(Worker, AServerThatIgnoresRangesIsReadInOneSequentialTransfer)
{
    // One MiB served whole every time: ignoreRange makes each answer a 200 from offset 0, sent 64
    // KiB per 5 ms.
    const QByteArray content = PatternBytes(1 << 20, 2);
    ContentFaults faults;
    faults.ignoreRange = true;
    faults.slowChunk = 65536;
    faults.slowPauseMs = 5;
    ScriptedHttpServer server(
        [&](const ScriptedRequest &req, ScriptedConnection &c) { ServeContent(content, req, c, faults); });
    auto worker = Open(Params(server.Url(QStringLiteral("/f"))));
    // A plain 200 to the first request leaves the worker without range support.
    EXPECT_FALSE(worker->IsRangeSupported());
    // With no range support, a read at 900000 cannot move the transfer. It waits until the single
    // sequential transfer gets there, and the later full read is served from the same transfer, so
    // there is one request in all.
    EXPECT_EQ(ReadAt(*worker, 900000, 4096), content.mid(900000, 4096));
    EXPECT_EQ(ReadAt(*worker, 0, content.size()), content);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Worker, HostRulesForRangeStorageAndHttp10)
{
    const QByteArray content = PatternBytes(10000, 13);
    ContentFaults whole;
    whole.ignoreRange = true;
    ScriptedHttpServer server(
        [&](const ScriptedRequest &req, ScriptedConnection &c) { ServeContent(content, req, c, whole); });
    // A storage host whose 200 counts as range support, and a host spoken to in HTTP/1.0.
    ProductSettings::SetValue(QStringLiteral("YandexDiskStorageHost"), QStringLiteral("127.0.0.1"));
    // Both host settings point at the scripted server before Open. The first is given as a bare
    // host, the second as host:port, the forms under which each is expected to match.
    ProductSettings::SetValue(QStringLiteral("DropboxContentHost"),
                              QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    // The settings are restored right after Open, yet the checks below still hold. Their effect is
    // therefore fixed when the worker opens, and later tests see the defaults again.
    auto worker = Open(Params(server.Url(QStringLiteral("/f"))));
    ProductSettings::SetValue(QStringLiteral("YandexDiskStorageHost"),
                              QStringLiteral("downloader.disk.yandex.ru"));
    ProductSettings::SetValue(QStringLiteral("DropboxContentHost"),
                              QStringLiteral("dl.dropboxusercontent.com"));
    // The server ignored the range and answered 200, yet the storage-host rule makes the worker
    // count it as range support.
    EXPECT_TRUE(worker->IsRangeSupported());
    // The HTTP/1.0 rule shows in the very first request line.
    EXPECT_EQ(server.Requests().at(0).version, "HTTP/1.0");
    EXPECT_EQ(ReadAt(*worker, 0, content.size()), content);
}

TEST_F(Worker, AMapThatKnowsTheSizeSendsNothingUntilAMissingRangeIsRead)
{
    const QByteArray content = PatternBytes(300000, 3);
    struct Case
    {
        bool ignoreRange;
        QString error;
    };
    // Two runs over a seeded map: one where the server honours ranges, and one where it answers
    // every request with a 200 from the start.
    for (const Case &c : {Case{false, QString()},
                          Case{true, QStringLiteral("Сервер отказывается предоставлять функцию докачки.")}}) {
        SCOPED_TRACE(c.ignoreRange);
        // Separate keys keep the two runs from sharing a cache entry.
        const QString key = c.ignoreRange ? QStringLiteral("seeded-200") : QStringLiteral("seeded-206");
        {
            // Seeds the cache before the worker opens: a known full size and the first 1000 bytes.
            // The inner scope closes the entry so the worker opens the same key afresh.
            TvcNetCacheFile entry(key, false);
            entry.DownloadedChunks().SetFullSize(content.size());
            entry.Write(content.constData(), 0, 1000);
        }
        ContentFaults faults;
        faults.ignoreRange = c.ignoreRange;
        ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &conn) {
            ServeContent(content, req, conn, faults);
        });
        auto worker = Open(Params(server.Url(QStringLiteral("/f")), key));
        // Size and range support come from the seeded map alone. Thirty milliseconds later the
        // server has still seen no request, so opening asked nothing.
        EXPECT_EQ(worker->GetSize(), content.size());
        EXPECT_TRUE(worker->IsRangeSupported());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_TRUE(server.Requests().empty());

        if (c.error.isEmpty()) {
            // The read covers offsets 500..1499. The first 500 of those are cached, so the only
            // request starts at 1000, where the seeded bytes end.
            EXPECT_EQ(ReadAt(*worker, 500, 1000), content.mid(500, 1000));
            EXPECT_EQ(RangeStarts(server), (std::vector<int64_t>{1000}));
        } else {
            // Here the resume from 1000 gets a 200 from offset 0, which the worker refuses. The
            // reader's error carries its own prefix and ends with the refusal text.
            const QString error = ErrorOf([&] { ReadAt(*worker, 500, 1000); });
            EXPECT_TRUE(error.startsWith(QStringLiteral("TvcIndyCommonCacheStream.StreamReadRequest: ")))
                << error;
            EXPECT_TRUE(error.endsWith(c.error)) << error;
            EXPECT_EQ(server.Requests().size(), 1u);
            // None of the refused 200 was stored, so only the single seeded chunk remains.
            ExpectOnlyProvenBytes(*worker, content); // the whole answer from 0 was thrown away
            EXPECT_EQ(worker->CacheFile().DownloadedChunks().Snapshot().size(), 1u);
        }
    }
}

TEST_F(Worker, ErrorStatusesAreRetriedOrFinalAsTheirKindSays)
{
    // "<html>Файл не найден</html>" in windows-1251
    const QByteArray page = "<html>\xD4\xE0\xE9\xEB \xED\xE5 \xED\xE0\xE9\xE4\xE5\xED</html>";
    // Each case gives the status line, whether an HTML page comes with it, and how many requests
    // to /missing are expected.
    struct Case
    {
        QByteArray status;
        bool withPage;
        size_t requests;
    };
    // 404, 410, 503 and a bare 403 are final after one attempt. A 500 and a redirect loop are
    // tried 15 times in all.
    const Case cases[] = {
        {"404 Not Found", true, 1},
        {"410 Gone", true, 1},
        {"503 Service Unavailable", true, 1},
        {"403 Forbidden", false, 1},
        {"500 Internal Server Error", true, 15},
        {"302 Found", false, 15}, // a redirect loop
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status.constData());
        ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &conn) {
            // Every 302 points at /loop, so the worker can never reach content. Only requests to
            // /missing are counted below, so 15 there means 15 attempts from the start URL.
            if (c.status.startsWith("302"))
                conn.Send(nettest::HttpAnswer(c.status, {"Location: /loop"}, QByteArray()));
            else
                conn.Send(nettest::HttpAnswer(c.status, {"Content-Type: text/html; charset=windows-1251"},
                                              c.withPage ? page : QByteArray()));
        });
        const QString url = server.Url(QStringLiteral("/missing"));
        // Open must throw. With a page, the exception is the HTTP protocol kind and carries the
        // status, code, decoded page, charset and URL. Without a page, another Exception is thrown
        // whose message is the status line, or for the loop any 3xx line.
        try {
            Open(Params(url));
            ADD_FAILURE() << "opened";
        } catch (const EVcHTTPProtocolException &e) {
            EXPECT_TRUE(c.withPage);
            EXPECT_EQ(e.Message(), QStringLiteral("HTTP/1.1 ") + QString::fromLatin1(c.status));
            // The code is the number at the head of the status: "404 Not Found" gives 404.
            EXPECT_EQ(e.ErrorCode(), c.status.left(3).toInt());
            // The page bytes are decoded with the charset named in Content-Type.
            EXPECT_EQ(e.ErrorMessage(), QStringLiteral("<html>Файл не найден</html>"));
            EXPECT_EQ(e.Charset().toLower(), QStringLiteral("windows-1251"));
            EXPECT_EQ(e.URL(), url);
        } catch (const Exception &e) {
            EXPECT_FALSE(c.withPage) << e.Message();
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("HTTP/1.1 3")) ||
                        e.Message() == QStringLiteral("HTTP/1.1 ") + QString::fromLatin1(c.status))
                << e.Message();
        }
        size_t requests = 0;
        for (const ScriptedRequest &r : server.Requests())
            requests += r.target == "/missing" ? 1 : 0;
        EXPECT_EQ(requests, c.requests);
    }
}

TEST_F(Worker, AnUntrustedCertificateIsFinalAtOnce)
{
    // A certificate the client does not trust by default, so the handshake itself fails.
    const nettest::TestCertificate certificate;
    const QByteArray content = PatternBytes(5000, 14);
    ScriptedHttpServer server(
        [&](const ScriptedRequest &req, ScriptedConnection &c) { ServeContent(content, req, c); },
        &certificate);
    NetTiming timing = GetNetTiming();
    // With this pause, retrying the handshake would exceed the 3 s bound checked below. Staying
    // under it proves the failure was final on the first attempt.
    timing.retryPauseMs = 500; // 14 retries would take 7 s
    SetNetTiming(timing);
    const auto start = Clock::now();
    EXPECT_NE(ErrorOf([&] { Open(Params(server.Url(QStringLiteral("/f")))); }), QStringLiteral("<none>"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(server.Requests().size(), 0u); // no request ever passed the handshake

    // Trusted, the same server serves.
    net::THttpClient::SetDefaultCaFile(certificate.WritePem(QDir::homePath() + QStringLiteral("/ca.pem")));
    // The worker opens while the test CA is the default. The default is cleared right after so
    // later tests do not trust it, and the read then runs on the already opened worker.
    auto worker = Open(Params(server.Url(QStringLiteral("/f"))));
    net::THttpClient::SetDefaultCaFile(QString());
    EXPECT_EQ(ReadAt(*worker, 0, content.size()), content);
}

TEST_F(Worker, AForbiddenDirectAttemptIsRetriedAtOnceThroughTheRelay)
{
    const QByteArray content = PatternBytes(5000, 4);
    ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &conn) {
        if (req.target.startsWith("http://")) // through the relay: answers as the server would
            ServeContent(content, req, conn);
        else
            conn.Send(nettest::HttpAnswer("403 Forbidden", {}, "no"));
    });
    // The relay settings point at the same scripted server, so it plays both roles.
    ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QStringLiteral("127.0.0.1"));
    ProductSettings::SetValue(QStringLiteral("RelayProxyPort"), QString::number(server.Port()));
    NetTiming timing = GetNetTiming();
    timing.retryPauseMs = 60000; // the relay attempt must not wait for it
    SetNetTiming(timing);
    TvcNetWorkerParams params = Params(server.Url(QStringLiteral("/f")));
    // With AutoBrute set, a 403 on the direct attempt is expected to be followed by the relay
    // attempt.
    params.proxy.AutoBrute = true;
    auto worker = Open(params);
    EXPECT_EQ(ReadAt(*worker, 0, content.size()), content);
    const auto requests = server.Requests();
    // Exactly two requests: the direct one with a path target, then the relay one with the full
    // URL and Basic proxy credentials.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/f");
    EXPECT_EQ(requests[1].target, server.Url(QStringLiteral("/f")).toUtf8());
    EXPECT_TRUE(requests[1].Header("Proxy-Authorization").startsWith("Basic "));
}

TEST_F(Worker, ThroughTheUsersProxyEveryAttemptGoesThereAndFailuresPause)
{
    // The user's proxy answers every request with a 500.
    ScriptedHttpServer proxy([](const ScriptedRequest &, ScriptedConnection &conn) {
        conn.Send(nettest::HttpAnswer("500 Internal Server Error", {}, "down"));
    });
    ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QStringLiteral("127.0.0.1"));
    ProductSettings::SetValue(QStringLiteral("RelayProxyPort"), QStringLiteral("9")); // never used
    NetTiming timing = GetNetTiming();
    timing.retryPauseMs = 20;
    SetNetTiming(timing);
    // This host is never reached directly; every attempt goes to the manual proxy, as the check of
    // each request target confirms.
    TvcNetWorkerParams params = Params(QStringLiteral("http://files.example.test/f"));
    params.proxy.AutoBrute = true;
    params.proxy.UseManualProxy = true;
    params.proxy.Server = QStringLiteral("127.0.0.1");
    params.proxy.Port = proxy.Port();
    const auto start = Clock::now();
    // After all attempts, the stored error is the proxy's status line.
    EXPECT_EQ(ErrorOf([&] { Open(params); }), QStringLiteral("HTTP/1.1 500 Internal Server Error"));
    // 14 pauses between 15 attempts: a manual proxy never counts as waiting for the relay.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(14 * 20));
    const auto requests = proxy.Requests();
    // Fifteen attempts, each addressed to the full URL through the proxy.
    ASSERT_EQ(requests.size(), 15u);
    for (const ScriptedRequest &r : requests)
        EXPECT_EQ(r.target, "http://files.example.test/f");
}

TEST_F(Worker, ABrokenTransferResumesWhereItsBytesEnd)
{
    const QByteArray content = PatternBytes(400000, 5);
    struct Case
    {
        const char *name;
        ContentFaults first;
        bool stall = false; // the first answer stops after 150000 bytes and never ends
    };
    // Four shapes for the first answer: an orderly close at 150000, a TCP reset at 150000, a
    // chunked body cut at 150000, and a slow but complete transfer.
    ContentFaults closeEarly, reset, chunkedCut, slow;
    closeEarly.cutAfter = 150000;
    reset.cutAfter = 150000;
    reset.resetAtCut = true;
    chunkedCut.chunked = true;
    chunkedCut.cutAfter = 150000;
    slow.slowChunk = 16384;
    slow.slowPauseMs = 5;
    for (const Case &c : {Case{"close", closeEarly}, Case{"reset", reset}, Case{"chunked", chunkedCut},
                          Case{"slow", slow}, Case{"stall", {}, true}}) {
        SCOPED_TRACE(c.name);
        // Only the first request gets the fault. Every later request is served cleanly, so a
        // single resume must complete the file.
        std::atomic<int> served{0};
        ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &conn) {
            if (served++ != 0) {
                ServeContent(content, req, conn);
            } else if (c.stall) {
                // Headers claim 400000 bytes, but only 150000 follow before the connection is held
                // open.
                conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 400000\r\n\r\n" + content.left(150000));
                conn.WaitForRelease(); // the read time-out ends it
            } else {
                ServeContent(content, req, conn, c.first);
            }
        });
        auto worker = Open(Params(server.Url(QStringLiteral("/f"))));
        EXPECT_EQ(ReadAt(*worker, 0, content.size()), content);
        // Frees the held stall connection so the server can finish.
        server.Release();
        const std::vector<int64_t> starts = RangeStarts(server);
        // The slow case never breaks, so its single request from 0 delivers everything.
        if (std::string(c.name) == "slow") {
            EXPECT_EQ(starts, (std::vector<int64_t>{0}));
            continue;
        }
        // Each broken case needs exactly one resume after the first request.
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[0], 0);
        // A reset may lose bytes in flight; an orderly end never does.
        if (std::string(c.name) == "reset")
            EXPECT_LE(starts[1], 150000);
        else
            EXPECT_EQ(starts[1], 150000);
        // A completed resume leaves no stored error.
        EXPECT_EQ(worker->GetErrorText(), QString());
    }
}

TEST_F(Worker, AnAnswerFromAnotherOffsetKeepsNoneOfItsBytes)
{
    const QByteArray content = PatternBytes(300000, 6);
    struct Case
    {
        const char *name;
        ContentFaults resumeFaults;
    };
    ContentFaults shifted, whole;
    // Resume answers state a Content-Range start 4096 bytes away from the requested offset.
    shifted.offsetShift = 4096;
    // Resume answers are a 200 from offset 0 instead of the requested range.
    whole.ignoreRange = true;
    for (const Case &c : {Case{"wrong Content-Range start", shifted}, Case{"200 from the start", whole}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> served{0};
        ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &conn) {
            ContentFaults first;
            first.cutAfter = 100000;
            // The first answer is cut after 100000 bytes; every later one uses the case's fault.
            ServeContent(content, req, conn, served++ == 0 ? first : c.resumeFaults);
        });
        auto worker = Open(Params(server.Url(QStringLiteral("/f"))));
        // The size comes from the first, correct answer and survives the refusal.
        EXPECT_EQ(worker->GetSize(), content.size());
        const QString error = ErrorOf([&] { ReadAt(*worker, 0, content.size()); });
        EXPECT_TRUE(error.endsWith(QStringLiteral("Сервер отказывается предоставлять функцию докачки.")))
            << error;
        // Stored at once, never retried by the worker itself: beside the first request and the
        // refused resume, at most one more comes, from the reader's own move (retries would make
        // fifteen, 5 ms apart).
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LE(server.Requests().size(), 3u);
        EXPECT_EQ(worker->GetSize(), content.size());
        ExpectOnlyProvenBytes(*worker, content);
        EXPECT_EQ(ReadAt(*worker, 0, 1000), content.left(1000)); // proven bytes still serve
    }
}

TEST_F(Worker, TheSizeComesOnlyFromAnswersThatStartWhereTheRequestDid)
{
    const QByteArray content = PatternBytes(200000, 7);
    // A first answer from the wrong offset: no size, no bytes, an error.
    {
        // Even the very first answer starts 100 bytes off the requested offset.
        ContentFaults shifted;
        shifted.offsetShift = 100;
        ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &c) {
            ServeContent(content, req, c, shifted);
        });
        // Open fails with the tail of the same refusal text, and no size is taken from that
        // answer.
        EXPECT_TRUE(ErrorOf([&] {
                        Open(Params(server.Url(QStringLiteral("/f"))));
                    }).endsWith(QStringLiteral("докачки.")));
    }
    // Chunked without any length: the size is the byte count once the transfer ends.
    {
        // Chunked, ignoring ranges, with no length anywhere: the size is only known once the
        // transfer ends.
        ContentFaults chunked;
        chunked.chunked = true;
        chunked.ignoreRange = true;
        ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &c) {
            ServeContent(content, req, c, chunked);
        });
        auto worker = Open(Params(server.Url(QStringLiteral("/f"))));
        EXPECT_EQ(worker->GetSize(), content.size());
        // Asking 10 bytes past the end returns just the content, so the counted size is exact.
        EXPECT_EQ(ReadAt(*worker, 0, content.size() + 10), content);
    }
    // The same over a partial map: skipping the cached head breaks the first transfer off, which
    // must not make the byte count so far the size; nor does the clean end of the range without a
    // total that follows: the 416 at the end does.
    {
        // Seeds 50000 bytes with no full size, so the map knows the head but not the size.
        const QString key = QStringLiteral("partial");
        {
            TvcNetCacheFile entry(key, false);
            entry.Write(content.constData(), 0, 50000);
        }
        ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &c) {
            // A request with no positive range start is served from offset 0.
            const int64_t from = req.RangeStart() > 0 ? req.RangeStart() : 0;
            // A request at or past the end gets a 416, which is what fixes the size in this case.
            if (from >= content.size()) {
                c.Send(nettest::HttpAnswer("416 Range Not Satisfiable", {}, QByteArray()));
                return;
            }
            // A resumed answer is a 206 whose total is "*", so it tells where it starts but not
            // how large the file is.
            QByteArray head = from == 0 ? "HTTP/1.1 200 OK\r\n"
                                        : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                              QByteArray::number(from) + "-" +
                                              QByteArray::number(content.size() - 1) + "/*\r\n";
            head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
            QByteArray body;
            // 8192-byte pieces, each framed as a hex length line, the piece and a CRLF.
            for (qsizetype at = from; at < content.size(); at += 8192) {
                const QByteArray piece = content.mid(at, 8192);
                body += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            c.Send(head);
            // 8192 in hex is "2000", so each frame adds 4 + 2 + 2 = 8 bytes. Each slow send is
            // therefore about one framed piece, 1 ms apart.
            c.SendSlowly(body + "0\r\n\r\n", 8192 + 8, 1);
        });
        auto worker = Open(Params(server.Url(QStringLiteral("/f")), key));
        EXPECT_EQ(worker->GetSize(), content.size());
        EXPECT_EQ(ReadAt(*worker, 0, content.size()), content);
        // The transfer from 0 is broken off to skip the cached head, the one from 50000 runs
        // cleanly to the end, and only the 416 at 200000 sets the size.
        EXPECT_EQ(RangeStarts(server), (std::vector<int64_t>{0, 50000, 200000}));
    }
}

TEST_F(Worker, StoppingNeverHangsOnAStalledServer)
{
    const QByteArray content = PatternBytes(100000, 8);
    ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &c) {
        // The headers promise 100000 bytes; only 1000 are sent, then the connection hangs until
        // released.
        c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99999/100000\r\nContent-Length: "
               "100000\r\n\r\n");
        c.Send(content.left(1000));
        c.WaitForRelease();
    });
    NetTiming timing = GetNetTiming();
    // A 60 s read time-out means only the stop request or the teardown can end these waits within
    // the test.
    timing.readTimeoutSeconds = 60;
    SetNetTiming(timing);

    // A reader whose own thread is asked to stop leaves its wait.
    auto worker = Open(Params(server.Url(QStringLiteral("/f"))));
    std::atomic<bool> stop{false};
    QString readerError;
    // The reader runs in its own thread under a stop scope bound to `stop`. Its read at 50000
    // needs bytes that will never arrive.
    std::thread reader([&] {
        TNetReaderStopScope scope(stop);
        readerError = ErrorOf([&] { ReadAt(*worker, 50000, 10); });
    });
    // After 50 ms the reader is surely waiting; setting `stop` must make it leave with "Operation
    // aborted".
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    reader.join();
    EXPECT_EQ(readerError, QStringLiteral("Operation aborted"));

    // Freeing the worker mid-transfer ends the transfer at its next progress call.
    const auto start = Clock::now();
    // Destroying the worker while its transfer hangs must return within 5 s.
    worker.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // Only now is the hanging connection released, so the teardown above could not rely on it.
    server.Release();
}

TEST_F(Worker, AProtocolErrorAfterTheStartIsOnlyStoredAndFailsTheWaitingReader)
{
    // The resume of a broken transfer meets an error status: retried, then stored for readers, and
    // never handed to the exception procedure.
    std::atomic<int> served{0};
    ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &c) {
        // The first answer promises 100000 bytes, sends 1000, then resets, forcing a resume.
        if (served++ == 0) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            c.Send(QByteArray(1000, 'x'));
            c.Reset();
        } else {
            // Every resume gets a 409.
            c.Send(nettest::HttpAnswer("409 Conflict", {}, QByteArray())); // retried, then stored
        }
    });
    TvcNetWorkerParams params = Params(server.Url(QStringLiteral("/f")));
    std::atomic<int> notified{0};
    // Counts the calls and rethrows. The count must stay zero here because a protocol error is
    // only stored.
    params.onException = [&](std::exception_ptr e) {
        ++notified;
        std::rethrow_exception(e);
    };
    auto worker = Open(params);
    const QString error = ErrorOf([&] { ReadAt(*worker, 0, 100000); });
    // Either form of the message is accepted, with or without the leading "2 ".
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("TvcIndyCommonCacheStream.StreamReadRequest: 2 HTTP/1.1 409")) ||
        error.startsWith(QStringLiteral("TvcIndyCommonCacheStream.StreamReadRequest: HTTP/1.1 409")))
        << error;
    EXPECT_EQ(notified.load(), 0); // a protocol error is only stored
    // The 1000 bytes from the broken first transfer are still readable after the failure.
    EXPECT_EQ(ReadAt(*worker, 0, 1000), QByteArray(1000, 'x'));
}

TEST_F(Worker, AGenericFailureAfterTheStartReachesTheExceptionProcedure)
{
    const QByteArray content = PatternBytes(100000, 9);
    std::atomic<int> served{0};
    ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &c) {
        ContentFaults f;
        if (served++ == 0) {
            f.cutAfter = 20000;
            // Slowly: the open returns at the headers, well before the failure.
            f.slowChunk = 4096;
            f.slowPauseMs = 20;
            ServeContent(content, req, c, f);
        } else {
            f.ignoreRange = true; // the resume is refused: a generic error
            ServeContent(content, req, c, f);
        }
    });
    TvcNetWorkerParams params = Params(server.Url(QStringLiteral("/f")));
    std::atomic<int> notified{0};
    params.onException = [&](std::exception_ptr e) {
        ++notified;
        std::rethrow_exception(e); // ends the worker's thread
    };
    auto worker = Open(params);
    const QString error = ErrorOf([&] { ReadAt(*worker, 0, content.size()); });
    EXPECT_TRUE(error.contains(QStringLiteral("докачки."))) << error;
    // Polls up to 500 × 2 ms = 1 s for the worker's thread to end after the rethrow.
    for (int i = 0; i < 500 && !worker->Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(worker->Finished());
    // The generic refusal reaches the exception procedure exactly once.
    EXPECT_EQ(notified.load(), 1);
    // The 20000 bytes proven before the cut still serve.
    EXPECT_EQ(ReadAt(*worker, 0, 20000), content.left(20000));
}

// A line that breaks every 100,000 bytes, 30 times over: every step proves new bytes, so the
// failures in a row never add up to the limit.
TEST_F(Worker, ALineThatBreaksWhileMakingProgressIsNeverGivenUp)
{
    // Every answer is reset after 100000 bytes of its own body, so 3,000,000 bytes need at least
    // 30 requests. There can be more, since a reset may lose bytes in flight.
    const QByteArray content = PatternBytes(3000000, 31);
    ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &c) {
        ContentFaults faults;
        faults.cutAfter = 100000;
        faults.resetAtCut = true;
        ServeContent(content, req, c, faults);
    });
    auto worker = Open(Params(server.Url(QStringLiteral("/f"))));
    EXPECT_EQ(ReadAt(*worker, 0, content.size()), content);
    EXPECT_GE(server.Requests().size(), 30u);
    EXPECT_EQ(worker->GetErrorText(), QString());
}

// The answers that the worker takes or gives up on at once, by what they hold.
TEST_F(Worker, OddAnswersAtTheStart)
{
    const QByteArray content = PatternBytes(50000, 32);
    // A header section over libcurl's limit: the stored text keeps libcurl's detail.
    {
        // A single 400000-byte header line, far over the client's header limit.
        ScriptedHttpServer server([&](const ScriptedRequest &, ScriptedConnection &c) {
            c.Send(nettest::HttpAnswer("200 OK", {"X-Big: " + QByteArray(400000, 'b')}, content));
        });
        const QString error = ErrorOf([&] { Open(Params(server.Url(QStringLiteral("/f")))); });
        // The stored text keeps a detail after ": ", and is not the generic out-of-memory message.
        EXPECT_TRUE(error.contains(QLatin1String(": "))) << error;
        EXPECT_NE(error, QStringLiteral("Out of memory"));
    }
}

// A server that takes the connection but never answers the TLS handshake: the connect time-out is
// final at once when no relay attempt is pending, not retried fifteen times.
TEST_F(Worker, AConnectTimeOutIsFinalWithoutARelay)
{
    // A plain listening socket on loopback. The zeroed port lets the kernel choose one, which
    // getsockname reports back.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    ASSERT_EQ(::listen(listener, 64), 0);
    std::atomic<int> accepted{0};
    std::vector<int> held;
    // Accepts every connection and holds it without writing a byte, so the TLS handshake never
    // gets an answer. The loop ends when accept fails after the listener is shut down.
    std::thread acceptor([&] {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            held.push_back(fd);
            ++accepted;
        }
    });
    // The URL is https, so the client waits for a handshake that never comes.
    const QString url = QStringLiteral("https://127.0.0.1:%1/f").arg(ntohs(address.sin_port));
    const QString error = ErrorOf([&] { Open(Params(url)); });
    EXPECT_NE(error, QStringLiteral("<none>"));
    // Exactly one accepted connection shows the connect time-out was not retried.
    EXPECT_EQ(accepted.load(), 1) << error.toStdString();
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    // The shutdown above makes accept4 fail so the acceptor returns. Only after the join is `held`
    // read here.
    acceptor.join();
    for (int fd : held)
        ::close(fd);
}

} // namespace
