// Servers that serve one unchanged file but name its version differently from answer to answer:
// nodes behind one name, each with its own entity tag or date, dates that are the time of the
// answer, whole answers to requests that name the version. Read through seeks and broken
// connections, the file reads back whole, open after open.

#include "tests/net/stream/StreamFixture.h"
#include "tests/net/support/LocalServers.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <utime.h>

namespace {

using nettest::PatternBytes;
using nettest::ScriptedConnection;
using nettest::ScriptedHttpServer;
using nettest::ScriptedRequest;

// One node's way of naming the file.
struct Node
{
    QByteArray etag;         // none when empty
    QByteArray lastModified; // none when empty; "answer" for the time of the answer itself
    bool honourIfRange = true;
    bool wholeForIfRange = false; // answers every request that carries If-Range with the whole file
};

// The bytes from the start of `body` up to `cut` bytes past the offset the request asked for.
int64_t CutPoint(int64_t requested, int64_t bodyStart, int64_t cut)
{
    return std::max<int64_t>(0, requested - bodyStart) + cut;
}

// Answers as `node` would, breaking the connection `cut` bytes past the requested offset.
void ServeAsNode(const QByteArray &content, const Node &node, int answer, const ScriptedRequest &r,
                 ScriptedConnection &c, int64_t cut)
{
    const int64_t size = content.size();
    const int64_t requested = std::max<int64_t>(r.RangeStart(), 0);
    int64_t start = r.RangeStart();
    const QByteArray ifRange = r.Header("If-Range");
    QByteArray date = "Wed, 16 Dec 2026 10:00:00 GMT";
    QByteArray lastModified = node.lastModified;
    if (lastModified == "answer") {
        date = "Wed, 16 Dec 2026 10:" + QByteArray::number(10 + answer / 60) + ":" +
               QByteArray::number(10 + answer % 60) + " GMT";
        lastModified = date;
    }
    if (!ifRange.isEmpty() &&
        (node.wholeForIfRange || (node.honourIfRange && ifRange != node.etag && ifRange != lastModified)))
        start = -1;
    QByteArray head = start < 0 ? "HTTP/1.1 200 OK\r\n"
                                : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                      QByteArray::number(start) + "-" + QByteArray::number(size - 1) + "/" +
                                      QByteArray::number(size) + "\r\n";
    head += "Date: " + date + "\r\n";
    if (!node.etag.isEmpty())
        head += "ETag: " + node.etag + "\r\n";
    if (!lastModified.isEmpty())
        head += "Last-Modified: " + lastModified + "\r\n";
    const QByteArray body = content.mid(start < 0 ? 0 : start);
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    const int64_t keep = CutPoint(requested, start < 0 ? 0 : start, cut);
    // Closed, not reset: a reset could drop what was sent before it.
    c.Send(head + body.left(keep));
}

// A GET of `target` from 127.0.0.1:`port` with the request's Range and If-Range; the whole answer.
QByteArray Forward(int port, const ScriptedRequest &r)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        QByteArray request = "GET " + r.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        for (const char *name : {"Range", "If-Range"})
            if (r.HasHeader(name))
                request += QByteArray(name) + ": " + r.Header(name) + "\r\n";
        request += "\r\n";
        if (::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) ==
            request.size()) {
            char buffer[65536];
            ssize_t n = 0;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, n);
        }
    }
    ::close(fd);
    return answer;
}

class SameFile : public StreamTest
{
protected:
    // Three opens of `url` in a row, each through its own worker on one cache entry: the first
    // reads a far part first and then the head, the second all of it, the third a few bytes in the
    // middle and all of it again.
    void ReadThreeTimes(const QString &url, const QByteArray &content, const QString &key)
    {
        const int64_t size = content.size();
        for (int open = 0; open < 3; ++open) {
            SCOPED_TRACE(open);
            std::unique_ptr<TvcNetBaseCommonStream> worker;
            const QString error = ErrorOf([&] { worker = Open(Params(url, key)); });
            ASSERT_TRUE(worker) << error;
            QString failure;
            QByteArray got;
            const auto read = [&](int64_t offset, int64_t count) {
                failure = ErrorOf([&] { got = ReadAt(*worker, offset, count); });
                EXPECT_EQ(failure, QStringLiteral("<none>"));
                EXPECT_TRUE(got == content.mid(offset, count))
                    << offset << "+" << count << ": " << got.size();
            };
            if (open == 0) {
                read(size * 3 / 4, 50000);
                read(0, size / 2);
            } else {
                if (open == 2)
                    read(size / 2, 10);
                read(0, size);
            }
            EXPECT_EQ(worker->GetSize(), size);
            EXPECT_EQ(worker->GetErrorText(), QString());
        }
    }
};

TEST_F(SameFile, NodesThatNameOneFileDifferentlyNeverMakeItChanged)
{
    const QByteArray content = PatternBytes(400000, 81);
    const QByteArray day1 = "Mon, 14 Dec 2026 10:00:00 GMT";
    const QByteArray day2 = "Tue, 15 Dec 2026 09:00:00 GMT";
    struct Case
    {
        const char *name;
        Node a, b; // answers alternate between the two
    };
    const Case cases[] = {
        {"own strong tags and dates, If-Range honoured", {"\"a1\"", day1, true}, {"\"b2\"", day2, true}},
        {"own strong tags, If-Range ignored", {"\"a1\"", {}, false}, {"\"b2\"", {}, false}},
        {"own weak tags and dates", {"W/\"a1\"", day1, true}, {"W/\"b2\"", day2, false}},
        {"own weak tags only", {"W/\"a1\"", {}, true}, {"W/\"b2\"", {}, true}},
        {"own dates, If-Range honoured", {{}, day1, true}, {{}, day2, true}},
        {"own dates, If-Range ignored", {{}, day1, false}, {{}, day2, false}},
        {"the date of each answer", {{}, "answer", true}, {{}, "answer", true}},
        {"a whole answer to every If-Range", {"\"s\"", day1, true, true}, {"\"s\"", day1, true, true}},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> answers{0};
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            const int n = answers++;
            ServeAsNode(content, n % 2 == 0 ? c.a : c.b, n, r, conn, 70000);
        });
        ReadThreeTimes(server.Url(QStringLiteral("/f")), content, QStringLiteral("same%1").arg(round++));
        EXPECT_GE(answers.load(), 6);
    }
}

// Two nginx nodes serve copies of one file, made a day apart (so each names it by its own time and
// tag), behind a front that sends requests to them in turn and breaks every answer 100,000 bytes
// past the offset asked for.
TEST_F(SameFile, TwoNginxNodesWithCopiesOfOneFileReadAsOne)
{
    const QByteArray content = PatternBytes(1500000, 82);
    const QString rootA = nettest::MakeTempFolder(QStringLiteral("velcrest-node-a"));
    const QString rootB = nettest::MakeTempFolder(QStringLiteral("velcrest-node-b"));
    const time_t now = ::time(nullptr);
    int days = 1;
    for (const QString &root : {rootA, rootB}) {
        const QString path = root + QStringLiteral("/file.bin");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const utimbuf times{now - days * 86400, now - days * 86400};
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
        ++days;
    }
    {
        nettest::NginxServer a(rootA), b(rootB);
        std::atomic<int> answers{0}, wholeForIfRange{0};
        ScriptedHttpServer front([&](const ScriptedRequest &r, ScriptedConnection &c) {
            const QByteArray answer = Forward((answers++ % 2 == 0 ? a : b).Port(), r);
            const qsizetype headEnd = answer.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                c.Send(answer);
                return;
            }
            const QByteArray head = answer.left(headEnd + 4);
            if (r.RangeStart() > 0 && r.HasHeader("If-Range") && head.startsWith("HTTP/1.1 200"))
                ++wholeForIfRange;
            const QByteArray body = answer.mid(headEnd + 4);
            int64_t bodyStart = 0;
            const qsizetype range = head.indexOf("Content-Range: bytes ");
            if (range >= 0)
                bodyStart = head.mid(range + 21, head.indexOf('-', range) - range - 21).toLongLong();
            const int64_t keep = CutPoint(std::max<int64_t>(r.RangeStart(), 0), bodyStart, 100000);
            c.Send(head + body.left(keep));
        });
        // The nodes do name the file differently.
        const QByteArray first = Forward(a.Port(), ScriptedRequest{"GET", "/file.bin", "HTTP/1.1", {}, {}});
        const QByteArray second = Forward(b.Port(), ScriptedRequest{"GET", "/file.bin", "HTTP/1.1", {}, {}});
        const auto etagOf = [](const QByteArray &answer) {
            const qsizetype at = answer.indexOf("ETag: ");
            return answer.mid(at, answer.indexOf('\r', at) - at);
        };
        ASSERT_NE(etagOf(first), etagOf(second));

        ReadThreeTimes(front.Url(QStringLiteral("/file.bin")), content, QStringLiteral("nodes"));
        // The other node answered a resume that named the first one's version with all of the file.
        EXPECT_GT(wholeForIfRange.load(), 0);
    }
    QDir(rootA).removeRecursively();
    QDir(rootB).removeRecursively();
}

} // namespace
