// Cloud share links turned into direct addresses: the Dropbox rewrite, which links each gate takes,
// and the Yandex Disk public API and redirect probes against local stand-ins (never the real hosts).
#include "net/HttpClient.h"
#include "net/TransferPace.h"
#include "net/vcDropboxUrlGateUnit.h"
#include "net/vcNetBaseCommonStream.h"
#include "net/vcYaDiskUrlGateUnit.h"
#include "tests/net/support/ScriptedHttpServer.h"

#include "foundation/ProductSettings.h"
#include "foundation/vcSettingsUnit.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <thread>

using namespace nettest;

namespace {

struct Case
{
    QString in;
    QString out;
};

void SetHosts(const QString &yaShort = QStringLiteral("yadi.sk"),
              const QString &apiBase = QStringLiteral("https://api.invalid"))
{
    ProductSettings::SetValue(QStringLiteral("YandexDiskShortHost"), yaShort);
    ProductSettings::SetValue(QStringLiteral("YandexDiskWebHost"), QStringLiteral("disk.yandex.ru"));
    ProductSettings::SetValue(QStringLiteral("YandexDiskApiBase"), apiBase);
    ProductSettings::SetValue(QStringLiteral("DropboxWebHost"), QStringLiteral("dropbox.com"));
    ProductSettings::SetValue(QStringLiteral("DropboxContentHost"),
                              QStringLiteral("dl.dropboxusercontent.com"));
    ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QString());
}

// The value of query parameter `name` in a request target, as sent.
QByteArray QueryParam(const QByteArray &target, const QByteArray &name)
{
    // When the target has no '?', `indexOf` gives -1 and `mid(0)` scans the whole target. The
    // "<absent>" result then makes a failed check print a readable value rather than an empty one.
    const qsizetype q = target.indexOf('?');
    for (const QByteArray &pair : target.mid(q + 1).split('&'))
        if (pair.startsWith(name + '='))
            return pair.mid(name.size() + 1);
    return "<absent>";
}

} // namespace

TEST(DropboxGate, RewritesShareLinksToTheContentHostKeepingPathAndQuery)
{
    SetHosts();
    TDropboxUrlGate gate;
    const Case cases[] = {
        {QStringLiteral("https://www.dropbox.com/s/AbC/Book.vcp?dl=0"),
         QStringLiteral("https://dl.dropboxusercontent.com/s/AbC/Book.vcp?dl=0")},
        {QStringLiteral("http://www.dropbox.com/s/x.vcp"),
         QStringLiteral("https://dl.dropboxusercontent.com/s/x.vcp")},
        {QStringLiteral("https://dropbox.com/S/X.vcp"),
         QStringLiteral("https://dl.dropboxusercontent.com/S/X.vcp")},
        {QStringLiteral("HTTP://WWW.DROPBOX.COM/s/Up.VCP"),
         QStringLiteral("https://dl.dropboxusercontent.com/s/Up.VCP")},
        {QStringLiteral("https://dropbox.community/s/x.vcp"), QString()},
        {QStringLiteral("https://dropbox.com"), QString()},
        {QStringLiteral("ftp://dropbox.com/s/x.vcp"), QString()},
    };
    // `Handle` is only called for links that `CanHandle` should accept, so a refused row checks
    // nothing but the refusal.
    for (const Case &c : cases) {
        EXPECT_EQ(gate.CanHandle(c.in), !c.out.isEmpty()) << c.in.toStdString();
        if (!c.out.isEmpty()) {
            EXPECT_EQ(gate.Handle(c.in), c.out) << c.in.toStdString();
        }
    }
}

TEST(YaDiskGate, TakesTheSixShareForms)
{
    SetHosts();
    TYaDiskUrlGate gate;
    const std::pair<const char *, bool> cases[] = {
        {"https://yadi.sk/d/AbC", true},          {"http://yadi.sk/i/AbC", true},
        {"HTTPS://YADI.SK/D/AbC", true},          {"https://disk.yandex.ru/d/AbC", true},
        {"http://disk.yandex.ru/d/x", true},      {"https://disk.yandex.ru/i/AbC", false},
        {"https://yadi.sk/x/AbC", false},         {"https://www.yadi.sk/d/AbC", false},
        {"https://yadi.sk.example/d/AbC", false},
    };
    for (const auto &[url, taken] : cases)
        EXPECT_EQ(gate.CanHandle(QString::fromLatin1(url)), taken) << url;
}

// `apiBase` is given here with a trailing slash, yet every expected address has a single "/v1", so
// the slash must not be doubled. The share key ends after the first segment under /d/, and the
// rest of the link goes into `path`. For example, "/d/AbC/sub/file.vcp?x=1" gives the key
// ".../d/AbC" and the path "/sub/file.vcp?x=1", with the '?' left as is.
TEST(YaDiskGate, ApiRequestSplitsSubPathsAndEscapesWhatWouldChangeTheQuery)
{
    SetHosts(QStringLiteral("yadi.sk"), QStringLiteral("https://api.invalid/"));
    // In the third row, '&' becomes %26, a blank becomes %20 and '+' becomes %2B, while the "%20"
    // already in the name stays %20. In the fourth row, the "#frag" goes into the key as %23frag.
    const Case cases[] = {
        {QStringLiteral("https://yadi.sk/d/AbC"),
         QStringLiteral(
             "https://api.invalid/v1/disk/public/resources/download?public_key=https://yadi.sk/d/AbC&path=")},
        {QStringLiteral("https://yadi.sk/d/AbC/sub/file.vcp?x=1"),
         QStringLiteral("https://api.invalid/v1/disk/public/resources/download?public_key=https://yadi.sk/d/"
                        "AbC&path=/sub/file.vcp?x=1")},
        {QStringLiteral("https://yadi.sk/d/AbC/a&b c+d%20e.vcp"),
         QStringLiteral(
             "https://api.invalid/v1/disk/public/resources/download?public_key=https://yadi.sk/d/AbC"
             "&path=/a%26b%20c%2Bd%20e.vcp")},
        // A share whose key holds "&" and "#" (the fragment of a link is not sent).
        {QStringLiteral("https://yadi.sk/d/A&B#frag"),
         QStringLiteral("https://api.invalid/v1/disk/public/resources/download?public_key=https://yadi.sk/d/"
                        "A%26B%23frag&path=")},
    };
    // `PublicApiUrl` is static, so the address can be built without a gate and without any server.
    for (const Case &c : cases)
        EXPECT_EQ(TYaDiskUrlGate::PublicApiUrl(c.in), c.out) << c.in.toStdString();
}

class YaDiskService : public testing::Test
{
protected:
    void SetUp() override
    {
        // The client trusts the servers' certificate through this CA file for as long as the test
        // runs. `TearDown` clears it again.
        caFile = cert.WritePem(QDir::tempPath() + QStringLiteral("/ca.pem"));
        net::THttpClient::SetDefaultCaFile(caFile);
        SetHosts(QStringLiteral("127.0.0.1:%1").arg(storage.Port()),
                 QStringLiteral("https://127.0.0.1:%1").arg(api.Port()));
        // Keeps the gate's probe delay at 1 ms, so tests that run through many probes stay quick.
        gate.ProbeDelayMs = 1;
        // Paired with `DoneUserSettings` in `TearDown`.
        InitUserSettings();
    }
    void TearDown() override
    {
        DoneUserSettings();
        net::THttpClient::SetDefaultCaFile(QString());
    }

    void AnswerApi(const QByteArray &body)
    {
        // `body` is captured by value, so the handler keeps its own copy after `AnswerApi`
        // returns.
        api.SetHandler([body](const ScriptedRequest &, ScriptedConnection &c) {
            c.Send(HttpAnswer("200 OK", {"Content-Type: application/json"}, body));
        });
    }
    // An address on the storage stand-in, which speaks https as the service does.
    QString Link(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(storage.Port()).arg(path);
    }
    // Counts only requests whose target matches exactly, query included. The tests use this to
    // show whether the share link itself, or a named address, was probed.
    int StorageRequests(const QByteArray &target)
    {
        int n = 0;
        for (const auto &r : storage.Requests())
            n += r.target == target ? 1 : 0;
        return n;
    }

    TestCertificate cert;
    QString caFile;
    // Until a test sets a handler, the API server sends nothing back.
    ScriptedHttpServer api{[](const ScriptedRequest &, ScriptedConnection &) {}, &cert};
    // By default storage answers 200 without a redirect, which ends a probe on the probed address.
    ScriptedHttpServer storage{
        [](const ScriptedRequest &, ScriptedConnection &c) { c.Send(HttpAnswer("200 OK", {}, "file")); },
        &cert};
    TYaDiskUrlGate gate;
};

TEST_F(YaDiskService, ProbesTheHrefUntilARedirectNamesTheFile)
{
    AnswerApi("{\"href\":\"" + Link(QStringLiteral("/get?id=1")).toUtf8() + "\",\"method\":\"GET\"}");
    std::atomic<int> probes{0};
    storage.SetHandler([&](const ScriptedRequest &, ScriptedConnection &c) {
        const int n = ++probes;
        c.Send(HttpAnswer("302 Found",
                          {n < 3 ? "Location: https://storage.invalid/f?x=1&pb=1"
                                 : "Location: https://storage.invalid/file.vcp"},
                          "moved"));
    });
    // The link itself is never contacted: the API names the address to probe.
    EXPECT_EQ(gate.Handle(QStringLiteral("https://yadi.sk/d/Share/Book.vcp")),
              QStringLiteral("https://storage.invalid/file.vcp"));
    // The two pb=1 redirects are not handed back; each leads to another probe. The third Location
    // is returned as it stands, without being requested (storage.invalid is never contacted).
    EXPECT_EQ(probes.load(), 3);

    // The API got the share and the file below it, and no probe was sent to the API.
    ASSERT_EQ(api.Requests().size(), 1u);
    const QByteArray target = api.Requests()[0].target;
    // The key stops at the share, and the file below it arrives separately as `path`.
    EXPECT_EQ(QueryParam(target, "public_key"), "https://yadi.sk/d/Share");
    EXPECT_EQ(QueryParam(target, "path"), "/Book.vcp");
}

TEST_F(YaDiskService, AnswerThatIsNoJsonProbesTheLinkItselfAndNoRedirectGivesTheProbedAddress)
{
    // Because the answer is not JSON, the gate probes the link itself. The 200 without a redirect
    // then makes that same link the result, after exactly one request to it.
    AnswerApi("<html>not json</html>");
    const QString link = Link(QStringLiteral("/d/AbC"));
    EXPECT_EQ(gate.Handle(link), link);
    EXPECT_EQ(StorageRequests("/d/AbC"), 1);
}

TEST_F(YaDiskService, AnswerSizeLimitAndJsonWithoutHref)
{
    // Exactly the limit is taken: a JSON text padded with blanks.
    QByteArray body = "{\"href\":\"" + Link(QStringLiteral("/f")).toUtf8() + "\"}";
    body += QByteArray(TYaDiskUrlGate::kMaxAnswerBytes - body.size(), ' ');
    AnswerApi(body);
    EXPECT_EQ(gate.Handle(Link(QStringLiteral("/d/A"))), Link(QStringLiteral("/f")));

    AnswerApi(body + ' ');
    try {
        gate.Handle(Link(QStringLiteral("/d/A")));
        ADD_FAILURE() << "no error for an answer one byte over the limit";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Ответ от 127.0.0.1 превышает допустимый размер"));
    }

    // Valid JSON without "href" raises an `Exception` rather than falling back to probing the
    // link.
    AnswerApi("{\"error\":\"DiskNotFoundError\"}");
    EXPECT_THROW(gate.Handle(Link(QStringLiteral("/d/A"))), Exception);
}

TEST_F(YaDiskService, AnswersWithoutALengthAreReadThroughTheLimit)
{
    const QByteArray tooLarge = "Ответ от 127.0.0.1 превышает допустимый размер";
    QByteArray body = "{\"href\":\"" + Link(QStringLiteral("/f")).toUtf8() + "\"}";
    body += QByteArray(TYaDiskUrlGate::kMaxAnswerBytes - body.size(), ' ');
    // The same limit is tried with chunked answers, which carry no length. The size check must
    // therefore come from counting the bytes read, not from a header.
    const auto answerChunked = [&](const QByteArray &text) {
        api.SetHandler([text](const ScriptedRequest &r, ScriptedConnection &c) {
            ContentFaults chunked;
            chunked.chunked = true;
            ServeContent(text, r, c, chunked);
        });
    };
    answerChunked(body);
    EXPECT_EQ(gate.Handle(Link(QStringLiteral("/d/A"))), Link(QStringLiteral("/f")));
    answerChunked(body + ' ');
    try {
        gate.Handle(Link(QStringLiteral("/d/A")));
        ADD_FAILURE() << "no error for an answer without a length one byte over the limit";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8(tooLarge));
    }
    // An answer that never ends is refused once it passes the limit, and its transfer stops.
    std::atomic<int64_t> sent{0};
    api.SetHandler([&](const ScriptedRequest &, ScriptedConnection &c) {
        sent = SendEndless(c, "200 OK", {"Content-Type: application/json"});
    });
    try {
        gate.Handle(Link(QStringLiteral("/d/A")));
        ADD_FAILURE() << "no error for an endless answer";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8(tooLarge));
    }
    // Waits at most 500 × 10 ms = 5 s for the server side to report that it has finished.
    for (int i = 0; i < 500 && sent.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(sent.load(), 0) << "the endless answer was still being read";
}

TEST_F(YaDiskService, AFailedApiAnswerIsTheFailureNotAnEmptyAnswer)
{
    // The answer breaks off without a length, and the resume comes back from the first byte: the
    // gate raises the failure instead of probing the share link itself.
    const QByteArray body = "{\"href\":\"" + Link(QStringLiteral("/f")).toUtf8() + "\"}";
    api.SetHandler([&](const ScriptedRequest &r, ScriptedConnection &c) {
        ContentFaults faults;
        faults.chunked = true;
        faults.ignoreRange = true;
        // Only a request without a positive range start is cut after 10 bytes. Because
        // `ignoreRange` is set, the resume starts again from byte 0, and the client reports that
        // it cannot resume.
        if (r.RangeStart() <= 0)
            faults.cutAfter = 10;
        ServeContent(body, r, c, faults);
    });
    try {
        const QString result = gate.Handle(Link(QStringLiteral("/d/A")));
        ADD_FAILURE() << "the gate answered " << result.toStdString();
    } catch (const Exception &e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("Сервер отказывается предоставлять функцию докачки.")))
            << e.Message().toStdString();
    }
    EXPECT_EQ(StorageRequests("/d/A"), 0);
}

TEST_F(YaDiskService, AnApiAnswerThatStatesItsBodyTwoWaysIsRefusedWithoutAWait)
{
    // Read by the first length, either answer would leave the gate waiting for bytes past its end.
    const QByteArray body = "{\"href\":\"" + Link(QStringLiteral("/f")).toUtf8() + "\"}";
    // The second length is decimal here. In the chunked case below, the chunk size is written in
    // hex, as chunked framing requires.
    const QByteArray length = QByteArray::number(body.size());
    struct Case
    {
        QByteArray head;
        QByteArray body;
        QString error;
    };
    const Case cases[] = {
        {"Content-Length: 500\r\nContent-Length: " + length, body,
         QStringLiteral("Weird server reply: the answer states two lengths (Content-Length: 500 and %1)")
             .arg(body.size())},
        {"Content-Length: 500\r\nTransfer-Encoding: chunked",
         QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n",
         QStringLiteral("Weird server reply: the answer states a length (Content-Length: 500) beside "
                        "Transfer-Encoding: chunked")},
    };
    for (const Case &c : cases) {
        // `c` is captured by reference, which holds because `cases` outlives every request made in
        // the loop.
        api.SetHandler([&c](const ScriptedRequest &, ScriptedConnection &conn) {
            conn.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + c.head + "\r\n\r\n" + c.body);
        });
        const size_t asked = api.Requests().size();
        const auto start = std::chrono::steady_clock::now();
        try {
            const QString result = gate.Handle(Link(QStringLiteral("/d/A")));
            ADD_FAILURE() << "the gate answered " << result.toStdString();
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), c.error);
        }
        // The 5 s bound shows each malformed head is refused at once, not after waiting for 500
        // bytes that never come.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(api.Requests().size(), asked + 1) << "an answer told the same way again is not asked for";
    }
    // Neither answer's href was probed.
    EXPECT_EQ(StorageRequests("/f"), 0);
}

TEST_F(YaDiskService, AProbeOfAnEndlessErrorPageEndsAtItsHeaders)
{
    AnswerApi("{\"href\":\"" + Link(QStringLiteral("/endless")).toUtf8() + "\"}");
    // The endless 404 has no redirect, so the probed address itself comes back, and storage sees
    // exactly one request for it.
    storage.SetHandler(
        [](const ScriptedRequest &, ScriptedConnection &c) { SendEndless(c, "404 Not Found", {"Content-Type: text/html"}); });
    EXPECT_EQ(gate.Handle(Link(QStringLiteral("/d/A"))), Link(QStringLiteral("/endless")));
    EXPECT_EQ(StorageRequests("/endless"), 1);
}

// A head sent a line at a time never ends a probe's read time-out; the pace window ends the probe,
// and after the last one the gate fails.
TEST_F(YaDiskService, AProbeWhoseHeadDribblesEnds)
{
    NetTiming timing;
    timing.paceWindowMs = 200;
    SetNetTiming(timing);
    AnswerApi("{\"href\":\"" + Link(QStringLiteral("/dribble")).toUtf8() + "\"}");
    storage.SetHandler([](const ScriptedRequest &, ScriptedConnection &c) {
        // The head grows by one "X-A" line at a time and never reaches the blank line that would
        // end it.
        QByteArray lines = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 100000; ++i)
            lines += "X-A: b\r\n";
        c.SendSlowly(lines, 8, 20);
    });
    QString error;
    try {
        gate.Handle(Link(QStringLiteral("/d/A")));
    } catch (const Exception &e) {
        error = e.Message();
    }
    SetNetTiming(NetTiming());
    EXPECT_EQ(error, TTransferPace::kTooSlowText);
    // Every probe allowed by `kMaxProbes` is spent, and the pace error from the last probe is the
    // one raised.
    EXPECT_EQ(StorageRequests("/dribble"), TYaDiskUrlGate::kMaxProbes);
}

TEST_F(YaDiskService, OnlyWebAddressesAreHandedBack)
{
    // From the API answer or from a redirect: a file or ftp address raises the gate's error.
    const QString noAddress = QStringLiteral("Ответ от 127.0.0.1 не содержит адреса файла");
    for (const char *href : {"file:///etc/passwd", "ftp://127.0.0.1/f"}) {
        AnswerApi(QByteArray("{\"href\":\"") + href + "\"}");
        try {
            gate.Handle(Link(QStringLiteral("/d/A")));
            ADD_FAILURE() << "handed back " << href;
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), noAddress);
        }
    }
    AnswerApi("{\"href\":\"" + Link(QStringLiteral("/redirects")).toUtf8() + "\"}");
    for (const char *target : {"file:///etc/passwd", "FTP://127.0.0.1/f"}) {
        storage.SetHandler([target](const ScriptedRequest &, ScriptedConnection &c) {
            c.Send(HttpAnswer("302 Found", {QByteArray("Location: ") + target}, ""));
        });
        try {
            gate.Handle(Link(QStringLiteral("/d/A")));
            ADD_FAILURE() << "handed back " << target;
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), noAddress);
        }
    }
}

// What starts on https stays there: an https answer (the API's, a probe's redirect, which the
// client never follows itself) that names an address off https is refused with the client's error
// for such a redirect, and nothing is asked for over plain http.
TEST_F(YaDiskService, AnAddressOffHttpsIsRefused)
{
    ScriptedHttpServer plain{
        [](const ScriptedRequest &, ScriptedConnection &c) { c.Send(HttpAnswer("200 OK", {}, "file")); }};
    const QString offHttps = QStringLiteral("http://127.0.0.1:%1/file.vcp").arg(plain.Port());
    const QString plainLink = QStringLiteral("http://127.0.0.1:%1/d/A").arg(storage.Port());
    struct Row
    {
        const char *name;
        QString link;
        QString href;        // what the API answer names
        QByteArray location; // the probe's redirect; none: the probe gets a 200
        QString refusedFrom; // the https address that names the address off https
        QString refusedTo;
    };
    // In the second row the link itself is on http, but the API that names the http address is on
    // https, so the refusal is still expected.
    const Row rows[] = {
        {"the API answer names http",
         Link(QStringLiteral("/d/A")),
         offHttps,
         {},
         TYaDiskUrlGate::PublicApiUrl(Link(QStringLiteral("/d/A"))),
         offHttps},
        {"the API answer names HTTP in capitals, for a link on http",
         plainLink,
         QStringLiteral("HTTP://127.0.0.1:%1/file.vcp").arg(plain.Port()),
         {},
         TYaDiskUrlGate::PublicApiUrl(plainLink),
         QStringLiteral("HTTP://127.0.0.1:%1/file.vcp").arg(plain.Port())},
        {"a probe is redirected to http", Link(QStringLiteral("/d/A")), Link(QStringLiteral("/get")),
         offHttps.toUtf8(), Link(QStringLiteral("/get")), offHttps},
        {"a probe is redirected to http after a try-again", Link(QStringLiteral("/d/A")),
         Link(QStringLiteral("/again")), offHttps.toUtf8(), Link(QStringLiteral("/again")), offHttps},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AnswerApi("{\"href\":\"" + row.href.toUtf8() + "\"}");
        std::atomic<int> probes{0};
        // A fresh `probes` is declared for each row, and the handler captures it by reference.
        storage.SetHandler([&](const ScriptedRequest &r, ScriptedConnection &c) {
            ++probes;
            if (row.location.isEmpty())
                c.Send(HttpAnswer("200 OK", {}, "file"));
            else if (r.target == "/again" && probes == 1)
                c.Send(HttpAnswer("302 Found", {"Location: " + offHttps.toUtf8() + "?x=1&pb=1"}, ""));
            else
                c.Send(HttpAnswer("302 Found", {"Location: " + row.location}, ""));
        });
        try {
            const QString result = gate.Handle(row.link);
            ADD_FAILURE() << "the gate answered " << result.toStdString();
        } catch (const net::EHttpClientError &e) {
            // Both the error kind and the wording are the client's own error for an https redirect
            // that leaves https.
            EXPECT_EQ(e.Kind(), net::HttpErrorKind::UnknownProtocol);
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Redirect refused: %1 sends the request on to %2, off https")
                          .arg(row.refusedFrom, row.refusedTo));
        }
        EXPECT_TRUE(plain.Requests().empty());
    }
}

// The manager holds every gate to the rule: a gate that answers a link on https with an address
// off it is refused, whatever the gate; a link on http may become either.
TEST_F(YaDiskService, TheManagerKeepsALinkOnHttpsThere)
{
    // A local gate that answers every link containing "plain.example" with one fixed http address,
    // whatever scheme the link used.
    struct PlainGate : TBaseGate
    {
        bool CanHandle(const QString &url) override { return url.contains(QLatin1String("plain.example")); }
        QString Handle(const QString &) override { return QStringLiteral("http://files.example/book.vcp"); }
    };
    TUrlGateManager manager;
    manager.RegisterGate<PlainGate>();
    // An http link may end on http, so the manager hands back the gate's answer unchanged.
    EXPECT_EQ(manager.UngateUrl(QStringLiteral("http://plain.example/s/B")),
              QStringLiteral("http://files.example/book.vcp"));
    try {
        manager.UngateUrl(QStringLiteral("https://plain.example/s/B"));
        ADD_FAILURE() << "an https link was taken off https";
    } catch (const net::EHttpClientError &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Redirect refused: https://plain.example/s/B sends the request on "
                                 "to http://files.example/book.vcp, off https"));
    }
}

TEST_F(YaDiskService, SixteenFailedProbesPassTheLastFailureOn)
{
    AnswerApi("{\"href\":\"" + Link(QStringLiteral("/broken")).toUtf8() + "\"}");
    // `Reset` breaks each connection, so every probe fails with the client's error. After
    // `kMaxProbes` attempts that error is passed on as `EHttpClientError`.
    storage.SetHandler([](const ScriptedRequest &, ScriptedConnection &c) { c.Reset(); });
    EXPECT_THROW(gate.Handle(Link(QStringLiteral("/d/A"))), net::EHttpClientError);
    EXPECT_EQ(StorageRequests("/broken"), TYaDiskUrlGate::kMaxProbes);
}

TEST_F(YaDiskService, AFailedProbeThenAnAnswerWithoutRedirectEndsTheProbing)
{
    AnswerApi("{\"href\":\"" + Link(QStringLiteral("/flaky")).toUtf8() + "\"}");
    std::atomic<int> probes{0};
    storage.SetHandler([&](const ScriptedRequest &, ScriptedConnection &c) {
        if (++probes == 1)
            c.Reset();
        else
            c.Send(HttpAnswer("200 OK", {}, "file"));
    });
    // The first probe fails and the second gets a 200, so the result is the probed href itself,
    // reached after exactly two probes.
    EXPECT_EQ(gate.Handle(Link(QStringLiteral("/d/A"))), Link(QStringLiteral("/flaky")));
    EXPECT_EQ(probes.load(), 2);

    // The next link starts afresh.
    storage.SetHandler([](const ScriptedRequest &, ScriptedConnection &c) {
        // A relative Location is resolved against the probed address, which gives
        // `Link("/final.vcp")` on the storage server.
        c.Send(HttpAnswer("302 Found", {"Location: /final.vcp"}, ""));
    });
    EXPECT_EQ(gate.Handle(Link(QStringLiteral("/d/B"))), Link(QStringLiteral("/final.vcp")));
    EXPECT_EQ(StorageRequests("/final.vcp"), 0) << "a probe never follows the redirect";
}

TEST_F(YaDiskService, ManagerAsksTheGatesInOrderAndLeavesOtherLinksAlone)
{
    // The Yandex gate is asked first, yet it does not take the Dropbox link, and an unrelated link
    // passes through unchanged. Neither server receives a request, so neither result needed the
    // network.
    TUrlGateManager manager;
    manager.RegisterGate<TYaDiskUrlGate>();
    manager.RegisterGate<TDropboxUrlGate>();
    EXPECT_EQ(manager.UngateUrl(QStringLiteral("https://files.example/book.vcp")),
              QStringLiteral("https://files.example/book.vcp"));
    EXPECT_EQ(manager.UngateUrl(QStringLiteral("https://www.dropbox.com/s/B.vcp")),
              QStringLiteral("https://dl.dropboxusercontent.com/s/B.vcp"));
    EXPECT_TRUE(api.Requests().empty());
    EXPECT_TRUE(storage.Requests().empty());
}
