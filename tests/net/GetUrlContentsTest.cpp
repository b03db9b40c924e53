// A whole remote response read into memory with a size limit: the three reports.

#include "foundation/vcSettingsUnit.h"
#include "net/vcDownloadThreadUnitContents.h"
#include "tests/net/support/ScriptedHttpServer.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

using namespace nettest;

namespace {

// A worker for a file of 4,000 bytes whose stream ends after 1,000.
class ShortWorker : public TvcNetBaseCommonStream
{
public:
    // Passed to the stream cache manager in the second test as its worker factory. Start runs
    // before the pointer is handed back, so the worker's thread is already going when the caller
    // gets it.
    static std::unique_ptr<TvcNetBaseCommonStream> Create(const TvcNetWorkerParams &params)
    {
        std::unique_ptr<ShortWorker> worker(new ShortWorker(params));
        worker->Start();
        return worker;
    }
    // Terminates and joins the worker thread before the object goes, so the thread cannot call
    // into a half-destroyed ShortWorker.
    ~ShortWorker() override { TerminateAndJoin(); }
    // Reports 4000 bytes while StreamReadRequest can yield only the first 1000. That gap between
    // the stated size and the delivered data is what the early-end test relies on.
    int64_t GetSize() override { return 4000; }
    int64_t StreamReadRequest(void *buffer, int64_t offset, int64_t count) override
    {
        // Returns min(count, 1000 - offset), floored at 0. For example, offset 900 and count 500
        // give 100 bytes, and any offset of 1000 or more gives 0, which marks the early end.
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, 1000 - offset));
        std::memset(buffer, 's', size_t(n));
        return n;
    }

private:
    explicit ShortWorker(const TvcNetWorkerParams &params) : TvcNetBaseCommonStream(params) {}
    // Empty on purpose: all data comes through StreamReadRequest.
    void Execute() override {}
};

// Holds what the finish procedure last received. calls counts its invocations, so a test can
// require exactly one.
struct Report
{
    int calls = 0;
    // Starts as frError, so a run whose procedure never fires cannot read as a success.
    TFinishReason reason = TFinishReason::frError;
    QByteArray contents;
    QString text;
};

class GetUrlContents : public ::testing::Test
{
protected:
    // User settings are initialised before each test and released after it, bracketing every Run.
    void SetUp() override { InitUserSettings(); }
    void TearDown() override { DoneUserSettings(); }

    // Runs a read to its end and returns what the finish procedure got.
    Report Run(const TvcBaseNetStreamClass &streamClass, const QString &url, int64_t limit,
               const QByteArray *post = nullptr)
    {
        // The report is filled by the finish procedure and read after WaitForEnd. The mutex keeps
        // those two accesses from overlapping.
        Report report;
        std::mutex lock;
        TvcGetUrlContentsString reader(streamClass, url, limit, TvcNetProxySettings{}, post,
                                       [&](TvcGetUrlContentsString &, TFinishReason reason, const QByteArray &contents,
                                           const QString &text) {
                                           std::lock_guard guard(lock);
                                           ++report.calls;
                                           report.reason = reason;
                                           report.contents = contents;
                                           report.text = text;
                                       });
        // Waits up to 30000 for the read to end. The reader's own Reason() must then agree with
        // what the procedure was given.
        EXPECT_TRUE(reader.WaitForEnd(30000));
        EXPECT_EQ(reader.Reason(), report.reason);
        // Taken again before copying out, so any late write from the procedure cannot interleave
        // with the return.
        std::lock_guard guard(lock);
        return report;
    }

    // A member, so it is built before SetUp and lives until after TearDown.
    TempHome m_home;
};

TEST_F(GetUrlContents, ReportsTheContentsTheSizeThatBreaksTheLimitOrTheError)
{
    // 3000 bytes of content, exactly the first limit used below. A limit of 2999 is therefore one
    // byte short.
    const QByteArray content = PatternBytes(3000, 4);
    // Dispatches on the request target: a 404 page, an endless stream, chunked content, an echo
    // for POSTs prefixed "posted:", and otherwise the plain content with a length.
    ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
        if (r.target == "/missing")
            c.Send(HttpAnswer("404 Not Found", {"Content-Type: text/plain"}, "no such file"));
        else if (r.target == "/endless")
            SendEndless(c, "200 OK", {"Content-Type: text/plain"});
        else if (r.target == "/chunked")
            ServeContent(content, r, c, ContentFaults{.chunked = true});
        else if (r.method == "POST")
            c.Send(HttpAnswer("200 OK", {}, "posted:" + r.body));
        else
            ServeContent(content, r, c);
    });
    // Each row is a path and limit with the expected reason, contents and text. Refused or failed
    // reads always expect empty contents.
    struct Case
    {
        QString path;
        int64_t limit;
        TFinishReason reason;
        QByteArray contents;
        QString text;
    } cases[] = {
        {QStringLiteral("/f"), 3000, TFinishReason::frDone, content, QString()},
        {QStringLiteral("/f"), 2999, TFinishReason::frSizeLimitBroken, QByteArray(),
         QString::fromUtf8("Поток превышает лимит по размеру: 3000 против 2999")},
        // Without a length: read whole when within the limit, refused once past it, never gathered whole.
        {QStringLiteral("/chunked"), 3000, TFinishReason::frDone, content, QString()},
        {QStringLiteral("/chunked"), 2999, TFinishReason::frSizeLimitBroken, QByteArray(),
         QString::fromUtf8("Поток превышает лимит по размеру: 3000 против 2999")},
        {QStringLiteral("/endless"), 100000, TFinishReason::frSizeLimitBroken, QByteArray(),
         QString::fromUtf8("Поток превышает лимит по размеру: 100001 против 100000")},
        {QStringLiteral("/missing"), 3000, TFinishReason::frError, QByteArray(),
         QStringLiteral("HTTP/1.1 404 Not Found")},
    };
    // At limit 3000 the 3000-byte file passes and at 2999 it is refused. The endless stream is
    // refused at 100001 bytes, one past its 100000 limit. The 404 gives frError with the status
    // line as text.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + std::to_string(c.limit));
        // Every case goes through the same stream class. The path is appended to the scripted
        // server's base address.
        const Report report = Run(IndyPluginStreamClass(), server.Url(c.path), c.limit);
        // Exactly one finish call per read, whether it ends done, over the limit or in error.
        EXPECT_EQ(report.calls, 1);
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_EQ(report.contents, c.contents);
        EXPECT_EQ(report.text, c.text);
    }
    // The form is sent as a POST with a limit of 100. The echoed answer "posted:a=1&b=2" is 14
    // bytes, well inside it.
    const QByteArray form = "a=1&b=2";
    const Report posted = Run(IndyPluginStreamClass(), server.Url(QStringLiteral("/form")), 100, &form);
    EXPECT_EQ(posted.reason, TFinishReason::frDone);
    EXPECT_EQ(posted.contents, QByteArray("posted:a=1&b=2"));
}

TEST_F(GetUrlContents, AStreamThatEndsEarlyIsAnError)
{
    // The manager is given ShortWorker::Create as its worker factory.
    TvcNetStreamCacheManager manager(&ShortWorker::Create);
    // The stream class builds each TvcBaseNetStream over the manager captured by reference, so the
    // manager must outlive every stream made here.
    const TvcBaseNetStreamClass streamClass = [&](const TvcNetWorkerParams &params) {
        return std::make_unique<TvcBaseNetStream>(manager, params);
    };
    // The data comes from ShortWorker's reads. The limit 1 << 20 (1048576) is far above the
    // reported 4000, so the failure comes from the 1000-byte early end, not the limit.
    const Report report = Run(streamClass, QStringLiteral("http://127.0.0.1:9/short"), 1 << 20);
    EXPECT_EQ(report.reason, TFinishReason::frError);
    EXPECT_EQ(report.text, QString::fromUtf8("TvcGetUrlContentsString: Не удалось скачать все запрошенные данные."));
    // A read that stops short yields no partial contents, only the error text.
    EXPECT_TRUE(report.contents.isEmpty());
}

} // namespace
