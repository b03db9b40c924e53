/*
 * Tests drive THttpClient::Perform with an HttpRequest and HttpCallbacks, then check the returned
 * HttpResult, the heads and bodies the callbacks saw, the requests a scripted server recorded, or
 * the EHttpClientError / EHttpProtocolError thrown. Fetch gathers head, body and followed
 * redirects through the callbacks; Get builds a request with an optional range; Caught turns an
 * expected exception into a value to inspect. RealServers starts nginx, tinyproxy and a SOCKS 5
 * server on first use and shares them across its tests until the suite tears down. The cases cover
 * ranges, proxies, redirect rules, TLS trust, body framing, time-outs, cancelling and breaking
 * off.
 */
#include "net/HttpClient.h"
#include "net/vcNetProxyUnit.h"

#include "tests/net/support/LocalServers.h"
#include "tests/net/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace nettest;
using net::EHttpClientError;
using net::EHttpProtocolError;
using net::HttpCallbacks;
using net::HttpErrorKind;
using net::HttpProxyRoute;
using net::HttpRequest;
using net::THttpClient;

// 1048576 bytes, the size of big.bin that nginx serves and the length every range test slices
// from.
constexpr int64_t kFileSize = 1 << 20;

// Everything one Fetch observed. headerCalls lets a test check that onHeaders fired once, and
// redirects lists each Location as it was followed.
struct Fetched
{
    net::HttpResult result;
    net::HttpResponseHead head;
    QByteArray body;
    int headerCalls = 0;
    QStringList redirects;
};

// Wires every callback into a Fetched and fills the user agent when the request has none.
// Exceptions from Perform pass straight out to the caller.
Fetched Fetch(HttpRequest request, const std::function<bool()> &progress = {})
{
    Fetched f;
    HttpCallbacks callbacks;
    callbacks.onHeaders = [&f](const net::HttpResponseHead &head) {
        f.head = head;
        ++f.headerCalls;
        return true;
    };
    // Always returns true, so the body is read to its end and never broken off.
    callbacks.onBody = [&f](const char *data, size_t size) {
        f.body.append(data, static_cast<qsizetype>(size));
        return true;
    };
    callbacks.onRedirect = [&f](const QString &location) { f.redirects << location; };
    callbacks.onProgress = progress;
    if (request.userAgent.isEmpty())
        request.userAgent = GetUserAgent();
    // A fresh client for each call, so no state carries over between fetches.
    THttpClient client;
    f.result = client.Perform(request, callbacks);
    return f;
}

// The default -1 sends no Range header. As the tests show, 0 sends "bytes=0-" and 10 sends
// "bytes=10-".
HttpRequest Get(const QString &url, int64_t rangeFrom = -1)
{
    HttpRequest r;
    r.url = url;
    r.rangeFrom = rangeFrom;
    return r;
}

// Returns the first exception of type E that f throws. Exceptions of other types propagate. If f
// returns normally, a runtime_error is thrown instead, which fails the test or is caught where a
// test expects it.
template <typename E> E Caught(const std::function<void()> &f)
{
    try {
        f();
    } catch (const E &e) {
        return e;
    }
    throw std::runtime_error("the expected exception was not raised");
}

// Real servers shared by the tests of one process, started on first use.
class RealServers : public testing::Test
{
protected:
    // Stops the servers, then deletes the served folder. nginx is reset before the removal so it
    // no longer serves from that folder.
    static void TearDownTestSuite()
    {
        s_socks.reset();
        s_tinyproxy.reset();
        s_nginx.reset();
        if (!s_root.isEmpty())
            QDir(s_root).removeRecursively();
        s_root.clear();
    }

    // On first use, writes the 1048576-byte pattern to big.bin in a new temp folder, then starts
    // nginx on that root. A failed open throws before any server starts.
    static NginxServer &Nginx()
    {
        if (!s_nginx) {
            s_root = MakeTempFolder(QStringLiteral("velcrest-www"));
            QFile f(s_root + QStringLiteral("/big.bin"));
            if (!f.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot write the served file");
            f.write(PatternBytes(kFileSize));
            f.close();
            s_nginx = std::make_unique<NginxServer>(s_root);
        }
        return *s_nginx;
    }
    static TinyproxyServer &Tinyproxy()
    {
        // The credentials match those the proxy test sends. The wrong-password case relies on
        // them.
        if (!s_tinyproxy)
            s_tinyproxy =
                std::make_unique<TinyproxyServer>(QStringLiteral("pxuser"), QStringLiteral("pxpass"));
        return *s_tinyproxy;
    }
    static Socks5Server &Socks()
    {
        if (!s_socks)
            s_socks = std::make_unique<Socks5Server>(QStringLiteral("sxuser"), QStringLiteral("sxpass"));
        return *s_socks;
    }

    // Static inline members, so one set of servers is shared by all RealServers tests in the
    // process.
    static inline QString s_root;
    static inline std::unique_ptr<NginxServer> s_nginx;
    static inline std::unique_ptr<TinyproxyServer> s_tinyproxy;
    static inline std::unique_ptr<Socks5Server> s_socks;
};

TEST_F(RealServers, FetchesWholeFilesAndRangesDirectly)
{
    const QByteArray content = PatternBytes(kFileSize);
    const Fetched whole = Fetch(Get(Nginx().Url(QStringLiteral("/big.bin"))));
    EXPECT_EQ(whole.result.statusCode, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_EQ(whole.head.Header(QStringLiteral("content-length")), QString::number(kFileSize));
    EXPECT_EQ(whole.headerCalls, 1);

    // A range from 1000 gives 206 with Content-Range "bytes 1000-1048575/1048576" and exactly the
    // tail of the pattern.
    const Fetched tail = Fetch(Get(Nginx().Url(QStringLiteral("/big.bin")), 1000));
    EXPECT_EQ(tail.result.statusCode, 206);
    EXPECT_EQ(tail.result.statusLine, QStringLiteral("HTTP/1.1 206 Partial Content"));
    EXPECT_EQ(tail.head.Header(QStringLiteral("Content-Range")),
              QStringLiteral("bytes 1000-%1/%2").arg(kFileSize - 1).arg(kFileSize));
    EXPECT_EQ(tail.body, content.mid(1000));

    // A 404 throws instead of returning. The exception carries the code, the raw status line and
    // the page the server sent.
    const auto missing =
        Caught<EHttpProtocolError>([&] { Fetch(Get(Nginx().Url(QStringLiteral("/none")))); });
    EXPECT_EQ(missing.ErrorCode(), 404);
    EXPECT_EQ(missing.Message(), QStringLiteral("HTTP/1.1 404 Not Found"));
    EXPECT_TRUE(missing.ErrorContent().contains("404"));
}

TEST_F(RealServers, FetchesThroughAnHttpProxyWithBasicAuthentication)
{
    // The range goes through tinyproxy with Basic authentication and comes back as 206 with the
    // tail from 4096.
    HttpRequest request = Get(Nginx().Url(QStringLiteral("/big.bin")), 4096);
    request.proxy = {HttpProxyRoute::Type::Http, QStringLiteral("127.0.0.1"), Tinyproxy().Port(), true,
                     QStringLiteral("pxuser"),   QStringLiteral("pxpass")};
    const Fetched f = Fetch(request);
    EXPECT_EQ(f.result.statusCode, 206);
    EXPECT_EQ(f.body, PatternBytes(kFileSize).mid(4096));

    // A wrong password may be refused by the proxy (407) or passed on as 401, so either code is
    // accepted.
    request.proxy.password = QStringLiteral("wrong");
    const auto refused = Caught<EHttpProtocolError>([&] { Fetch(request); });
    EXPECT_TRUE(refused.ErrorCode() == 407 || refused.ErrorCode() == 401) << refused.ErrorCode();
    // Sending no proxy credentials at all is also refused with a protocol error.
    request.proxy.useAuth = false;
    EXPECT_THROW(Fetch(request), EHttpProtocolError);
}

TEST_F(RealServers, FetchesThroughSocks5WithUserAndPassword)
{
    // The address names the host, which the SOCKS server resolves.
    HttpRequest request = Get(QStringLiteral("http://localhost:%1/big.bin").arg(Nginx().Port()), 77);
    request.proxy = {HttpProxyRoute::Type::Socks5, QStringLiteral("127.0.0.1"), Socks().Port(), true,
                     QStringLiteral("sxuser"),     QStringLiteral("sxpass")};
    const Fetched f = Fetch(request);
    EXPECT_EQ(f.result.statusCode, 206);
    EXPECT_EQ(f.body, PatternBytes(kFileSize).mid(77));

    // A refused SOCKS login surfaces as a client error of kind Transient, not as an HTTP status.
    request.proxy.password = QStringLiteral("wrong");
    const auto refused = Caught<EHttpClientError>([&] { Fetch(request); });
    EXPECT_EQ(refused.Kind(), HttpErrorKind::Transient);
}

TEST_F(RealServers, FetchesThroughSocks4)
{
    // A SOCKS 4 server is started just for this test. The route carries no authentication and
    // empty credentials.
    Socks4Server socks;
    HttpRequest request = Get(Nginx().Url(QStringLiteral("/big.bin")), 12345);
    request.proxy = {HttpProxyRoute::Type::Socks4, QStringLiteral("127.0.0.1"), socks.Port(), false, {}, {}};
    const Fetched f = Fetch(request);
    EXPECT_EQ(f.result.statusCode, 206);
    EXPECT_EQ(f.body, PatternBytes(kFileSize).mid(12345));
}

TEST(HttpClient, SendsRangeUserAgentAndPostBody)
{
    ScriptedHttpServer server([](const ScriptedRequest &r, ScriptedConnection &c) {
        c.Send(HttpAnswer("200 OK", {"Content-Type: text/plain"}, "done"));
    });
    // rangeFrom 0 still sends a Range header, "bytes=0-", on a POST.
    HttpRequest request = Get(server.Url(QStringLiteral("/form")), 0);
    request.post = true;
    request.postData = "a=1&b=%D0%90";
    request.headers = {"X-Extra: 1"};
    const Fetched f = Fetch(request);
    EXPECT_EQ(f.body, "done");
    ASSERT_EQ(server.Requests().size(), 1u);
    const ScriptedRequest r = server.Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/form");
    EXPECT_EQ(r.version, "HTTP/1.1");
    // The remaining checks fix the client's request head: the Range from 0, the default agent, the
    // form content type, the extra header, no Expect header, and identity as the only accepted
    // encoding.
    EXPECT_EQ(r.Header("Range"), "bytes=0-");
    EXPECT_EQ(r.Header("User-Agent"), "Mozilla/3.0 (compatible; Velcrest)");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.Header("X-Extra"), "1");
    EXPECT_FALSE(r.HasHeader("Expect"));
    EXPECT_EQ(r.Header("Accept-Encoding"), "identity");
    // The form body arrives byte for byte; its percent escapes are not decoded or re-escaped.
    EXPECT_EQ(r.body, "a=1&b=%D0%90");

    // On the same server, http10 switches the version and clearing post sends a GET.
    request.http10 = true;
    request.post = false;
    Fetch(request);
    EXPECT_EQ(server.Requests().back().version, "HTTP/1.0");
    EXPECT_EQ(server.Requests().back().method, "GET");
}

TEST(HttpClient, FollowsRedirectsAndTurnsPostIntoGet)
{
    ScriptedHttpServer server([](const ScriptedRequest &r, ScriptedConnection &c) {
        if (r.target == "/a")
            c.Send(HttpAnswer("302 Found", {"Location: /b"}, "moved"));
        else if (r.target == "/b")
            c.Send(HttpAnswer("301 Moved Permanently",
                              {"Location: //127.0.0.1:" + r.Header("Host").split(':').value(1) + "/c"}, ""));
        else
            c.Send(HttpAnswer("200 OK", {}, "target " + r.method));
    });
    // A POST to /a with a range from 10 passes through a 302 and a 301. The final request is a GET
    // and still carries "bytes=10-".
    HttpRequest request = Get(server.Url(QStringLiteral("/a")), 10);
    request.post = true;
    request.postData = "x=1";
    const Fetched f = Fetch(request);
    EXPECT_EQ(f.body, "target GET");
    EXPECT_EQ(f.headerCalls, 1); // only the final answer
    EXPECT_EQ(f.redirects, (QStringList{server.Url(QStringLiteral("/b")), server.Url(QStringLiteral("/c"))}));
    // effectiveUrl names the last address asked, the /c target.
    EXPECT_EQ(f.result.effectiveUrl, server.Url(QStringLiteral("/c")));
    ASSERT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(server.Requests()[2].Header("Range"), "bytes=10-"); // the range goes along
}

TEST(HttpClient, RedirectsAreReportedAtTheAddressFollowed)
{
    // A Location with blanks is escaped as it is followed; of two, the first counts; a CR inside a
    // line ends the Location there and is a blank in the line; a CR before the value leads it as a
    // blank does, and a Location with no value gives way to the next; a status line among the
    // headers is a header line and begins no new answer.
    ScriptedHttpServer server([](const ScriptedRequest &r, ScriptedConnection &c) {
        if (r.target == "/a")
            c.Send(HttpAnswer("302 Found", {"Location: my file.vcp", "Location: /other"}, ""));
        else if (r.target == "/b")
            c.Send(HttpAnswer("302 Found", {"Location: /c\rx"}, ""));
        else if (r.target == "/d")
            c.Send(HttpAnswer("302 Found", {"Location:\r/e", "Location: /other"}, ""));
        else if (r.target == "/f")
            c.Send(HttpAnswer("302 Found", {"Location: \t", "Location: /g"}, ""));
        else if (r.target == "/h")
            c.Send(
                HttpAnswer("302 Found", {"Location: /i", "HTTP/1.1 302 Found: x", "Location: /other"}, ""));
        else
            c.Send(HttpAnswer("200 OK", {"X-Note: a\rb"}, "at " + r.target));
    });
    // The first Location wins and its blank is sent as %20, so the server sees /my%20file.vcp.
    const Fetched spaced = Fetch(Get(server.Url(QStringLiteral("/a"))));
    EXPECT_EQ(spaced.body, "at /my%20file.vcp");
    EXPECT_EQ(spaced.redirects, QStringList{server.Url(QStringLiteral("/my%20file.vcp"))});
    // A CR inside a plain header value reads as a blank, giving "a b".
    EXPECT_EQ(spaced.head.Header(QStringLiteral("X-Note")), QStringLiteral("a b"));

    // A CR in the middle of a Location ends the address there, so /c\rx leads to /c.
    const Fetched cut = Fetch(Get(server.Url(QStringLiteral("/b"))));
    EXPECT_EQ(cut.body, "at /c");
    EXPECT_EQ(cut.redirects, QStringList{server.Url(QStringLiteral("/c"))});

    // /d puts a CR before the value, /f has a Location of blanks only, and /h has a status-like
    // line among its headers. Each is followed to the expected target.
    for (const auto &[from, to] : {std::pair{"/d", "/e"}, std::pair{"/f", "/g"}, std::pair{"/h", "/i"}}) {
        const Fetched led = Fetch(Get(server.Url(QString::fromLatin1(from))));
        EXPECT_EQ(led.body, QByteArray("at ") + to) << from;
        EXPECT_EQ(led.redirects, QStringList{server.Url(QString::fromLatin1(to))}) << from;
    }
}

TEST(HttpClient, RedirectLimitsAndSchemes)
{
    ScriptedHttpServer server([](const ScriptedRequest &r, ScriptedConnection &c) {
        if (r.target == "/loop")
            c.Send(HttpAnswer("302 Found", {"Location: /loop"}, ""));
        else if (r.target == "/ftp")
            c.Send(HttpAnswer("302 Found", {"Location: ftp://127.0.0.1/x"}, ""));
        else if (r.target == "/file")
            c.Send(HttpAnswer("302 Found", {"Location: file:///etc/passwd"}, ""));
    });
    // A self-redirect is followed 15 times. The 16th 302 then ends the request as a protocol error
    // carrying that code.
    const auto loop = Caught<EHttpProtocolError>([&] { Fetch(Get(server.Url(QStringLiteral("/loop")))); });
    EXPECT_EQ(loop.Kind(), HttpErrorKind::Protocol);
    EXPECT_EQ(loop.ErrorCode(), 302);
    EXPECT_EQ(server.Requests().size(), 16u); // the first request and 15 redirects

    // A target libcurl refuses to ask for is never reported as followed.
    for (const char *path : {"/ftp", "/file"}) {
        QStringList redirects;
        HttpCallbacks callbacks;
        callbacks.onRedirect = [&redirects](const QString &location) { redirects << location; };
        THttpClient client;
        // ftp and file targets fail as UnknownProtocol, and onRedirect is never called for them.
        const auto e = Caught<EHttpClientError>(
            [&] { client.Perform(Get(server.Url(QString::fromLatin1(path))), callbacks); });
        EXPECT_EQ(e.Kind(), HttpErrorKind::UnknownProtocol) << path;
        EXPECT_TRUE(redirects.isEmpty()) << path << ": " << redirects.join(QLatin1Char(' ')).toStdString();
    }
    // One that it followed and then could not reach is.
    const QString closed = QStringLiteral("http://127.0.0.1:%1/x").arg(FreeLoopbackPort());
    // The redirect points at a loopback port with nothing listening. It is reported as followed,
    // and then the connection failure is Transient.
    server.SetHandler([&closed](const ScriptedRequest &, ScriptedConnection &c) {
        c.Send(HttpAnswer("302 Found", {"Location: " + closed.toUtf8()}, ""));
    });
    QStringList redirects;
    HttpCallbacks callbacks;
    callbacks.onRedirect = [&redirects](const QString &location) { redirects << location; };
    THttpClient client;
    EXPECT_EQ(Caught<EHttpClientError>([&] { client.Perform(Get(server.Url()), callbacks); }).Kind(),
              HttpErrorKind::Transient);
    EXPECT_EQ(redirects, QStringList{closed});
    // A file URL given directly is refused the same way as one reached by redirect.
    const auto scheme = Caught<EHttpClientError>([&] { Fetch(Get(QStringLiteral("file:///etc/passwd"))); });
    EXPECT_EQ(scheme.Kind(), HttpErrorKind::UnknownProtocol);
}

// What starts on https never goes on over plain http: a redirect off https ends the request before
// its target is asked; redirects that stay on https, or that leave plain http, are followed.
TEST(HttpClient, ARedirectNeverLeavesHttps)
{
    // This handler is replaced once the secure server's port is known, since some plain answers
    // must redirect to it.
    ScriptedHttpServer plain([](const ScriptedRequest &r, ScriptedConnection &c) {
        c.Send(HttpAnswer("200 OK", {}, "plain " + r.target));
    });
    TestCertificate cert;
    // The certificate written as a PEM file is given to each request as caFile, so the secure
    // server is trusted.
    const QString pem = cert.WritePem(QDir::tempPath() + QStringLiteral("/ca.pem"));
    const QByteArray plainBase = "127.0.0.1:" + QByteArray::number(plain.Port());
    ScriptedHttpServer secure(
        [&](const ScriptedRequest &r, ScriptedConnection &c) {
            if (r.target == "/down")
                c.Send(HttpAnswer("302 Found", {"Location: http://" + plainBase + "/x"}, ""));
            else if (r.target == "/DOWN")
                c.Send(HttpAnswer("301 Moved Permanently", {"Location: HTTP://" + plainBase + "/x"}, ""));
            else if (r.target == "/stay")
                c.Send(HttpAnswer("307 Temporary Redirect", {"Location: /ok"}, ""));
            else
                c.Send(HttpAnswer("200 OK", {}, "secure " + r.target));
        },
        &cert);
    const QByteArray secureBase = "127.0.0.1:" + QByteArray::number(secure.Port());
    // The secure port exists only now, so the plain server's redirects to https are installed
    // here.
    plain.SetHandler([&](const ScriptedRequest &r, ScriptedConnection &c) {
        if (r.target == "/up-then-down")
            c.Send(HttpAnswer("302 Found", {"Location: https://" + secureBase + "/down"}, ""));
        else if (r.target == "/up")
            c.Send(HttpAnswer("302 Found", {"Location: https://" + secureBase + "/ok"}, ""));
        else
            c.Send(HttpAnswer("200 OK", {}, "plain " + r.target));
    });

    // A null body marks a case that must be refused. A non-null body is the answer expected after
    // following.
    struct Case
    {
        const char *what;
        QString url;
        QByteArray body;       // when followed
        QStringList redirects; // reported as followed
    };
    // The refused message is checked against this address. Every refusal in the table leaves https
    // from /down or /DOWN.
    const QString down = secure.Url(QStringLiteral("/down"));
    const Case cases[] = {
        {"https to http", down, {}, {}},
        {"https to HTTP in capitals", secure.Url(QStringLiteral("/DOWN")), {}, {}},
        {"http to https, then to http", plain.Url(QStringLiteral("/up-then-down")), {}, {down}},
        {"https to https",
         secure.Url(QStringLiteral("/stay")),
         "secure /ok",
         {secure.Url(QStringLiteral("/ok"))}},
        {"http to https",
         plain.Url(QStringLiteral("/up")),
         "secure /ok",
         {secure.Url(QStringLiteral("/ok"))}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Counts the plain server's requests so far, so only those made by this case are scanned
        // afterwards.
        const size_t plainAsked = plain.Requests().size();
        HttpRequest request = Get(c.url);
        request.caFile = pem;
        // Sent as a POST so the refusal is shown to hold for POSTs too.
        request.post = true; // the player server's requests are POSTs
        request.postData = "bookid=1";
        // The followed cases use literal bodies, which are non-null. The refused ones use {},
        // which gives a null QByteArray.
        if (!c.body.isNull()) {
            const Fetched f = Fetch(request);
            EXPECT_EQ(f.body, c.body);
            EXPECT_EQ(f.redirects, c.redirects);
            continue;
        }
        QStringList redirects;
        QByteArray body;
        HttpCallbacks callbacks;
        callbacks.onRedirect = [&redirects](const QString &location) { redirects << location; };
        callbacks.onBody = [&body](const char *data, size_t size) {
            body.append(data, qsizetype(size));
            return true;
        };
        THttpClient client;
        const auto e = Caught<EHttpClientError>([&] { client.Perform(request, callbacks); });
        EXPECT_EQ(e.Kind(), HttpErrorKind::UnknownProtocol);
        // Dropping the last 4 characters of /down leaves the server base. That prefix also matches
        // the /DOWN case.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Redirect refused: ") + down.left(down.size() - 4)))
            << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("/x, off https"))) << e.Message().toStdString();
        EXPECT_TRUE(body.isEmpty());
        EXPECT_EQ(redirects, c.redirects);
        // The plain server is never asked for the target (the first hop of the chain case aside).
        for (size_t i = plainAsked; i < plain.Requests().size(); ++i)
            EXPECT_NE(plain.Requests()[i].target, "/x");
    }
}

TEST(HttpClient, ErrorPagesGoToTheErrorNotTheBody)
{
    // The page is sent with a byte meant for the declared charset. The test checks that it reaches
    // ErrorContent unchanged.
    ScriptedHttpServer server([](const ScriptedRequest &, ScriptedConnection &c) {
        c.Send(HttpAnswer("503 Service Unavailable", {"Content-Type: text/html; charset=windows-1251"},
                          "\xC0 busy"));
    });
    Fetched f;
    HttpCallbacks callbacks;
    int status = 0;
    // onHeaders still sees the 503. onBody must get nothing, because an error page goes only into
    // the exception.
    callbacks.onHeaders = [&](const net::HttpResponseHead &head) {
        status = head.statusCode;
        return true;
    };
    callbacks.onBody = [&](const char *d, size_t n) {
        f.body.append(d, static_cast<qsizetype>(n));
        return true;
    };
    THttpClient client;
    const auto e = Caught<EHttpProtocolError>([&] { client.Perform(Get(server.Url()), callbacks); });
    EXPECT_EQ(status, 503);
    EXPECT_EQ(e.ErrorCode(), 503);
    EXPECT_EQ(e.Message(), QStringLiteral("HTTP/1.1 503 Service Unavailable"));
    EXPECT_EQ(e.ErrorContent(), "\xC0 busy");
    EXPECT_EQ(e.Head().Header(QStringLiteral("Content-Type")),
              QStringLiteral("text/html; charset=windows-1251"));
    EXPECT_TRUE(f.body.isEmpty());
}

TEST(HttpClient, AnErrorPageThatNeverEndsStopsAtTheCapAndTheHookStopsAnyStatus)
{
    std::atomic<int64_t> sent{0};
    ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &c) {
        const QByteArray status = r.target == "/gone" ? "404 Not Found" : "500 Internal Server Error";
        // Each connection streams a never-ending page. sent adds up the bytes that SendEndless
        // reports sending.
        sent += SendEndless(c, status, {"Content-Type: text/html"});
    });
    THttpClient client;
    // Read up to the cap, then the request ends with the status and the page kept so far.
    const auto e = Caught<EHttpProtocolError>([&] { client.Perform(Get(server.Url()), {}); });
    EXPECT_EQ(e.ErrorCode(), 500);
    EXPECT_EQ(e.ErrorContent().size(), 1024 * 1024);
    EXPECT_EQ(e.ErrorContent().left(4), "xxxx");

    // A stop from the headers hook ends an error answer at its headers, without an error.
    int seen = 0;
    HttpCallbacks stop;
    // Returning false at the headers breaks off the 404 answer. Perform returns with brokenOff set
    // instead of throwing.
    stop.onHeaders = [&](const net::HttpResponseHead &head) {
        seen = head.statusCode;
        return false;
    };
    THttpClient probe;
    const net::HttpResult result = probe.Perform(Get(server.Url(QStringLiteral("/gone"))), stop);
    EXPECT_EQ(seen, 404);
    EXPECT_EQ(result.statusCode, 404);
    EXPECT_TRUE(result.brokenOff);
}

TEST(HttpClient, TrustsOnlyVerifiedCertificates)
{
    TestCertificate cert;
    ScriptedHttpServer server(
        [](const ScriptedRequest &, ScriptedConnection &c) { c.Send(HttpAnswer("200 OK", {}, "secret")); },
        &cert);
    // Without a caFile the self-made certificate is not trusted, and the request fails as
    // TlsVerification.
    const auto refused = Caught<EHttpClientError>([&] { Fetch(Get(server.Url())); });
    EXPECT_EQ(refused.Kind(), HttpErrorKind::TlsVerification);

    const QString pem = cert.WritePem(QDir::tempPath() + QStringLiteral("/ca.pem"));
    HttpRequest trusted = Get(server.Url());
    trusted.caFile = pem;
    EXPECT_EQ(Fetch(trusted).body, "secret");
    // Asking for TLS 1 or later still works against this server with the same trust.
    trusted.tls = net::TlsChoice::Tls1OrLater;
    EXPECT_EQ(Fetch(trusted).body, "secret");

    // A trusted certificate for another name is refused too.
    TestCertificate otherName("DNS:files.test");
    // The issuing certificate is trusted through caFile, but it names another host, so
    // verification still fails.
    ScriptedHttpServer otherServer(
        [](const ScriptedRequest &, ScriptedConnection &c) { c.Send(HttpAnswer("200 OK", {}, "secret")); },
        &otherName);
    HttpRequest wrongName = Get(otherServer.Url());
    wrongName.caFile = otherName.WritePem(QDir::tempPath() + QStringLiteral("/other.pem"));
    EXPECT_EQ(Caught<EHttpClientError>([&] { Fetch(wrongName); }).Kind(), HttpErrorKind::TlsVerification);
}

// A body that states no length ends where its connection does: over https that end is the server's
// own only with TLS's closure alert. Cut by a bare TCP close, it is a failure, not a shorter file.
TEST(HttpClient, ABodyEndedByABareCloseIsWholeOnlyWhenItsEndIsStated)
{
    // 1782 bytes of content; the cut cases keep only the first 1000.
    const QByteArray content = PatternBytes(1782, 8);
    TestCertificate cert;
    const QString pem = cert.WritePem(QDir::tempPath() + QStringLiteral("/ca.pem"));
    struct Case
    {
        const char *name;
        bool tls;
        ContentFaults faults;
        // true expects the body read whole, or its first cutAfter bytes. false expects a Transient
        // failure.
        bool whole; // read whole, else a transient failure
    };
    // cutBare has no length, is cut at 1000 and closed bare. cutClosed is the same cut but ends
    // with close_notify. lengthBare and chunkedBare frame their length yet close bare. bare has no
    // length, the whole body and a bare close.
    ContentFaults cutBare, cutClosed, lengthBare, chunkedBare, bare;
    cutBare.noLength = cutClosed.noLength = bare.noLength = true;
    cutBare.cutAfter = cutClosed.cutAfter = 1000;
    cutBare.bareClose = lengthBare.bareClose = chunkedBare.bareClose = bare.bareClose = true;
    chunkedBare.chunked = true;
    const Case cases[] = {
        {"no length, cut by a bare close", true, cutBare, false},
        {"no length, whole, closed bare", true, bare, false},
        {"no length, closed with close_notify", true, cutClosed, true},
        {"a length, closed bare", true, lengthBare, true},
        {"chunked, closed bare", true, chunkedBare, true},
        {"no length over plain http", false, cutBare, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const ScriptedRequest &r,
                                      ScriptedConnection &conn) { ServeContent(content, r, conn, c.faults); },
                                  c.tls ? &cert : nullptr);
        HttpRequest request = Get(server.Url());
        request.caFile = pem;
        // Over TLS, an unframed body ended by a bare close fails with libcurl code 18 even when
        // every byte was sent.
        if (!c.whole) {
            const auto e = Caught<EHttpClientError>([&] { Fetch(request); });
            EXPECT_EQ(e.Kind(), HttpErrorKind::Transient);
            EXPECT_EQ(e.CurlCode(), 18) << e.Message().toStdString(); // a partial file
            continue;
        }
        const Fetched f = Fetch(request);
        // A negative cutAfter means the body was not cut. Over plain http, cutBare is taken as a
        // whole 1000-byte body.
        EXPECT_EQ(f.body, c.faults.cutAfter >= 0 ? content.left(c.faults.cutAfter) : content);
    }
}

TEST(HttpClient, DirectRequestsIgnoreProxiesFromTheEnvironment)
{
    ScriptedHttpServer server(
        [](const ScriptedRequest &, ScriptedConnection &c) { c.Send(HttpAnswer("200 OK", {}, "direct")); });
    // Every proxy variable points at port 1. A request that used them would fail instead of
    // reaching the server.
    for (const char *name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        setenv(name, "http://127.0.0.1:1", 1);
    const Fetched f = Fetch(Get(server.Url()));
    for (const char *name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(name);
    EXPECT_EQ(f.body, "direct");
    // An origin-form target "/" shows the request went to the server itself, not through a proxy.
    EXPECT_EQ(server.Requests().at(0).target, "/");
}

TEST(HttpClient, ActsThroughAScriptedProxyWithBasicAuthentication)
{
    ScriptedHttpServer proxy([](const ScriptedRequest &, ScriptedConnection &c) {
        c.Send(HttpAnswer("200 OK", {}, "via proxy"));
    });
    HttpRequest request = Get(QStringLiteral("http://files.test/a?b=1"), 5);
    request.proxy = {HttpProxyRoute::Type::Http, QStringLiteral("127.0.0.1"), proxy.Port(), true,
                     QStringLiteral("u:ser"),    QStringLiteral("p@ss")};
    EXPECT_EQ(Fetch(request).body, "via proxy");
    const ScriptedRequest r = proxy.Requests().at(0);
    // A proxy receives the absolute URL as its target.
    EXPECT_EQ(r.target, "http://files.test/a?b=1");
    EXPECT_EQ(r.Header("Proxy-Authorization"), "Basic " + QByteArray("u:ser:p@ss").toBase64());

    // no_proxy in the environment does not send a request around the chosen proxy
    ScriptedHttpServer origin(
        [](const ScriptedRequest &, ScriptedConnection &c) { c.Send(HttpAnswer("200 OK", {}, "around")); });
    HttpRequest local = request;
    local.url = origin.Url(QStringLiteral("/x"));
    // A "*" no_proxy must not send the request around the chosen proxy, so the origin server stays
    // unasked.
    for (const char *name : {"no_proxy", "NO_PROXY"})
        setenv(name, "*", 1);
    const QByteArray body = Fetch(local).body;
    for (const char *name : {"no_proxy", "NO_PROXY"})
        unsetenv(name);
    EXPECT_EQ(body, "via proxy");
    EXPECT_TRUE(origin.Requests().empty());
    EXPECT_EQ(proxy.Requests().back().target, origin.Url(QStringLiteral("/x")).toUtf8());

    // A SOCKS 5 route with an empty host fails to resolve before any connection.
    request.proxy.type = HttpProxyRoute::Type::Socks5;
    request.proxy.host.clear();
    EXPECT_EQ(Caught<EHttpClientError>([&] { Fetch(request); }).Kind(), HttpErrorKind::Resolve);
}

TEST(HttpClient, BreakingOffIsNotAnError)
{
    const QByteArray content = PatternBytes(300000);
    ScriptedHttpServer server(
        [&content](const ScriptedRequest &r, ScriptedConnection &c) { ServeContent(content, r, c); });
    HttpCallbacks callbacks;
    int64_t received = 0;
    callbacks.onBody = [&](const char *, size_t n) {
        received += static_cast<int64_t>(n);
        // Returns false once 50000 bytes have arrived. That breaks off the 300000-byte body
        // without an error and without marking it cancelled.
        return received < 50000;
    };
    THttpClient client;
    const net::HttpResult result = client.Perform(Get(server.Url(), 0), callbacks);
    EXPECT_TRUE(result.brokenOff);
    EXPECT_FALSE(result.cancelled);
    EXPECT_LT(received, 300000);

    // from the headers hook: nothing of the body arrives
    callbacks.onHeaders = [](const net::HttpResponseHead &) { return false; };
    // With onHeaders refusing, onBody is never called and received stays 0.
    received = 0;
    THttpClient second;
    EXPECT_TRUE(second.Perform(Get(server.Url(), 0), callbacks).brokenOff);
    EXPECT_EQ(received, 0);
}

TEST(HttpClient, CallbackExceptionsComeBackFromPerform)
{
    ScriptedHttpServer server(
        [](const ScriptedRequest &r, ScriptedConnection &c) { ServeContent("abcdef", r, c); });
    HttpCallbacks callbacks;
    // An exception thrown in onBody comes out of Perform with its own type and message.
    callbacks.onBody = [](const char *, size_t) -> bool { throw EWriteError(); };
    THttpClient client;
    const auto e = Caught<EWriteError>([&] { client.Perform(Get(server.Url()), callbacks); });
    EXPECT_EQ(e.Message(), QStringLiteral("Stream write error"));

    callbacks.onBody = {};
    // The same holds for an exception thrown in onHeaders.
    callbacks.onHeaders = [](const net::HttpResponseHead &) -> bool {
        throw std::runtime_error("in headers");
    };
    THttpClient second;
    EXPECT_THROW(second.Perform(Get(server.Url()), callbacks), std::runtime_error);
}

TEST(HttpClient, CancelsAStalledTransferFromAnotherThread)
{
    // Sends 5 bytes of a stated 1000, then holds the connection, so the transfer stalls.
    ScriptedHttpServer server([](const ScriptedRequest &, ScriptedConnection &c) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst");
        c.WaitForRelease();
    });
    THttpClient client;
    std::thread canceller([&client] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Cancel is called from another thread after 200 ms. It must end the stalled Perform well
        // within 3 seconds, with both brokenOff and cancelled set.
        client.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const net::HttpResult result = client.Perform(Get(server.Url()), {});
    canceller.join();
    // Released only after Perform returns, so the stall lasts the whole transfer.
    server.Release();
    EXPECT_TRUE(result.brokenOff);
    EXPECT_TRUE(result.cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// A loopback port whose connections the kernel completes and that then never says a word.
class SilentPort
{
public:
    // Binds loopback port 0 (sin_port is zeroed), so the kernel picks a free port, then reads it
    // back with getsockname. The socket listens but never accepts, so the kernel completes
    // connections and nothing is ever sent. Any failed step throws.
    SilentPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            throw std::runtime_error("no silent port");
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(m_fd); }
    // Copying is deleted so only one object owns, and closes, the socket.
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(HttpClient, TheConnectionPhaseEndsAtTheReadTimeOut)
{
    SilentPort silent;
    const QString silentHttps = QStringLiteral("https://127.0.0.1:%1/").arg(silent.Port());
    struct Case
    {
        const char *name;
        QString url;
        HttpProxyRoute::Type proxy;
    };
    // Each case stalls in a different connection phase: a TLS handshake with the silent port, a
    // SOCKS 5 handshake with it as proxy, and an HTTP proxy tunnel opened for an https URL. The
    // port 1 targets are never reached.
    const Case cases[] = {
        {"TLS handshake", silentHttps, HttpProxyRoute::Type::Direct},
        {"SOCKS 5 handshake", QStringLiteral("http://127.0.0.1:1/"), HttpProxyRoute::Type::Socks5},
        {"HTTP proxy tunnel", QStringLiteral("https://127.0.0.1:1/"), HttpProxyRoute::Type::Http},
    };
    for (const Case &c : cases) {
        HttpRequest request = Get(c.url);
        // A one-second read time-out must also bound these phases, ending them as ConnectTimeout
        // within 5 seconds.
        request.lowSpeedTimeSeconds = 1;
        if (c.proxy != HttpProxyRoute::Type::Direct) {
            request.proxy.type = c.proxy;
            request.proxy.host = QStringLiteral("127.0.0.1");
            request.proxy.port = silent.Port();
        }
        THttpClient client;
        const auto start = std::chrono::steady_clock::now();
        // Runs on another thread so the test can cancel a request that does not end by itself.
        auto outcome = std::async(std::launch::async, [&] {
            return Caught<EHttpClientError>([&] { client.Perform(request, {}); });
        });
        // Without a bound the request would wait for minutes: end it rather than the test.
        if (outcome.wait_for(std::chrono::seconds(8)) != std::future_status::ready) {
            // After Cancel, Perform returns without an exception, so Caught throws a runtime_error
            // that the catch below swallows.
            client.Cancel();
            ADD_FAILURE() << c.name << ": still connecting after 8 s";
        }
        try {
            const EHttpClientError e = outcome.get();
            EXPECT_EQ(e.Kind(), HttpErrorKind::ConnectTimeout)
                << c.name << ": " << e.Message().toStdString() << " " << e.CurlCode();
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        } catch (const std::runtime_error &) {
            // cancelled above: reported already
        }
    }
}

TEST(HttpClient, TheHeadersHookMayTakeARedirectAsTheAnswer)
{
    // Redirects whose bodies never end: reading one would stall the request.
    const QByteArray endless = "Content-Length: 100000\r\n\r\nmov";
    ScriptedHttpServer server([&endless](const ScriptedRequest &r, ScriptedConnection &c) {
        if (r.target == "/s") {
            c.Send("HTTP/1.1 302 Found\r\nLocation: /b\r\n" + endless);
            c.WaitForRelease();
        } else if (r.target == "/a") {
            c.Send(HttpAnswer("302 Found", {"Location: /b"}, "moved"));
        } else if (r.target == "/b") {
            c.Send("HTTP/1.1 303 See Other\r\nLocation: /c?x=1&pb=2\r\n" + endless);
            c.WaitForRelease();
        } else if (r.target == "/d") {
            c.Send(HttpAnswer("302 Found", {"Location: /c"}, "moved"));
        } else {
            c.Send(HttpAnswer("200 OK", {}, "content"));
        }
    });
    struct Case
    {
        const char *name;
        const char *start;
        // The hook sees each answer's head in turn. stopAtCall picks the call that returns false,
        // so the request ends on that answer.
        int stopAtCall; // the hook returns false at this call (1-based); 0: never
        int maxRedirects;
        int status;
        QString location;
        const char *answeredBy;
        QByteArray body;
    };
    const Case cases[] = {
        {"the first redirect", "/s", 1, 15, 302, QStringLiteral("/b"), "/s", ""},
        {"the second redirect", "/a", 2, 15, 303, QStringLiteral("/c?x=1&pb=2"), "/b", ""},
        {"a redirect that isn't followed", "/s", 1, 0, 302, QStringLiteral("/b"), "/s", ""},
        {"no stop", "/d", 0, 15, 200, QString(), "/c", "content"},
    };
    for (const Case &c : cases) {
        HttpRequest request = Get(server.Url(QString::fromLatin1(c.start)));
        // With this flag onHeaders is also called for redirect answers, not only the final one.
        request.headersOfRedirects = true;
        request.maxRedirects = c.maxRedirects;
        int calls = 0;
        net::HttpResponseHead seen;
        QByteArray body;
        HttpCallbacks callbacks;
        callbacks.onHeaders = [&](const net::HttpResponseHead &head) {
            seen = head;
            // The answer the hook stops on becomes the result. For example, stopping at call 2
            // from /a takes the 303 from /b, with Location /c?x=1&pb=2.
            return ++calls != c.stopAtCall;
        };
        callbacks.onBody = [&](const char *data, size_t size) {
            body.append(data, static_cast<qsizetype>(size));
            return true;
        };
        const auto start = std::chrono::steady_clock::now();
        THttpClient client;
        net::HttpResult result;
        EXPECT_NO_THROW(result = client.Perform(request, callbacks)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
        // Without a stop, /d goes to /c: the hook sees the 302, then the 200, which makes 2 calls.
        EXPECT_EQ(calls, c.stopAtCall ? c.stopAtCall : 2) << c.name;
        EXPECT_EQ(result.statusCode, c.status) << c.name;
        EXPECT_EQ(result.brokenOff, c.stopAtCall != 0) << c.name;
        EXPECT_EQ(seen.statusCode, c.status) << c.name;
        EXPECT_EQ(seen.Header(QStringLiteral("Location")), c.location) << c.name;
        const QString answeredBy = server.Url(QString::fromLatin1(c.answeredBy));
        // effectiveUrl is the address that gave the taken answer, not the Location it points to.
        EXPECT_EQ(seen.effectiveUrl, answeredBy) << c.name;
        EXPECT_EQ(result.effectiveUrl, answeredBy) << c.name;
        EXPECT_EQ(body, c.body) << c.name;
    }
    // Released once after every case, freeing the connections held by the /s and /b answers.
    server.Release();
}

TEST(HttpClient, AProxyPortOutsideTheRangeIsRefused)
{
    ScriptedHttpServer server(
        [](const ScriptedRequest &, ScriptedConnection &c) { c.Send(HttpAnswer("200 OK", {}, "x")); });
    // Ports 0, -1, 65536 and 100000 fall outside 1..65535. Each is refused with the same message
    // for both proxy types.
    for (const int port : {0, -1, 65536, 100000}) {
        for (const auto type : {HttpProxyRoute::Type::Http, HttpProxyRoute::Type::Socks5}) {
            HttpRequest request = Get(server.Url());
            request.proxy.type = type;
            request.proxy.host = QStringLiteral("127.0.0.1");
            request.proxy.port = port;
            const auto e = Caught<EHttpClientError>([&] { Fetch(request); });
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Bad proxy port %1: a port is a number from 1 to 65535").arg(port));
        }
    }
    // Refusal happens before any connection, so the server records no request.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClient, ResetsAndStallsAreTransient)
{
    ScriptedHttpServer server([](const ScriptedRequest &r, ScriptedConnection &c) {
        // /reset sends 1000 bytes of a stated 100000 and then resets. /short sends the same 1000
        // and lets the handler end. Any other path sends only headers and stalls.
        if (r.target == "/reset") {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + PatternBytes(1000));
            c.Reset();
        } else if (r.target == "/short") {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + PatternBytes(1000));
        } else {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            c.WaitForRelease();
        }
    });
    for (const char *path : {"/reset", "/short"}) {
        const auto e = Caught<EHttpClientError>([&] { Fetch(Get(server.Url(QString::fromLatin1(path)))); });
        EXPECT_EQ(e.Kind(), HttpErrorKind::Transient) << path;
    }
    HttpRequest stalled = Get(server.Url(QStringLiteral("/stall")));
    // With a one-second read time-out, the stall ends as Transient with libcurl code 28.
    stalled.lowSpeedTimeSeconds = 1;
    const auto timeout = Caught<EHttpClientError>([&] { Fetch(stalled); });
    server.Release();
    EXPECT_EQ(timeout.Kind(), HttpErrorKind::Transient);
    EXPECT_EQ(timeout.CurlCode(), 28); // operation timed out

    // The read time-out counts from the last byte either way: the bytes of a form sent at once do
    // not hold it off (libcurl's averaged speed stayed above its limit for some five seconds more).
    ScriptedHttpServer quiet([](const ScriptedRequest &, ScriptedConnection &c) { c.WaitForRelease(); });
    // A 400-byte POST to a server that never answers. The time-out must count from the last byte
    // sent, ending the wait in under 4000 ms.
    HttpRequest silent = Get(quiet.Url(QStringLiteral("/form")));
    silent.post = true;
    silent.postData = QByteArray(400, 'x');
    silent.lowSpeedTimeSeconds = 1;
    QElapsedTimer clock;
    clock.start();
    const auto unanswered = Caught<EHttpClientError>([&] { Fetch(silent); });
    const qint64 waited = clock.elapsed();
    quiet.Release();
    EXPECT_EQ(unanswered.Kind(), HttpErrorKind::Transient);
    EXPECT_EQ(unanswered.CurlCode(), 28);
    EXPECT_LT(waited, 4000);

    // A free loopback port with no listener: the refused connection is Transient.
    const int closedPort = FreeLoopbackPort();
    const auto refused =
        Caught<EHttpClientError>([&] { Fetch(Get(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort))); });
    EXPECT_EQ(refused.Kind(), HttpErrorKind::Transient);
}

} // namespace

namespace {

TEST(HttpClient, BodiesInEveryFramingAndFaultsOnCue)
{
    const QByteArray content = PatternBytes(100000, 5);
    struct Case
    {
        const char *name;
        ContentFaults faults;
        int64_t rangeFrom;
        // A status of 0 expects a Transient error. Otherwise the body must be content from
        // bodyFrom, and bodyBytes must equal content.size() - bodyFrom.
        int status;       // 0: a transient error
        int64_t bodyFrom; // where the body starts in `content`
        const char *contentRange;
    };
    // Each fault set changes one thing about how ServeContent frames or delivers the body.
    // cutChunked combines chunking with the cut at 5000.
    ContentFaults chunked, noLength, slow, ignore, shifted, cut, cutChunked, reset;
    chunked.chunked = true;
    noLength.noLength = true;
    // The slow case sets a 20000-byte chunk and a 30 ms pause; it must still arrive whole with
    // 200.
    slow.slowChunk = 20000;
    slow.slowPauseMs = 30;
    // The server ignores the range: asked from 500, it answers 200 with the whole file, which the
    // client takes from byte 0.
    ignore.ignoreRange = true;
    // Asked from 500, the server answers from 600, and Content-Range says so. The body is taken as
    // sent: 100000 - 600 = 99400 bytes.
    shifted.offsetShift = 100;
    cut.cutAfter = 5000;
    cutChunked.chunked = true;
    cutChunked.cutAfter = 5000;
    reset.cutAfter = 5000;
    reset.resetAtCut = true;
    const Case cases[] = {
        {"chunked", chunked, 10, 206, 10, "bytes 10-99999/100000"},
        {"no length", noLength, 0, 206, 0, "bytes 0-99999/100000"},
        {"slow", slow, -1, 200, 0, ""},
        {"range ignored", ignore, 500, 200, 0, ""},
        {"wrong offset", shifted, 500, 206, 600, "bytes 600-99999/100000"},
        {"cut short", cut, 0, 0, 0, ""},
        {"chunked cut short", cutChunked, 0, 0, 0, ""},
        {"reset", reset, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        ScriptedHttpServer server([&](const ScriptedRequest &r, ScriptedConnection &conn) {
            ServeContent(content, r, conn, c.faults);
        });
        if (c.status == 0) {
            EXPECT_EQ(Caught<EHttpClientError>([&] { Fetch(Get(server.Url(), c.rangeFrom)); }).Kind(),
                      HttpErrorKind::Transient)
                << c.name;
            continue;
        }
        const Fetched f = Fetch(Get(server.Url(), c.rangeFrom));
        EXPECT_EQ(f.result.statusCode, c.status) << c.name;
        EXPECT_EQ(f.head.Header(QStringLiteral("Content-Range")), QString::fromLatin1(c.contentRange))
            << c.name;
        EXPECT_EQ(f.body, content.mid(c.bodyFrom)) << c.name;
        // For the chunked case from 10, bodyBytes is 100000 - 10 = 99990.
        EXPECT_EQ(f.result.bodyBytes, content.size() - c.bodyFrom) << c.name;
    }
}

TEST(HttpClient, BasicAuthenticationAtTheServer)
{
    ScriptedHttpServer server([](const ScriptedRequest &r, ScriptedConnection &c) {
        // The password holds a colon. The credentials are joined as "user:pa:ss" before encoding,
        // and only that exact header is welcomed.
        if (r.Header("Authorization") == "Basic " + QByteArray("user:pa:ss").toBase64())
            c.Send(HttpAnswer("200 OK", {}, "welcome"));
        else
            c.Send(HttpAnswer("401 Unauthorized", {"WWW-Authenticate: Basic realm=\"files\""}, "who?"));
    });
    HttpRequest request = Get(server.Url());
    // Without credentials the 401 is thrown, not retried.
    EXPECT_EQ(Caught<EHttpProtocolError>([&] { Fetch(request); }).ErrorCode(), 401);
    request.user = QStringLiteral("user");
    request.password = QStringLiteral("pa:ss");
    EXPECT_EQ(Fetch(request).body, "welcome");
}

TEST(HttpClient, AnAnswerThatMisstatesItsBodyIsRefusedAtItsHeaders)
{
    // Each answer holds its connection open after what it sends: a body read by the wrong account
    // would wait for bytes that never come.
    struct Case
    {
        const char *name;
        QByteArray head;
        QByteArray body;
        // A non-empty error expects a BadAnswer refusal with exactly that message. Empty means
        // taken, with contentLength equal to length, where -1 stands for chunked.
        const char *error; // empty: taken, with the framed length below
        int64_t length;
    };
    const Case cases[] = {
        {"two lengths", "Content-Length: 5\r\nContent-Length: 500", "hello",
         "Weird server reply: the answer states two lengths (Content-Length: 5 and 500)", 0},
        {"a list of two lengths", "Content-Length: 500, 5", "hello",
         "Weird server reply: the answer states two lengths (Content-Length: 500 and 5)", 0},
        {"a length beside chunked", "Transfer-Encoding: chunked\r\nContent-Length: 500", "5\r\nhello\r\n",
         "Weird server reply: the answer states a length (Content-Length: 500) beside Transfer-Encoding: "
         "chunked",
         0},
        {"gzip", "Content-Encoding: gzip\r\nContent-Length: 25",
         QByteArray::fromHex("1f8b0800000000000003cb48cdc9c9070086a6103605000000"),
         "Unrecognized or bad HTTP Content or Transfer-Encoding: the answer is sent as gzip instead of the "
         "file's own bytes",
         0},
        {"a transfer coding", "Transfer-Encoding: deflate, chunked", "5\r\nhello\r\n",
         "Unrecognized or bad HTTP Content or Transfer-Encoding: the answer is sent as deflate instead of "
         "the "
         "file's own bytes",
         0},
        {"the same length twice", "Content-Length: 5\r\ncontent-length: 5", "hello", "", 5},
        {"identity", "Content-Encoding: identity\r\nContent-Length: 5", "hello", "", 5},
        {"chunked", "Transfer-Encoding: chunked", "5\r\nhello\r\n0\r\n\r\n", "", -1},
    };
    for (const Case &c : cases) {
        ScriptedHttpServer server([&c](const ScriptedRequest &, ScriptedConnection &conn) {
            // The connection stays open after the answer, so a body read by the wrong length waits
            // until the lowSpeed time-out.
            conn.Send("HTTP/1.1 200 OK\r\n" + c.head + "\r\n\r\n" + c.body);
            conn.WaitForRelease();
        });
        HttpRequest request = Get(server.Url());
        // Three seconds, above the 2-second bound checked below. So a passing case cannot be one
        // that ended by time-out.
        request.lowSpeedTimeSeconds = 3; // bounds the test on a client that waits
        int headerCalls = 0;
        net::HttpResponseHead seen;
        QByteArray body;
        HttpCallbacks callbacks;
        callbacks.onHeaders = [&](const net::HttpResponseHead &head) {
            ++headerCalls;
            seen = head;
            return true;
        };
        callbacks.onBody = [&](const char *data, size_t size) {
            body.append(data, static_cast<qsizetype>(size));
            // a taken answer has what it came for: the connection it holds open is not waited on
            return body.size() < 5;
        };
        const auto start = std::chrono::steady_clock::now();
        THttpClient client;
        if (*c.error) {
            const auto e = Caught<EHttpClientError>([&] { client.Perform(request, callbacks); });
            EXPECT_EQ(e.Kind(), HttpErrorKind::BadAnswer) << c.name << ": " << e.Message().toStdString();
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.error)) << c.name;
            // Refused before onHeaders runs, so nothing of the answer reaches the callbacks.
            EXPECT_EQ(headerCalls, 0) << c.name;
            EXPECT_TRUE(body.isEmpty()) << c.name;
        } else {
            EXPECT_NO_THROW(client.Perform(request, callbacks)) << c.name;
            // Two equal lengths, however cased, count as one length of 5. A chunked answer reports
            // -1.
            EXPECT_EQ(seen.contentLength, c.length) << c.name;
            EXPECT_EQ(body, "hello") << c.name;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        // Frees this case's held connection before the next server starts.
        server.Release();
    }
}

TEST(HttpClient, TheStatusIsTheCodeLibcurlReads)
{
    struct Case
    {
        QByteArray statusLine;
        int status;
    };
    // Extra blanks, no blank before the reason, and no reason at all must still yield the code.
    const Case cases[] = {
        {"HTTP/1.1 206 Partial Content", 206},
        {"HTTP/1.1  200 OK", 200},
        {"HTTP/1.1 200OK", 200},
        {"HTTP/1.0 200", 200},
        {"HTTP/1.1  404 Not Found", 404},
    };
    for (const Case &c : cases) {
        ScriptedHttpServer server([&c](const ScriptedRequest &, ScriptedConnection &conn) {
            conn.Send(c.statusLine + "\r\nContent-Length: 5\r\n\r\nhello");
        });
        // Codes from 300 up throw. The message is the status line as sent, double blank included.
        if (c.status >= 300) {
            const auto e = Caught<EHttpProtocolError>([&] { Fetch(Get(server.Url())); });
            EXPECT_EQ(e.ErrorCode(), c.status) << c.statusLine.constData();
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.statusLine));
            continue;
        }
        const Fetched f = Fetch(Get(server.Url()));
        EXPECT_EQ(f.head.statusCode, c.status) << c.statusLine.constData();
        EXPECT_EQ(f.result.statusCode, c.status) << c.statusLine.constData();
        // statusLine keeps the line exactly as received, including its irregular spacing.
        EXPECT_EQ(f.result.statusLine, QString::fromLatin1(c.statusLine));
        EXPECT_EQ(f.body, "hello") << c.statusLine.constData();
    }
}

} // namespace
