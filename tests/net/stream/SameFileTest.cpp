// Same file or changed. Servers that serve one unchanged file but name its version differently
// from answer to answer (nodes behind one name, each with its own entity tag or date, dates that
// are the time of the answer, a fresh tag on every answer, whole answers to requests that name the
// version): read through seeks and broken connections, the file reads back whole, open after open,
// and a far seek costs one whole read per version at most. A file that changes on the server keeps
// its size: a read gives one version or ends in the change. Servers whose answers never prove
// their version end the reader with the stored error within the attempt limit.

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

// A reference: a copy made while the program starts could be made before the text itself.
const QString &kChanged = TvcIndyCommonCacheStream::kFileChangedText;

// One node's way of naming the file.
struct Node
{
    QByteArray etag;         // none when empty
    QByteArray lastModified; // none when empty; "answer" for the time of the answer itself
    bool honourIfRange = true;
    bool wholeForIfRange = false; // answers every request that carries If-Range with the whole file
    bool freshTag = false;        // a tag of its own on every answer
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
    const QByteArray etag = node.freshTag ? "\"n" + QByteArray::number(answer) + "\"" : node.etag;
    if (lastModified == "answer") {
        date = "Wed, 16 Dec 2026 10:" + QByteArray::number(10 + answer / 60) + ":" +
               QByteArray::number(10 + answer % 60) + " GMT";
        lastModified = date;
    }
    if (!ifRange.isEmpty() &&
        (node.wholeForIfRange || (node.honourIfRange && ifRange != etag && ifRange != lastModified)))
        start = -1;
    QByteArray head = start < 0 ? "HTTP/1.1 200 OK\r\n"
                                : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                      QByteArray::number(start) + "-" + QByteArray::number(size - 1) + "/" +
                                      QByteArray::number(size) + "\r\n";
    head += "Date: " + date + "\r\n";
    if (!etag.isEmpty())
        head += "ETag: " + etag + "\r\n";
    if (!lastModified.isEmpty())
        head += "Last-Modified: " + lastModified + "\r\n";
    const QByteArray body = content.mid(start < 0 ? 0 : start);
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    const int64_t keep = CutPoint(requested, start < 0 ? 0 : start, cut);
    // Closed, not reset: a reset could drop what was sent before it.
    c.Send(head + body.left(keep));
}

// The bytes from the start of an answer that a cut `cut` bytes past the offset `requested` keeps:
// its head and the body up to the cut; -1 while its head is not whole.
int64_t CutAnswerLength(const QByteArray &answer, int64_t requested, int64_t cut)
{
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return -1;
    const QByteArray head = answer.left(headEnd + 4);
    int64_t bodyStart = 0;
    const qsizetype range = head.indexOf("Content-Range: bytes ");
    if (range >= 0)
        bodyStart = head.mid(range + 21, head.indexOf('-', range + 21) - range - 21).toLongLong();
    return headEnd + 4 + CutPoint(requested, bodyStart, cut);
}

// A GET of `target` from 127.0.0.1:`port` with the request's Range and If-Range: the answer, cut
// `cut` bytes past the offset asked for (whole when `cut` is negative).
QByteArray Forward(int port, const ScriptedRequest &r, int64_t cut = -1)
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
            int64_t keep = -1;
            while ((keep < 0 || answer.size() < keep) && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                answer.append(buffer, n);
                if (cut >= 0 && keep < 0)
                    keep = CutAnswerLength(answer, std::max<int64_t>(r.RangeStart(), 0), cut);
            }
            if (keep >= 0)
                answer.truncate(keep);
        }
    }
    ::close(fd);
    return answer;
}

// The answer of 127.0.0.1:`port` to the request, cut `cut` bytes past the offset asked for, as its
// head and its body (all of it as the head when it has none).
std::pair<QByteArray, QByteArray> ForwardCut(int port, const ScriptedRequest &r, int64_t cut)
{
    const QByteArray answer = Forward(port, r, cut);
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return {answer, QByteArray()};
    return {answer.left(headEnd + 4), answer.mid(headEnd + 4)};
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
        {"a fresh tag on every answer", {{}, {}, true, false, true}, {{}, {}, true, false, true}},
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
            const auto [head, body] = ForwardCut((answers++ % 2 == 0 ? a : b).Port(), r, 100000);
            if (r.RangeStart() > 0 && r.HasHeader("If-Range") && head.startsWith("HTTP/1.1 200"))
                ++wholeForIfRange;
            c.Send(head + body);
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

// Version B of `a`: the same size, with 64 bytes changed at 1,500,000 and, with `nearTheEnd`, 10,000
// bytes before the end.
QByteArray Edited(const QByteArray &a, bool nearTheEnd)
{
    QByteArray b = a;
    for (const int64_t at : {int64_t(1500000), int64_t(a.size() - 10000)}) {
        if (at != 1500000 && !nearTheEnd)
            continue;
        for (int64_t i = at; i < at + 64; ++i)
            b[static_cast<qsizetype>(i)] = static_cast<char>(~b.at(static_cast<qsizetype>(i)));
    }
    return b;
}

// Writes `content` to `path` through a file beside it that is renamed over it (as a file is
// replaced in place), with its time `age` seconds back.
void ReplaceFile(const QString &path, const QByteArray &content, int age)
{
    const QString temp = path + QStringLiteral(".new");
    QFile file(temp);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    const time_t when = ::time(nullptr) - age;
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(QFile::encodeName(temp).constData(), &times), 0);
    ASSERT_EQ(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()), 0);
}

// The file changes on the server after its head and its tail were read: version B keeps the size
// and its edits lie away from the bytes held (and, in some rows, in them). Whether the server
// answers the resume's If-Range with all of B or ignores it with a part of B, within one run or in
// the next run of the keyed entry, a whole read gives all of B or ends in the change, never a mix.
TEST_F(SameFile, AChangeThatKeepsTheSizeIsReadAsOneVersionOrEndsInTheChange)
{
    const QByteArray a = PatternBytes(3000000, 90);
    struct Case
    {
        const char *name;
        bool honourIfRange;
        bool nextRun;
        bool editHeld; // B differs in the held tail too
    };
    const Case cases[] = {
        {"If-Range honoured", true, false, false},
        {"If-Range honoured, held bytes edited", true, false, true},
        {"If-Range ignored", false, false, false},
        {"If-Range ignored, held bytes edited", false, false, true},
        {"next run, If-Range honoured", true, true, false},
        {"next run, held bytes edited", true, true, true},
        {"next run, If-Range ignored", false, true, false},
        {"next run, If-Range ignored, held bytes edited", false, true, true},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray b = Edited(a, c.editHeld);
        std::atomic<bool> changed{false};
        std::atomic<int> answers{0};
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            const Node node{changed ? "\"B\"" : "\"A\"", {}, c.honourIfRange};
            // A's answers break off: the reads of its head and tail leave a gap between them.
            ServeAsNode(changed ? b : a, node, answers++, r, conn, changed ? int64_t(1) << 40 : 200000);
        });
        const QString url = server.Url(QStringLiteral("/f"));
        const QString key = QStringLiteral("one-version%1").arg(round++);
        std::unique_ptr<TvcNetBaseCommonStream> worker = Open(Params(url, key));
        EXPECT_EQ(ReadAt(*worker, 0, 100000), a.left(100000));
        EXPECT_EQ(ReadAt(*worker, a.size() - 100000, 100000), a.right(100000));
        if (c.nextRun)
            worker.reset();
        changed = true;
        if (c.nextRun)
            worker = Open(Params(url, key));
        QByteArray got;
        const QString error = ReadError(*worker, 0, a.size(), &got, 60);
        if (c.editHeld) {
            EXPECT_TRUE(error.endsWith(kChanged)) << error;
            EXPECT_TRUE(got.isEmpty());
        } else {
            EXPECT_EQ(error, QStringLiteral("<none>"));
            EXPECT_TRUE(got == b) << "not version B: " << got.size() << " bytes, "
                                  << (got == a ? "version A" : "a mix or short");
        }
        worker.reset();
    }
}

// The same on a real nginx whose file is replaced in place (a new file renamed over it, with a new
// time and so a new tag).
TEST_F(SameFile, AFileReplacedInPlaceOnNginxIsNeverReadBackMixed)
{
    const QByteArray a = PatternBytes(3000000, 91);
    const QString root = nettest::MakeTempFolder(QStringLiteral("velcrest-replaced"));
    const QString path = root + QStringLiteral("/file.bin");
    {
        nettest::NginxServer nginx(root);
        for (const bool editHeld : {false, true}) {
            SCOPED_TRACE(editHeld);
            const QByteArray b = Edited(a, editHeld);
            ReplaceFile(path, a, 7200);
            const QString key = QStringLiteral("replaced%1").arg(editHeld);
            auto worker = Open(Params(nginx.Url(QStringLiteral("/file.bin")), key));
            EXPECT_EQ(ReadAt(*worker, 0, 100000), a.left(100000));
            EXPECT_EQ(ReadAt(*worker, a.size() - 100000, 100000), a.right(100000));
            ReplaceFile(path, b, 60);
            QByteArray got;
            const QString error = ReadError(*worker, 0, a.size(), &got, 60);
            if (editHeld) {
                EXPECT_TRUE(error.endsWith(kChanged)) << error;
                EXPECT_TRUE(got.isEmpty());
            } else {
                EXPECT_EQ(error, QStringLiteral("<none>"));
                EXPECT_TRUE(got == b)
                    << got.size() << " bytes, " << (got == a ? "version A" : "a mix or short");
            }
            // What is cached of the old version is gone: the next worker reads all of the new one.
            worker = Open(Params(nginx.Url(QStringLiteral("/file.bin")), key));
            EXPECT_EQ(ReadError(*worker, 0, b.size(), &got, 60), QStringLiteral("<none>"));
            EXPECT_TRUE(got == b);
        }
    }
    QDir(root).removeRecursively();
}

// Servers whose answers never prove the version they are of: every answer ends at the same byte,
// with a tag on the first answer only or a fresh one on each; or answers from the offset asked for,
// cut short, each with a fresh tag or none after the first, while a reader waits far past the bytes
// held. The reader ends with the error the worker stored, within the attempt limit.
TEST_F(SameFile, AnswersThatNeverProveTheirVersionEndTheReaderWithinTheAttemptLimit)
{
    const QByteArray content = PatternBytes(2000000, 92);
    const int64_t size = content.size();
    struct Case
    {
        const char *name;
        bool endAtOneByte; // else answers are cut 70,000 bytes past the offset asked for
        bool freshTags;    // else a tag on the first answer only
    };
    const Case cases[] = {
        {"every answer ends at one byte, a tag on the first", true, false},
        {"every answer ends at one byte, a fresh tag on each", true, true},
        {"cut answers from the offset, a tag on the first", false, false},
        {"cut answers from the offset, a fresh tag on each", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> answers{0};
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            const int n = answers++;
            const int64_t from = std::max<int64_t>(r.RangeStart(), 0);
            QByteArray head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                              QByteArray::number(from) + "-" + QByteArray::number(size - 1) + "/" +
                              QByteArray::number(size) +
                              "\r\nContent-Length: " + QByteArray::number(size - from) + "\r\n";
            if (n == 0 || c.freshTags)
                head += "ETag: \"t" + QByteArray::number(n) + "\"\r\n";
            const int64_t end = c.endAtOneByte ? 150000 : from + 70000;
            conn.Send(head + "\r\n" + content.mid(from, std::max<int64_t>(0, end - from)));
        });
        auto worker = Open(Params(server.Url(QStringLiteral("/f"))));
        if (!c.endAtOneByte) {
            EXPECT_EQ(ReadAt(*worker, 0, 50000), content.left(50000));
        }
        const int before = answers.load();
        const auto start = std::chrono::steady_clock::now();
        QByteArray got;
        const QString error = ReadError(*worker, c.endAtOneByte ? 140000 : 1000000, 100000, &got, 40);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        // The stored error (which a later failure of the worker may replace).
        EXPECT_FALSE(worker->GetErrorText().isEmpty());
        EXPECT_TRUE(error.startsWith(QStringLiteral("TvcIndyCommonCacheStream.StreamReadRequest: 2 ")))
            << error;
        EXPECT_TRUE(got.isEmpty());
        EXPECT_LE(answers.load() - before, TvcIndyCommonCacheStream::MaxAttempts + 2);
    }
}

// Two nginx nodes serve copies of a 40 MiB file a day apart (so each names it its own way), behind
// a front that sends requests to them in turn and cuts every answer 256 KiB past the offset asked
// for.
// The first far seek may cost a whole read (the other node answers the If-Range of the first one
// with all of the file); after that, far seeks cost their own bytes, open after open.
TEST_F(SameFile, AFarSeekCostsOneWholeReadPerVersionOfTheFile)
{
    const int64_t size = 40 << 20;
    const QByteArray content = PatternBytes(size, 93);
    const QString rootA = nettest::MakeTempFolder(QStringLiteral("velcrest-far-a"));
    const QString rootB = nettest::MakeTempFolder(QStringLiteral("velcrest-far-b"));
    ReplaceFile(rootA + QStringLiteral("/big.bin"), content, 86400);
    ReplaceFile(rootB + QStringLiteral("/big.bin"), content, 2 * 86400);
    {
        nettest::NginxServer a(rootA), b(rootB);
        std::atomic<int> answers{0};
        std::atomic<bool> laterOpens{false};
        std::atomic<int64_t> sentLater{0};
        ScriptedHttpServer front([&](const ScriptedRequest &r, ScriptedConnection &c) {
            const bool later = laterOpens.load();
            const auto [head, body] = ForwardCut((answers++ % 2 == 0 ? a : b).Port(), r, 256 * 1024);
            if (later)
                sentLater += body.size();
            c.Send(head + body);
        });
        const QString url = front.Url(QStringLiteral("/big.bin"));
        {
            auto worker = Open(Params(url, QStringLiteral("far")));
            EXPECT_EQ(ReadAt(*worker, 0, 100000), content.left(100000));
            EXPECT_EQ(ReadAt(*worker, size - 200000, 100000), content.mid(size - 200000, 100000));
        }
        laterOpens = true;
        int64_t offset = 5 << 20;
        for (int open = 0; open < 4; ++open) {
            SCOPED_TRACE(open);
            auto worker = Open(Params(url, QStringLiteral("far")));
            for (int seek = 0; seek < 3; ++seek, offset += 3 << 20)
                EXPECT_EQ(ReadAt(*worker, offset, 100000), content.mid(offset, 100000));
        }
        // Twelve far reads: their own bytes, a cut answer each and what proves the other node's
        // version once, far under the whole file.
        EXPECT_LT(sentLater.load(), size / 2);
    }
    QDir(rootA).removeRecursively();
    QDir(rootB).removeRecursively();
}

} // namespace
