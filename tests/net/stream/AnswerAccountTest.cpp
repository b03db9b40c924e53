// The download worker against resume answers that misstate themselves: a coding in place of the
// file's bytes, two lengths, a redirect to an address that is never asked for. Each ends the
// transfer with its error at once, keeps nothing of its body and leaves the address as it was.

#include "tests/net/stream/StreamFixture.h"

#include <chrono>

namespace {

using nettest::ContentFaults;
using nettest::PatternBytes;
using nettest::ScriptedConnection;
using nettest::ScriptedHttpServer;
using nettest::ScriptedRequest;
using nettest::ServeContent;

class AnswerAccount : public StreamTest
{
};

TEST_F(AnswerAccount, AMisstatedResumeAnswerIsRefusedAndNothingOfItIsKept)
{
    const QByteArray content = PatternBytes(300000, 21);
    constexpr int64_t cut = 100000;
    const QByteArray rest = QByteArray::number(content.size() - cut);
    const QByteArray range = "Content-Range: bytes " + QByteArray::number(cut) + "-299999/300000\r\n";
    struct Case
    {
        const char *name;
        QByteArray answer; // to the resume from `cut`
        const char *error; // a part of the reader's error
    };
    const Case cases[] = {
        {"gzip",
         "HTTP/1.1 206 Partial Content\r\n" + range + "Content-Encoding: gzip\r\nContent-Length: " + rest +
             "\r\n\r\n" + QByteArray(rest.toInt(), 'z'),
         "the answer is sent as gzip instead of the file's own bytes"},
        {"two lengths",
         "HTTP/1.1 206 Partial Content\r\n" + range + "Content-Length: 1000\r\nContent-Length: " + rest +
             "\r\n\r\n" + QByteArray(rest.toInt(), 'z'),
         "the answer states two lengths"},
        {"a redirect to a file",
         "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n", "\"file\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            if (r.RangeStart() <= 0) {
                ContentFaults faults;
                faults.cutAfter = cut;
                ServeContent(content, r, conn, faults);
            } else {
                conn.Send(c.answer);
            }
        });
        const QString url = server.Url(QStringLiteral("/f.vcp"));
        auto worker = Open(Params(url, QStringLiteral("key-%1").arg(c.name)));
        const auto start = std::chrono::steady_clock::now();
        const QString error = ErrorOf([&] { ReadAt(*worker, 0, content.size()); });
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Refused at once, never asked again: the server would answer the same way.
        EXPECT_EQ(server.Requests().size(), 2u);
        EXPECT_EQ(worker->GetCurrentURL(), url);
        // Only the first transfer's bytes, each where it belongs.
        for (const TDownloadedChunk &r : worker->CacheFile().DownloadedChunks().Snapshot()) {
            if (r.Last > cut) {
                ADD_FAILURE() << "bytes of the refused answer were kept: " << r.First << "-" << r.Last;
                continue;
            }
            QByteArray got(static_cast<qsizetype>(r.Last - r.First + 1), '\0');
            worker->CacheFile().Read(r.First - 1, got.data(), static_cast<int32_t>(got.size()));
            EXPECT_EQ(got, content.mid(r.First - 1, got.size())) << r.First << "-" << r.Last;
        }
    }
}

} // namespace
