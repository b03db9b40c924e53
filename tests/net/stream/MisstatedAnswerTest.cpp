// The download worker against servers whose answers describe themselves wrongly: bodies shorter
// or longer than they say, ranges that contradict themselves or are missing, ranges without a
// total, a 416 after a broken transfer, and a file that changes between two requests.

#include "net/vcDownloadThreadUnit.h"
#include "net/vcDownloadThreadUnitContents.h"
#include "net/vcNetStreamManager.h"
#include "tests/net/stream/StreamFixture.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>

#include <QSet>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using nettest::ContentFaults;
using nettest::PatternBytes;
using nettest::ScriptedConnection;
using nettest::ScriptedHttpServer;
using nettest::ScriptedRequest;
using nettest::ServeContent;

using Clock = std::chrono::steady_clock;

// References: a copy made while the program starts could be made before the texts themselves.
const QString &kShort = TvcIndyCommonCacheStream::kShortTransferText;
const QString &kChanged = TvcIndyCommonCacheStream::kFileChangedText;

// One version of a remote file.
struct Version
{
    QByteArray content;
    QByteArray etag;         // none when empty
    QByteArray lastModified; // none when empty
};

// Answers as a file server does, with the version's validators: 206 from the requested offset
// (the whole file as 200 when `honourIfRange` and the request's If-Range names another version),
// 416 with the size past the end. `cutAfter` ends the body early (a broken transfer).
void ServeVersion(const Version &v, const ScriptedRequest &r, ScriptedConnection &c, bool honourIfRange,
                  int64_t cutAfter = -1)
{
    const int64_t size = v.content.size();
    int64_t start = r.RangeStart();
    const QByteArray ifRange = r.Header("If-Range");
    if (honourIfRange && !ifRange.isEmpty() && ifRange != v.etag && ifRange != v.lastModified)
        start = -1;
    // The answer's own time, after either version's.
    QByteArray validators = "Date: Wed, 16 Dec 2026 10:00:00 GMT\r\n";
    if (!v.etag.isEmpty())
        validators += "ETag: " + v.etag + "\r\n";
    if (!v.lastModified.isEmpty())
        validators += "Last-Modified: " + v.lastModified + "\r\n";
    if (start >= size) {
        c.Send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(size) +
               "\r\n" + validators + "Content-Length: 0\r\n\r\n");
        return;
    }
    QByteArray body = v.content.mid(start < 0 ? 0 : start);
    QByteArray head = start < 0 ? "HTTP/1.1 200 OK\r\n"
                                : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                      QByteArray::number(start) + "-" + QByteArray::number(size - 1) + "/" +
                                      QByteArray::number(size) + "\r\n";
    head +=
        validators + "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    if (cutAfter >= 0)
        body.truncate(cutAfter);
    c.Send(head + body);
}

class MisstatedAnswer : public StreamTest
{
protected:
    TvcNetStreamCacheManager m_manager{&TvcIndyCommonCacheStream::Create};

    // A download of `url` into the home folder through the test's manager; fails the test when it
    // does not end within 30 s.
    std::unique_ptr<TvcDownloadThread> Download(const QString &url, const QString &name)
    {
        auto thread = std::make_unique<TvcDownloadThread>(
            [&](const TvcNetWorkerParams &p) { return std::make_unique<TvcBaseNetStream>(m_manager, p); },
            url, QDir::homePath() + QLatin1Char('/') + name, true, TvcNetProxySettings(), nullptr);
        EXPECT_TRUE(thread->WaitForEnd(30000))
            << "the download did not end, at " << thread->GetProgress() << " %";
        return thread;
    }
};

// Bodies that end cleanly before the end their answer names: each is a failed attempt, so the read
// and a download end with the error within the attempt limit instead of asking again for ever.
TEST_F(MisstatedAnswer, AShortBodyIsAFailedAttemptAndEndsInAnError)
{
    const QByteArray content = PatternBytes(100000, 61);
    const QByteArray range = "Content-Range: bytes ";
    struct Case
    {
        const char *name;
        // The answer to a request from `from`.
        std::function<QByteArray(int64_t from)> answer;
        size_t maxRequests;
        bool resetFirst = false; // the answer from 0 ends with a reset (broken off before its length)
    };
    const auto partial = [&](int64_t from) {
        return "HTTP/1.1 206 Partial Content\r\n" + range + QByteArray::number(from) + "-99999/100000\r\n";
    };
    const auto chunked = [](const QByteArray &bytes) {
        QByteArray out = "Transfer-Encoding: chunked\r\n\r\n";
        if (!bytes.isEmpty())
            out += QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
        return out + "0\r\n\r\n";
    };
    const Case cases[] = {
        // Every answer names the rest of the file and brings nothing.
        {"empty 206", [&](int64_t from) { return partial(from) + "Content-Length: 0\r\n\r\n"; },
         size_t(TvcIndyCommonCacheStream::MaxAttempts) + 2},
        // The first answer brings 1,000 bytes, every later one nothing: the failures in a row
        // are counted from there.
        {"206 ending early",
         [&](int64_t from) { return partial(from) + chunked(from == 0 ? content.left(1000) : QByteArray()); },
         size_t(TvcIndyCommonCacheStream::MaxAttempts) + 3},
        // A server that serves no ranges: its first answer breaks off, and the whole answer to the
        // resume (the same version, without a length) ends before the known size. Nothing can
        // bring the rest, so it fails at once.
        {"short 200",
         [&](int64_t from) {
             const QByteArray head = "HTTP/1.1 200 OK\r\nETag: \"s\"\r\n";
             if (from == 0)
                 return head + "Content-Length: 100000\r\n\r\n" + content.left(30000);
             return head + chunked(content.left(60000));
         },
         2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            const int64_t from = std::max<int64_t>(r.RangeStart(), 0);
            conn.Send(c.answer(from));
            if (c.resetFirst && from == 0)
                conn.Reset();
        });
        const auto expectError = [&](const QString &error) {
            EXPECT_TRUE(error.endsWith(kShort)) << error;
            EXPECT_NE(error, QStringLiteral("<none>"));
            EXPECT_NE(error, QStringLiteral("Operation aborted"));
        };
        {
            // The failure may come before the open has returned.
            std::unique_ptr<TvcNetBaseCommonStream> worker;
            const QString openError =
                ErrorOf([&] { worker = Open(Params(server.Url(QStringLiteral("/f")))); });
            expectError(worker ? ReadError(*worker, 0, content.size()) : openError);
            EXPECT_LE(server.Requests().size(), c.maxRequests);
        }
        const size_t before = server.Requests().size();
        auto thread = Download(server.Url(QStringLiteral("/f?d")), QStringLiteral("d.bin"));
        EXPECT_FALSE(thread->IsFinished());
        expectError(thread->ErrorText());
        EXPECT_LE(server.Requests().size() - before, c.maxRequests);
    }
}

// An https answer without a length whose connection is cut after 1,000 of its 1,782 bytes by a TCP
// close alone (no close_notify) is a broken transfer, not a file of 1,000 bytes, on every road: a
// read, a download and a whole-answer fetch. Asked again, a server that serves ranges gives the
// rest; one that serves none can't, and each road ends with an error.
TEST_F(MisstatedAnswer, AnHttpsBodyCutByABareCloseIsAFailedAttemptOnEveryRoad)
{
    const QByteArray content = PatternBytes(1782, 74);
    const nettest::TestCertificate certificate;
    net::THttpClient::SetDefaultCaFile(certificate.WritePem(QDir::homePath() + QStringLiteral("/ca.pem")));
    ContentFaults cut;
    cut.ignoreRange = true;
    cut.noLength = true;
    cut.cutAfter = 1000;
    cut.bareClose = true;
    struct Case
    {
        const char *name;
        bool everyAnswerCut; // else only the first of each address, and ranges are served after it
    };
    const Case cases[] = {{"a server without ranges", true}, {"the first answer cut", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex lock;
        QSet<QByteArray> asked;
        ScriptedHttpServer server(
            [&](const ScriptedRequest &r, ScriptedConnection &conn) {
                bool first = false;
                {
                    std::lock_guard guard(lock);
                    first = !asked.contains(r.target);
                    asked.insert(r.target);
                }
                ServeContent(content, r, conn, c.everyAnswerCut || first ? cut : ContentFaults());
            },
            &certificate);

        // A read.
        {
            std::unique_ptr<TvcNetBaseCommonStream> worker;
            QString error = ErrorOf([&] { worker = Open(Params(server.Url(QStringLiteral("/f")))); });
            QByteArray got;
            if (worker)
                error = ReadError(*worker, 0, content.size(), &got);
            if (c.everyAnswerCut) {
                EXPECT_NE(error, QStringLiteral("<none>"));
                EXPECT_NE(error, QStringLiteral("Operation aborted"));
                EXPECT_TRUE(got.isEmpty()) << got.size() << " bytes read";
            } else {
                EXPECT_EQ(error, QStringLiteral("<none>"));
                EXPECT_TRUE(got == content) << got.size() << " bytes read";
            }
        }
        // A download.
        {
            auto thread = Download(server.Url(QStringLiteral("/f?d")), QStringLiteral("d.bin"));
            EXPECT_EQ(thread->IsFinished(), !c.everyAnswerCut) << thread->ErrorText();
            if (!c.everyAnswerCut) {
                EXPECT_TRUE(ReadTestFile(QDir::homePath() + QStringLiteral("/d.bin")) == content);
            }
        }
        // A whole answer into memory.
        {
            TvcGetUrlContentsString fetch(
                [&](const TvcNetWorkerParams &p) { return std::make_unique<TvcBaseNetStream>(m_manager, p); },
                server.Url(QStringLiteral("/f?c")), 1 << 20, TvcNetProxySettings(), nullptr, nullptr);
            ASSERT_TRUE(fetch.WaitForEnd(30000));
            if (c.everyAnswerCut) {
                EXPECT_EQ(fetch.Reason(), TFinishReason::frError);
            } else {
                EXPECT_EQ(fetch.Reason(), TFinishReason::frDone) << fetch.Text();
                EXPECT_TRUE(fetch.Contents() == content) << fetch.Contents().size() << " bytes";
            }
        }
    }
    net::THttpClient::SetDefaultCaFile(QString());
}

// Answers whose range contradicts their body or itself, or that name none: no byte past what a
// range names is kept, nothing else of them is kept, and neither a read nor a download ends as if
// it had the file.
TEST_F(MisstatedAnswer, OnlyTheBytesARangeNamesAreKept)
{
    const QByteArray content = PatternBytes(50000, 71);
    const QByteArray junk(1000, '#');
    const auto range = [](int64_t first, int64_t last, const QByteArray &total) {
        return "Content-Range: bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) + "/" +
               total;
    };
    struct Case
    {
        const char *name;
        std::function<QByteArray(int64_t from)> answer; // to a request from `from`
    };
    const Case cases[] = {
        // 1,000 bytes named, 2,000 sent.
        {"long 206",
         [&](int64_t from) {
             return nettest::HttpAnswer("206 Partial Content", {range(from, from + 999, "50000")},
                                        content.mid(from, 1000) + junk);
         }},
        {"long 206 without a length",
         [&](int64_t from) {
             const QByteArray body = content.mid(from, 1000) + junk;
             return "HTTP/1.1 206 Partial Content\r\n" + range(from, from + 999, "50000") +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) + "\r\n" +
                    body + "\r\n0\r\n\r\n";
         }},
        // One part in a multipart answer: the body is the part's framing around the bytes.
        {"multipart 206",
         [&](int64_t from) {
             const QByteArray body = "\r\n--b\r\nContent-Type: application/octet-stream\r\n" +
                                     range(from, 49999, "50000") + "\r\n\r\n" + content.mid(from) +
                                     "\r\n--b--\r\n";
             return nettest::HttpAnswer("206 Partial Content",
                                        {"Content-Type: multipart/byteranges; boundary=b"}, body);
         }},
        {"206 without a range",
         [&](int64_t from) { return nettest::HttpAnswer("206 Partial Content", {}, content.mid(from)); }},
        {"total below the last byte",
         [&](int64_t from) {
             return nettest::HttpAnswer("206 Partial Content", {range(from, 49999, "0")}, content.mid(from));
         }},
        {"last byte before the first",
         [&](int64_t from) {
             return nettest::HttpAnswer("206 Partial Content", {range(49999, from, "50000")},
                                        content.mid(from));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            conn.Send(c.answer(std::max<int64_t>(r.RangeStart(), 0)));
        });
        // A keyed entry: what it holds outlives a worker whose open failed.
        const QString key = QStringLiteral("kept-%1").arg(&c - cases);
        std::unique_ptr<TvcNetBaseCommonStream> worker;
        QString error = ErrorOf([&] { worker = Open(Params(server.Url(QStringLiteral("/f")), key)); });
        if (worker) {
            QByteArray got;
            error = ReadError(*worker, 0, content.size(), &got);
            EXPECT_TRUE(got.isEmpty()) << got.size() << " bytes read";
            worker.reset();
        }
        EXPECT_TRUE(error.contains(QLatin1String("Weird server reply"))) << error;
        // The entry as the next run finds it holds bytes of the file alone, each where it belongs.
        TvcNetCacheFile kept(key, false);
        for (const TDownloadedChunk &r : kept.DownloadedChunks().Snapshot()) {
            ASSERT_LE(r.Last, content.size()) << r.First << "-" << r.Last;
            QByteArray held(static_cast<qsizetype>(r.Last - r.First + 1), '\0');
            kept.Read(r.First - 1, held.data(), static_cast<int32_t>(held.size()));
            EXPECT_EQ(held, content.mid(r.First - 1, held.size())) << r.First << "-" << r.Last;
        }
        auto thread = Download(server.Url(QStringLiteral("/f?d")), QStringLiteral("d.bin"));
        EXPECT_FALSE(thread->IsFinished());
        EXPECT_TRUE(thread->ErrorText().contains(QLatin1String("Weird server reply"))) << thread->ErrorText();
    }
}

// A whole answer of unknown length breaks off at 50,000 bytes, and the server answers the resume
// with a 416: only one that names that very size ends the file there; a bare one tells nothing,
// so the read and a download fail after the attempts.
TEST_F(MisstatedAnswer, A416AfterABrokenWholeAnswerGivesASizeOnlyWhenItNamesIt)
{
    const QByteArray content = PatternBytes(100000, 72);
    for (const bool namesTheSize : {false, true}) {
        SCOPED_TRACE(namesTheSize);
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
            if (r.RangeStart() > 0) {
                c.Send(nettest::HttpAnswer("416 Range Not Satisfiable",
                                           namesTheSize ? QList<QByteArray>{"Content-Range: bytes */50000"}
                                                        : QList<QByteArray>{},
                                           QByteArray()));
                return;
            }
            ContentFaults faults;
            faults.ignoreRange = true;
            faults.noLength = true;
            faults.cutAfter = 50000;
            faults.resetAtCut = true;
            ServeContent(content, r, c, faults);
        });
        auto worker = Open(Params(server.Url(QStringLiteral("/f"))));
        QByteArray got;
        const QString error = ReadError(*worker, 0, content.size(), &got);
        if (namesTheSize) {
            EXPECT_EQ(error, QStringLiteral("<none>"));
            EXPECT_EQ(got, content.left(50000));
            EXPECT_EQ(worker->KnownSize(), 50000);
            continue;
        }
        EXPECT_TRUE(error.contains(QLatin1String("416"))) << error;
        EXPECT_TRUE(got.isEmpty());
        EXPECT_EQ(worker->KnownSize(), -1);
        auto thread = Download(server.Url(QStringLiteral("/f?d")), QStringLiteral("d.bin"));
        EXPECT_FALSE(thread->IsFinished());
        EXPECT_TRUE(thread->ErrorText().contains(QLatin1String("416"))) << thread->ErrorText();
    }
}

// A range "bytes N-M/*" is one part of a file whose size is unknown: the worker goes on by itself
// after it, and the size is known only at the 416 at the end.
TEST_F(MisstatedAnswer, ARangeWithoutATotalGivesNoSize)
{
    const QByteArray content = PatternBytes(5000, 62);
    for (const bool totalAt416 : {false, true}) {
        SCOPED_TRACE(totalAt416);
        std::atomic<bool> held{true};
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
            const int64_t from = std::max<int64_t>(r.RangeStart(), 0);
            if (from >= content.size()) {
                c.Send(nettest::HttpAnswer("416 Range Not Satisfiable",
                                           totalAt416 ? QList<QByteArray>{"Content-Range: bytes */5000"}
                                                      : QList<QByteArray>{},
                                           QByteArray()));
                return;
            }
            if (from > 0 && held.load())
                c.WaitForRelease();
            const QByteArray part = content.mid(from, 1000);
            c.Send(nettest::HttpAnswer("206 Partial Content",
                                       {"Content-Range: bytes " + QByteArray::number(from) + "-" +
                                        QByteArray::number(from + part.size() - 1) + "/*"},
                                       part));
        });
        auto worker = Open(Params(server.Url(QStringLiteral("/f"))));
        // The first part has ended once the second is asked for: it made no size.
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (server.Requests().size() < 2 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(server.Requests().size(), 2u);
        EXPECT_EQ(worker->KnownSize(), -1);
        held = false;
        server.Release();
        QByteArray got;
        EXPECT_EQ(ReadError(*worker, 0, 6000, &got), QStringLiteral("<none>"));
        EXPECT_EQ(got, content);
        EXPECT_EQ(worker->GetSize(), content.size());
        EXPECT_EQ(worker->GetErrorText(), QString());
    }

    // A download thread reads all of it.
    ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
        const int64_t from = std::max<int64_t>(r.RangeStart(), 0);
        if (from >= content.size()) {
            c.Send(nettest::HttpAnswer("416 Range Not Satisfiable", {}, QByteArray()));
            return;
        }
        const QByteArray part = content.mid(from, 1000);
        c.Send(nettest::HttpAnswer("206 Partial Content",
                                   {"Content-Range: bytes " + QByteArray::number(from) + "-" +
                                    QByteArray::number(from + part.size() - 1) + "/*"},
                                   part));
    });
    const QString dest = QDir::homePath() + QStringLiteral("/parts.bin");
    auto thread = Download(server.Url(QStringLiteral("/parts")), QStringLiteral("parts.bin"));
    EXPECT_TRUE(thread->IsFinished()) << thread->ErrorText();
    EXPECT_EQ(thread->Total(), content.size());
    QFile file(dest);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
}

// The file changes on the server after the first answer, which breaks off: the resume asks for the
// first version with If-Range, and whatever the server answers, no read ever joins bytes of the
// two versions. The entry is dropped, so the next worker of the address reads the new version.
TEST_F(MisstatedAnswer, AChangedFileIsNeverReadBackMixed)
{
    const QByteArray v1 = PatternBytes(300000, 63);
    struct Case
    {
        const char *name;
        Version first;
        Version second;
        bool honourIfRange;
    };
    const Case cases[] = {
        // A server that keeps its tag: the total tells.
        {"larger", {v1, "\"a\"", {}}, {PatternBytes(400000, 64), "\"a\"", {}}, false},
        {"smaller", {v1, "\"a\"", {}}, {PatternBytes(200000, 65), "\"b\"", {}}, false},
        {"same size, new ETag", {v1, "\"a\"", {}}, {PatternBytes(300000, 66), "\"b\"", {}}, false},
        {"same size, If-Range honoured", {v1, "\"a\"", {}}, {PatternBytes(300000, 67), "\"b\"", {}}, true},
        {"dates only, If-Range honoured",
         {v1, {}, "Mon, 14 Dec 2026 10:00:00 GMT"},
         {PatternBytes(300000, 68), {}, "Tue, 15 Dec 2026 10:00:00 GMT"},
         true},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> served{0};
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            if (served++ == 0)
                ServeVersion(c.first, r, conn, c.honourIfRange, 100000);
            else
                ServeVersion(c.second, r, conn, c.honourIfRange);
        });
        const QString key = QStringLiteral("changed%1").arg(round++);
        {
            // The change may be found before the open has returned.
            std::unique_ptr<TvcNetBaseCommonStream> worker;
            const QString openError =
                ErrorOf([&] { worker = Open(Params(server.Url(QStringLiteral("/f")), key)); });
            QByteArray got;
            const QString error = worker ? ReadError(*worker, 0, v1.size(), &got) : openError;
            EXPECT_TRUE(error.endsWith(kChanged)) << error;
            EXPECT_TRUE(got.isEmpty());
            const auto requests = server.Requests();
            ASSERT_GE(requests.size(), 2u);
            EXPECT_FALSE(requests[0].HasHeader("If-Range"));
            EXPECT_EQ(requests[1].Header("If-Range"),
                      c.first.etag.isEmpty() ? c.first.lastModified : c.first.etag);
            // What was cached of the first version serves no more.
            if (worker) {
                EXPECT_NE(ErrorOf([&] { ReadAt(*worker, 0, 1000); }), QStringLiteral("<none>"));
            }
        }
        auto worker = Open(Params(server.Url(QStringLiteral("/f")), key));
        QByteArray got;
        EXPECT_EQ(ReadError(*worker, 0, c.second.content.size() + 10, &got), QStringLiteral("<none>"));
        EXPECT_TRUE(got == c.second.content) << "mixed or short: " << got.size() << " bytes";
    }
}

// The map of a keyed entry keeps the size of the version an earlier run read part of: a total
// other than that size tells the change (the map keeps no validator, so the size is all there is).
TEST_F(MisstatedAnswer, AFileChangedBetweenTwoRunsOfAKeyedEntryIsNeverReadBackMixed)
{
    const QByteArray v1 = PatternBytes(300000, 69);
    for (const int64_t newSize : {400000, 200000, 40000}) {
        SCOPED_TRACE(newSize);
        const Version first{v1, "\"a\"", {}};
        const Version second{PatternBytes(newSize, 70), "\"b\"", {}};
        const QString key = QStringLiteral("runs%1").arg(newSize);
        // The first run reads the head of the first version; its transfer stalls at 50,000 bytes.
        {
            ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
                const QByteArray head =
                    "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-299999/300000\r\n"
                    "ETag: \"a\"\r\nContent-Length: 300000\r\n\r\n";
                if (r.RangeStart() <= 0 && c.Send(head + v1.left(50000)))
                    c.WaitForRelease();
            });
            auto worker = Open(Params(server.Url(QStringLiteral("/f")), key));
            EXPECT_EQ(ReadAt(*worker, 0, 1000), v1.left(1000));
            worker.reset();
            server.Release();
        }
        // The second run finds another version on the server.
        ScriptedHttpServer server(
            [&](const ScriptedRequest &r, ScriptedConnection &c) { ServeVersion(second, r, c, true); });
        {
            auto worker = Open(Params(server.Url(QStringLiteral("/f")), key));
            EXPECT_EQ(worker->GetSize(), v1.size()); // from the map
            QByteArray got;
            const QString error = ReadError(*worker, 0, v1.size(), &got);
            EXPECT_TRUE(error.endsWith(kChanged)) << error;
            EXPECT_TRUE(got.isEmpty());
        }
        // A third run starts over on the new version.
        auto worker = Open(Params(server.Url(QStringLiteral("/f")), key));
        QByteArray got;
        EXPECT_EQ(ReadError(*worker, 0, newSize + 10, &got), QStringLiteral("<none>"));
        EXPECT_TRUE(got == second.content) << "mixed or short: " << got.size() << " bytes";
    }
}

// The map of a keyed entry knows the size of the version an earlier run started on; the server now
// sends a whole answer without a length that runs past that size: another version, of which no
// byte is read back (not even the ones up to the old size).
TEST_F(MisstatedAnswer, AWholeAnswerPastTheKnownSizeIsAnotherVersion)
{
    const QString key = QStringLiteral("past-size");
    {
        // The first run learns the size from a head whose body never comes.
        ScriptedHttpServer server([&](const ScriptedRequest &, ScriptedConnection &c) {
            if (c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-49999/50000\r\n"
                       "Content-Length: 50000\r\n\r\n"))
                c.WaitForRelease();
        });
        auto worker = Open(Params(server.Url(QStringLiteral("/f")), key));
        EXPECT_EQ(worker->GetSize(), 50000);
        worker.reset();
        server.Release();
    }
    const QByteArray second = PatternBytes(60000, 73);
    ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
        ContentFaults faults;
        faults.ignoreRange = true;
        faults.chunked = true;
        ServeContent(second, r, c, faults);
    });
    {
        auto worker = Open(Params(server.Url(QStringLiteral("/f")), key));
        QByteArray got;
        const QString error = ReadError(*worker, 0, 50000, &got);
        EXPECT_TRUE(error.endsWith(kChanged)) << error;
        EXPECT_TRUE(got.isEmpty()) << got.size() << " bytes read";
    }
    // The next run reads the new version whole.
    auto worker = Open(Params(server.Url(QStringLiteral("/f")), key));
    QByteArray got;
    EXPECT_EQ(ReadError(*worker, 0, second.size(), &got), QStringLiteral("<none>"));
    EXPECT_TRUE(got == second) << got.size();
}

} // namespace
