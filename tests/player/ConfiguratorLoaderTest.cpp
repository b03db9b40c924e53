// The configuration of a remote protected file read in the loader's thread: cache keys, the
// re-keying of the cache entry, and whole loads against a local server (ranges, no ranges, damaged
// and foreign containers, error pages, a stalled server, the second read from the cache).
#include "player/vcVcpConfiguratorLoader.h"

#include "foundation/MD5.h"
#include "foundation/ProductSettings.h"
#include "foundation/suAESUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "net/HttpClient.h"
#include "net/vcNetCacheFileUnit.h"
#include "net/vcNetStreamManager.h"
#include "tests/net/support/ScriptedHttpServer.h"
#include "tools/vcppack/VcpWriter.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <mutex>

using namespace nettest;

namespace {

// SetUp stores this text as the CipherKey product setting and parses the same text into key, which
// Container enciphers configurations with, so the loader and the test agree on the key.
const QString kKeyHex = QStringLiteral("00112233445566778899aabbccddeeff");

// Builds the smallest configuration the loader and RelinkCache read: ID and EncryptedContentHash
// under Params and CashPoints under InetPartners, filled from the three arguments in that order.
// The cache entry names asserted below are made from ID plus either the hash or CashPoints.
QString ConfigXml(const QString &id, const QString &hash, const QString &cashPoints)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<config>
  <table name="Params">
    <variable name="3">502</variable>
    <variable name="ID">%1</variable>
    <variable name="EncryptedContentHash">%2</variable>
  </table>
  <table name="InetPartners">
    <variable name="CashPoints">%3</variable>
  </table>
</config>)")
        .arg(id, hash, cashPoints);
}

// Records the cache calls of the loader.
class RecordingCacheStream : public IkrDownloadCacheStream
{
public:
    // Only the two re-keying calls are recorded, in call order; the other overrides return fixed
    // values so RelinkCache can run without a real download.
    bool IsRangeSupported() override { return true; }
    QString GetErrorText() override { return QString(); }
    const IkrDownloadedChunks *GetDownloadedChunks() override { return nullptr; }
    void SetClearAfterClose() override { calls << QStringLiteral("clear"); }
    void LinkCacheTo(const QString &key) override { calls << QStringLiteral("link ") + key; }
    QString GetURL() override { return QString(); }
    QString GetResponseHeaders() override { return QString(); }
    // Each entry is "clear" or "link " plus the key, so comparing lists checks both which call was
    // made and the key it was given.
    QStringList calls;
};

// Answers a range with its headers and then sends nothing until the server is released.
void StallAfterHeaders(const ScriptedRequest &, ScriptedConnection &c)
{
    // Promises a 1,000,000-byte range starting at 0 but sends no body, so the loader's read blocks
    // until its time-out or until the loader is destroyed.
    c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-999999/1000000\r\nContent-Length: "
           "1000000\r\n\r\n");
    // Holds the connection open; each test that uses this handler calls Release on the server at
    // its end so the handler can return.
    c.WaitForRelease();
}

// Polls every 10 ms until the loader leaves cltsWorking or ms milliseconds pass. The state is read
// again after the loop because the deadline and the end can coincide; callers ASSERT on the result
// instead of hanging.
bool WaitForEnd(const TConfiguratorLoaderThread &loader, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (loader.GetState() == cltsWorking && !deadline.hasExpired())
        QThread::msleep(10);
    return loader.GetState() != cltsWorking;
}

class ConfiguratorLoader : public testing::Test
{
protected:
    // Runs before each test: the cipher key and an empty relay proxy host go into the product
    // settings, user settings are opened (and closed again in TearDown), and network timing is cut
    // to 5 ms polls, 20 ms retry pauses and a 2 s read time-out so failures and retries finish
    // within the tests' waits.
    void SetUp() override
    {
        ProductSettings::SetValue(QStringLiteral("CipherKey"), kKeyHex);
        ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QString());
        // ASSERT stops the test here if the hex cannot be parsed, since every container built
        // afterwards would be enciphered with an unusable key.
        ASSERT_TRUE(AESKeyFromHex(kKeyHex, key));
        InitUserSettings();
        NetTiming timing;
        timing.pollMs = 5;
        timing.retryPauseMs = 20;
        timing.readTimeoutSeconds = 2;
        SetNetTiming(timing);
    }
    void TearDown() override { DoneUserSettings(); }

    // A container is the header, a config entry holding xml enciphered with key, and a video entry
    // of videoBytes patterned bytes (64 KiB unless given); the video entry gives the loader bytes
    // beyond the configuration to read and cache.
    QByteArray Container(const QString &xml, int videoBytes = 64 * 1024) const
    {
        return vcp::ContainerHeader() + vcp::Entry("config", vcp::EncipheredConfig(xml, key)) +
               vcp::Entry("video", PatternBytes(videoBytes));
    }

    // A loader whose cache decision is fixed by the test.
    std::unique_ptr<TConfiguratorLoaderThread> Load(const QString &url, bool useCache, bool resetLink = true)
    {
        // installAgent stands in for the cleaner-agent call: it ignores its arguments and returns
        // useCache, so each test fixes whether the persistent cache may be used.
        TConfiguratorLoaderThread::Options options;
        options.installAgent = [useCache](const QString &, int32_t) { return useCache; };
        // The loader begins work as soon as it is constructed and no callback is given, so tests
        // follow it through its state. resetLink is true unless passed; false lets a load follow
        // an existing link file.
        return std::make_unique<TConfiguratorLoaderThread>(
            url, resetLink, DefaultProxySettings(), TConfiguratorLoaderThread::TOnConfigReceived{}, options);
    }

    // Parsed from kKeyHex in SetUp and read by Container.
    TAESKey key;
};

} // namespace

TEST(ConfiguratorLoaderKeys, MakeCacheKeyTakesTheEtagOfYandexAddressesOnly)
{
    // Expected keys for addresses without a usable etag are the MD5 hex of the whole address's
    // UTF-8 bytes, computed here the same way.
    const auto md5 = [](const QString &s) { return MD5DigestToHex(MD5OfAnsiString(s.toUtf8())); };
    // url is the input, key the expected result, and isYandex and hasEtag the flags MakeCacheKey
    // must set through its reference arguments.
    struct Case
    {
        QString url;
        QString key;
        bool isYandex;
        bool hasEtag;
    } cases[] = {
        {QStringLiteral("https://dl.yandex.net/f?x=1&etag=E1"), QStringLiteral("E1"), true, true},
        {QStringLiteral("https://dl.yandex.net/f?ETag=E2"), QStringLiteral("E2"), true, true},
        {QStringLiteral("https://s.host/f?filename=a.vcp&fsize=10"),
         md5(QStringLiteral("https://s.host/f?filename=a.vcp&fsize=10")), true, false},
        {QStringLiteral("https://s.host/f?filename=a.vcp&fsize=10&etag=E3"), QStringLiteral("E3"), true,
         true},
        {QStringLiteral("https://s.host/f?filename=a.vcp&fsize="),
         md5(QStringLiteral("https://s.host/f?filename=a.vcp&fsize=")), false, false},
        {QStringLiteral("https://DL.YANDEX.NET/f?etag=E4"),
         md5(QStringLiteral("https://DL.YANDEX.NET/f?etag=E4")), false, false},
        {QStringLiteral("https://files.host/книга.vcp?etag=E5"),
         md5(QString::fromUtf16(u"https://files.host/книга.vcp?etag=E5")), false, false},
        {QStringLiteral("https://dl.yandex.net/f?etag="),
         md5(QStringLiteral("https://dl.yandex.net/f?etag=")), true, false},
        // What comes over plain http keeps apart from what comes over https.
        {QStringLiteral("http://dl.yandex.net/f?x=1&etag=E1"), QStringLiteral("plain_E1"), true, true},
        {QStringLiteral("HTTPS://dl.yandex.net/f?etag=E6"), QStringLiteral("E6"), true, true},
    };
    // Traced from the table: the etag parameter, whatever its letter case, becomes the key only
    // for addresses judged isYandex, which are dl.yandex.net in lower case or an address with
    // filename and a non-empty fsize. Other addresses, and an empty etag, fall back to the digest.
    // Plain http prefixes plain_, while an upper-case HTTPS scheme counts as https.
    for (const Case &c : cases) {
        // Reset for each case so flags set by one case never carry into the next.
        bool isYandex = false;
        bool hasEtag = false;
        EXPECT_EQ(TConfiguratorLoaderThread::MakeCacheKey(c.url, isYandex, hasEtag), c.key)
            << c.url.toStdString();
        EXPECT_EQ(isYandex, c.isYandex) << c.url.toStdString();
        EXPECT_EQ(hasEtag, c.hasEtag) << c.url.toStdString();
    }
    // The digest is of the UTF-8 bytes.
    EXPECT_EQ(md5(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(ConfiguratorLoaderKeys, RelinkCacheKeysTheEntryToTheFile)
{
    // An https address; the third case swaps in http to show that the plain_ prefix reaches the
    // link key as well.
    const QString secure = QStringLiteral("https://files.host/b.vcp");
    struct Case
    {
        QString hash;
        QString cashPoints;
        QString url;
        bool isYandex;
        bool hasEtag;
        // The exact cache calls expected from RelinkCache, in order; an empty list means the entry
        // must be left alone.
        QStringList calls;
    } cases[] = {
        {QStringLiteral("0123456789abcdef0123456789abcdef"),
         QStringLiteral("P"),
         secure,
         false,
         false,
         {QStringLiteral("link B-1_0123456789abcdef0123456789abcdef")}},
        {QString(32, '0'), QStringLiteral("P"), secure, false, false, {QStringLiteral("link B-1_P")}},
        {QString(32, '0'),
         QStringLiteral("P"),
         QStringLiteral("http://files.host/b.vcp"),
         false,
         false,
         {QStringLiteral("link plain_B-1_P")}},
        {QString(32, '0'), QString(), secure, true, false, {QStringLiteral("clear")}},
        {QString(32, '0'), QString(), secure, true, true, {}},
        {QString(32, '0'), QString(), secure, false, false, {}},
    };
    // From the table: a real content hash keys the entry as ID_hash, and the all-zero hash falls
    // back to ID_CashPoints. With no CashPoints, an isYandex address without an etag has its entry
    // cleared after close, while one with an etag, or an address not judged isYandex, gets no
    // call.
    for (const Case &c : cases) {
        // A fresh configurator and stream per case, so calls recorded in one case never show up in
        // the next.
        TConfigurator config;
        config.SetXML(ConfigXml(QStringLiteral("B-1"), c.hash, c.cashPoints));
        RecordingCacheStream stream;
        TConfiguratorLoaderThread::RelinkCache(stream, config, c.url, c.isYandex, c.hasEtag);
        EXPECT_EQ(stream.calls, c.calls) << c.hash.toStdString() << " " << c.cashPoints.toStdString();
    }
}

TEST_F(ConfiguratorLoader, ReadsTheConfigurationAndKeysTheCacheToTheFile)
{
    // Two MiB of video leaves the first load plenty of bytes after the configuration, which the
    // second half of the test inspects.
    const QByteArray file = Container(
        ConfigXml(QStringLiteral("book-7"), QString(32, '0'), QStringLiteral("partner1")), 2 * 1024 * 1024);
    // The offset where the configuration entry ends: the header plus a config entry built from the
    // same xml and key, matching the container's layout. Any range starting at or past it means
    // the configuration was not fetched again.
    const qint64 configEnd =
        vcp::ContainerHeader().size() +
        vcp::Entry("config", vcp::EncipheredConfig(ConfigXml(QStringLiteral("book-7"), QString(32, '0'),
                                                             QStringLiteral("partner1")),
                                                   key))
            .size();
    // The handler may run on a thread other than the test's, so starts is guarded by lock both
    // when written and when read.
    std::mutex lock;
    QList<qint64> starts;
    ScriptedHttpServer server([&](const ScriptedRequest &request, ScriptedConnection &c) {
        {
            std::lock_guard guard(lock);
            // Records where each request's range begins, for the check on the second load.
            starts << request.RangeStart();
        }
        ServeContent(file, request, c);
    });
    const QString url = server.Url(QStringLiteral("/files/book.vcp"));
    {
        // useCache true, so the entry is written to the persistent cache and linked from the
        // address.
        auto loader = Load(url, true);
        ASSERT_TRUE(WaitForEnd(*loader));
        ASSERT_EQ(loader->GetState(), cltsFinished) << loader->ErrorMessage().toStdString();
        ASSERT_NE(loader->Config(), nullptr);
        EXPECT_EQ(loader->Config()->GetVariable(QStringLiteral("Params"), QStringLiteral("ID")),
                  QStringLiteral("book-7"));
    }
    // Keyed apart from the entry of the same file read over https.
    const QString cache = GetNetCachePath(true);
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("plain_book-7_partner1.cache")));
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("plain_book-7_partner1.map")));
    // The link file is named by the MD5 hex of the address's UTF-8 bytes and ties the address to
    // the ID-keyed entry.
    const QString link = cache + MD5DigestToHex(MD5OfAnsiString(url.toUtf8())) + QStringLiteral(".link");
    ASSERT_TRUE(QFileInfo::exists(link));

    // A second load of the same address that follows the link asks the server only for bytes after
    // the configuration. (The program resets the link instead, so that a file replaced at the same
    // address is never served from the old one's bytes: it reads the configuration again and then
    // continues in the file's entry.)
    {
        // Cleared under the lock so that only the second load's requests are checked.
        std::lock_guard guard(lock);
        starts.clear();
    }
    auto again = Load(url, true, false);
    ASSERT_TRUE(WaitForEnd(*again));
    ASSERT_EQ(again->GetState(), cltsFinished) << again->ErrorMessage().toStdString();
    // Held until the test returns, while the loop reads starts.
    std::lock_guard guard(lock);
    // An empty list passes too: a load served wholly from the cache makes no request at all.
    for (qint64 start : starts)
        EXPECT_GE(start, configEnd) << "the configuration's bytes were fetched again";
}

// The same file read over plain http and then over https: the https read never takes the bytes that
// came over http, which a party on the way could have changed, from the entry they share by the
// file's ID and content.
TEST_F(ConfiguratorLoader, BytesReadOverPlainHttpNeverServeAReadOnHttps)
{
    // The same container on both servers, so the two loads share ID and CashPoints and differ only
    // in scheme.
    const QByteArray file =
        Container(ConfigXml(QStringLiteral("book-8"), QString(32, '0'), QStringLiteral("p")));
    TestCertificate cert;
    // The secure server's certificate becomes the default trusted CA so the https load is
    // accepted; it is cleared after the loop so later tests see no custom CA file.
    net::THttpClient::SetDefaultCaFile(cert.WritePem(QDir::tempPath() + QStringLiteral("/ca.pem")));
    ScriptedHttpServer plain(
        [&](const ScriptedRequest &r, ScriptedConnection &c) { ServeContent(file, r, c); });
    ScriptedHttpServer secure(
        [&](const ScriptedRequest &r, ScriptedConnection &c) { ServeContent(file, r, c); }, &cert);
    // Plain first, then https, so the https load runs with the plain entry already present.
    for (const ScriptedHttpServer *server : {&plain, &secure}) {
        auto loader = Load(server->Url(QStringLiteral("/book.vcp")), true);
        ASSERT_TRUE(WaitForEnd(*loader));
        ASSERT_EQ(loader->GetState(), cltsFinished) << loader->ErrorMessage().toStdString();
    }
    net::THttpClient::SetDefaultCaFile(QString());
    const QString cache = GetNetCachePath(true);
    // Two separate entries show that the https load wrote its own entry instead of reusing the
    // plain_ one.
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("plain_book-8_p.cache")));
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("book-8_p.cache")));
}

// An answer without a length is read as its bytes arrive: the configuration of a container whose
// body has not ended (and here never ends) is read at once, and only then is the answer judged.
TEST_F(ConfiguratorLoader, ReadsTheConfigurationOfAnAnswerWithoutALengthAsItArrives)
{
    // The header, the whole config entry and only the first 20 bytes of a video entry, so the body
    // stops partway through the container.
    const QByteArray start =
        vcp::ContainerHeader() +
        vcp::Entry("config",
                   vcp::EncipheredConfig(
                       ConfigXml(QStringLiteral("book-9"), QString(32, '0'), QStringLiteral("p")), key)) +
        vcp::Entry("video", PatternBytes(4096)).left(20);
    ScriptedHttpServer server([&](const ScriptedRequest &, ScriptedConnection &c) {
        // A chunked 200 with Accept-Ranges but no length: one chunk carrying start, its size in
        // hex as chunked encoding requires, and no final zero-size chunk, so the body never ends.
        c.Send("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nTransfer-Encoding: chunked\r\n\r\n" +
               QByteArray::number(start.size(), 16) + "\r\n" + start + "\r\n");
        c.WaitForRelease();
    });
    // useCache false keeps this load out of the persistent cache.
    auto loader = Load(server.Url(QStringLiteral("/endless.vcp")), false);
    // Only 5 s: the loader has to end while the body is still open, so it cannot have waited for
    // the body's end.
    const bool ended = WaitForEnd(*loader, 5000);
    // Released before the assertion so a failure does not leave the handler waiting.
    server.Release();
    ASSERT_TRUE(ended);
    // The configuration was read; then the answer, which has no length, is refused for ranges.
    EXPECT_EQ(loader->GetState(), cltsError);
    EXPECT_TRUE(loader->ErrorMessage().contains(QString::fromUtf8("не поддерживает докачку")))
        << loader->ErrorMessage().toStdString();
}

TEST_F(ConfiguratorLoader, FailuresEndInTheErrorStateWithTheirMessages)
{
    const QString xml = ConfigXml(QStringLiteral("b"), QString(32, '0'), QStringLiteral("p"));
    const QByteArray good = Container(xml);
    // badMagic changes the header's second argument and version2 its first; the cases below expect
    // malformed and unsupported for them.
    const QByteArray badMagic = vcp::ContainerHeader(1, 0x11111111) + vcp::Entry("config", "x");
    const QByteArray version2 = vcp::ContainerHeader(2) + vcp::Entry("config", "x");
    // An HTML page served in place of the file, which must be judged malformed; the 404 answer
    // also carries it as its body.
    const QByteArray page = "<html><head><title>Нет</title></head><body>Файл не найден</body></html>";
    ScriptedHttpServer server([&](const ScriptedRequest &request, ScriptedConnection &c) {
        // Chooses the answer by path; any other path, /missing.vcp here, gets a 404 with the page
        // as its body.
        if (request.target == "/norange.vcp") {
            ContentFaults faults;
            // The whole file is sent whatever range was asked for, which the loader reports as no
            // resume support.
            faults.ignoreRange = true;
            ServeContent(good, request, c, faults);
        } else if (request.target == "/bad.vcp") {
            ServeContent(badMagic, request, c);
        } else if (request.target == "/v2.vcp") {
            ServeContent(version2, request, c);
        } else if (request.target == "/page.vcp") {
            ServeContent(page, request, c);
        } else {
            c.Send(HttpAnswer("404 Not Found", {"Content-Type: text/html; charset=utf-8"}, page));
        }
    });
    using EC = TConfiguratorLoaderThread::ErrorClass;
    // errorClass is what GetErrorClass must report; message, when not empty, is the exact
    // ErrorMessage with %1 replaced by the address. The 404 case leaves it empty and checks the
    // page text and ErrorURL instead.
    struct Case
    {
        QString path;
        EC errorClass;
        QString message; // %1: the address
    } cases[] = {
        {QStringLiteral("/norange.vcp"), EC::Other,
         QStringLiteral("Сервер, на котором расположен файл:\r\n%1\r\nне поддерживает докачку.")},
        {QStringLiteral("/bad.vcp"), EC::VcpMalformed, QStringLiteral("Файл по адресу %1 поврежден")},
        {QStringLiteral("/page.vcp"), EC::VcpMalformed, QStringLiteral("Файл по адресу %1 поврежден")},
        {QStringLiteral("/v2.vcp"), EC::VcpUnsupported,
         QStringLiteral(
             "Вы пытаетесь открыть новую версию Vcp файла. Данная программа не поддерживает этот формат. "
             "Обновите, пожалуйста, программу.")},
        {QStringLiteral("/missing.vcp"), EC::HttpProtocol, QString()},
    };
    for (const Case &c : cases) {
        const QString url = server.Url(c.path);
        // Each case loads without the cache.
        auto loader = Load(url, false);
        ASSERT_TRUE(WaitForEnd(*loader)) << c.path.toStdString();
        EXPECT_EQ(loader->GetState(), cltsError) << c.path.toStdString();
        // No configuration is handed out on any of these failures.
        EXPECT_EQ(loader->Config(), nullptr) << c.path.toStdString();
        EXPECT_EQ(loader->GetErrorClass(), c.errorClass)
            << c.path.toStdString() << " " << loader->ErrorMessage().toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(loader->ErrorMessage(), c.message.arg(url)) << c.path.toStdString();
        }
        // For an HTTP error the loader keeps the error page's body and the address it came from.
        if (c.errorClass == EC::HttpProtocol) {
            EXPECT_TRUE(loader->ErrorContent().contains(QString::fromUtf16(u"Файл не найден")));
            EXPECT_EQ(loader->ErrorURL(), url);
        }
    }
}

TEST_F(ConfiguratorLoader, DestroyingALoaderOfAStalledServerReturnsSoon)
{
    // The server sends headers and then stalls, so the loader stays blocked in its read.
    ScriptedHttpServer server(StallAfterHeaders);
    NetTiming timing = GetNetTiming();
    // With a 60 s read time-out the loader cannot end on its own within the 5 s limit below, so
    // only destruction can stop it quickly.
    timing.readTimeoutSeconds = 60;
    SetNetTiming(timing);
    auto loader = Load(server.Url(QStringLiteral("/stall.vcp")), false);
    // Gives the loader time to reach the stalled read.
    QThread::msleep(300);
    EXPECT_EQ(loader->GetState(), cltsWorking);
    QElapsedTimer clock;
    clock.start();
    // Destruction has to interrupt the blocked read instead of waiting out the time-out.
    loader.reset();
    EXPECT_LT(clock.elapsed(), 5000);
    // Released after the loader is gone so the handler can return.
    server.Release();
}

// The worker's read time-out is 1 s here and it tries 15 times: this test runs about 18 s.
TEST_F(ConfiguratorLoader, StalledServerEndsInTheErrorStateOnceTheRetriesAreSpent)
{
    ScriptedHttpServer server(StallAfterHeaders);
    NetTiming timing = GetNetTiming();
    // Short enough that the retries run out well within the 60 s wait.
    timing.readTimeoutSeconds = 1;
    SetNetTiming(timing);
    auto loader = Load(server.Url(QStringLiteral("/stall.vcp")), false);
    ASSERT_TRUE(WaitForEnd(*loader, 60000));
    EXPECT_EQ(loader->GetState(), cltsError);
    EXPECT_EQ(loader->Config(), nullptr);
    // The message has to name the time-out.
    EXPECT_TRUE(loader->ErrorMessage().contains(QLatin1String("Timeout")))
        << loader->ErrorMessage().toStdString();
    server.Release();
}

TEST_F(ConfiguratorLoader, CallbackGetsTheResultAndCannotUndoAFinishedLoad)
{
    // The callback throws after recording what it saw; the test checks that the finished load, its
    // configuration and its state survive this.
    const QByteArray file = Container(ConfigXml(QStringLiteral("cb"), QString(32, '0'), QStringLiteral("p")));
    ScriptedHttpServer server(
        [&](const ScriptedRequest &request, ScriptedConnection &c) { ServeContent(file, request, c); });
    std::atomic<int> calls{0};
    std::atomic<bool> gotConfig{false};
    TConfiguratorLoaderThread::Options options;
    // The agent answers false, so UseCache must report false at the end.
    options.installAgent = [](const QString &, int32_t) { return false; };
    TConfiguratorLoaderThread loader(
        server.Url(QStringLiteral("/cb.vcp")), true, DefaultProxySettings(),
        [&](TConfiguratorLoaderThread &sender, TConfigurator *config) {
            // Counts calls so that a second call would show.
            ++calls;
            // The callback gets the loader and its configuration, and the state must already be
            // cltsFinished when it runs.
            gotConfig = config != nullptr && sender.GetState() == cltsFinished;
            // A throwing callback must not turn the finished load into an error.
            throw Exception(QStringLiteral("callback failure"));
        },
        options);
    // The state can end before the callback runs, so the test then waits separately for the call.
    ASSERT_TRUE(WaitForEnd(loader));
    QDeadlineTimer deadline(5000);
    while (calls.load() == 0 && !deadline.hasExpired())
        QThread::msleep(5);
    // A short extra pause lets an unwanted second call show up in the count.
    QThread::msleep(50);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(gotConfig.load());
    EXPECT_EQ(loader.GetState(), cltsFinished);
    EXPECT_NE(loader.Config(), nullptr);
    EXPECT_FALSE(loader.UseCache());
}

TEST_F(ConfiguratorLoader, RefusedFileLeavesNothingInThePersistentCache)
{
    const QByteArray file = Container(ConfigXml(QStringLiteral("nr"), QString(32, '0'), QStringLiteral("p")));
    ScriptedHttpServer server([&](const ScriptedRequest &request, ScriptedConnection &c) {
        ContentFaults faults;
        // Ignoring ranges makes the load fail with no resume support after the cache was chosen.
        faults.ignoreRange = true;
        ServeContent(file, request, c, faults);
    });
    {
        auto loader = Load(server.Url(QStringLiteral("/norange.vcp")), true);
        ASSERT_TRUE(WaitForEnd(*loader));
        ASSERT_EQ(loader->GetState(), cltsError);
    }
    const QDir cache(GetNetCachePath(true));
    // Entries may exist but must hold no bytes; an empty folder passes too.
    for (const QFileInfo &entry : cache.entryInfoList({QStringLiteral("*.cache")}, QDir::Files))
        EXPECT_EQ(entry.size(), 0) << entry.fileName().toStdString();
}

TEST_F(ConfiguratorLoader, CleanerAgentIsBroughtInLineOnTheLoadersThreadBeforeTheFirstRead)
{
    // Bringing the agent in line may wait for launchctl: the constructor (the window's thread) does
    // not wait for it, and the stream is opened only once its answer decided the cache's use.
    const QByteArray file = Container(ConfigXml(QStringLiteral("ag"), QString(32, '0'), QStringLiteral("p")));
    ScriptedHttpServer server(
        [&](const ScriptedRequest &request, ScriptedConnection &c) { ServeContent(file, request, c); });
    // release keeps the agent call blocked, imitating a slow launchctl, until the test sets it.
    std::atomic<bool> release{false};
    std::atomic<bool> agentCalled{false};
    std::thread::id agentThread;
    int32_t agentDays = -1;
    TConfiguratorLoaderThread::Options options;
    // Records the thread and the days it was called with, then blocks until release.
    options.installAgent = [&](const QString &, int32_t days) {
        agentThread = std::this_thread::get_id();
        agentDays = days;
        agentCalled = true;
        while (!release.load())
            QThread::msleep(2);
        return true;
    };
    TConfiguratorLoaderThread loader(server.Url(QStringLiteral("/ag.vcp")), true, DefaultProxySettings(), {},
                                     options);
    // Waits up to 5 s for the loader's thread to reach the agent call.
    QDeadlineTimer deadline(5000);
    while (!agentCalled.load() && !deadline.hasExpired())
        QThread::msleep(2);
    ASSERT_TRUE(agentCalled.load());
    // The agent runs on the loader's thread, not on the one that constructed the loader.
    EXPECT_NE(agentThread, std::this_thread::get_id());
    // The agent is passed the current cache life in days.
    EXPECT_EQ(agentDays, GetNetCacheLifeDays());
    // While the agent is blocked, the loader stays working and no request has reached the server.
    QThread::msleep(50);
    EXPECT_EQ(loader.GetState(), cltsWorking);
    EXPECT_TRUE(server.Requests().empty());
    release = true;
    ASSERT_TRUE(WaitForEnd(loader));
    EXPECT_EQ(loader.GetState(), cltsFinished);
    // With the agent answering true, the cache is used only when the cache life is above zero
    // days.
    EXPECT_EQ(loader.UseCache(), GetNetCacheLifeDays() > 0);
}

TEST_F(ConfiguratorLoader, AnAgentCallStartedEarlierDecidesTheCacheWithTheSettingsItRead)
{
    const QByteArray file = Container(ConfigXml(QStringLiteral("ae"), QString(32, '0'), QStringLiteral("p")));
    ScriptedHttpServer server(
        [&](const ScriptedRequest &request, ScriptedConnection &c) { ServeContent(file, request, c); });
    // Runs once with the earlier call answering false and once answering true.
    for (const bool inLine : {false, true}) {
        // Seven days are set before the call is made and zero after, to show that the call keeps
        // the value it read.
        SetNetCacheLifeDays(7);
        std::atomic<int32_t> daysAsked{-1};
        // The call is created here, before the loader exists, and records the days it was given.
        auto call = std::make_shared<TCleanerAgentCall>([&](const QString &, int32_t days) {
            daysAsked = days;
            return inLine;
        });
        // A change after the call's start belongs to the next load.
        SetNetCacheLifeDays(0);
        TConfiguratorLoaderThread::Options options;
        // The loader gets the call already started; installAgent fails the test if the loader
        // makes a call of its own.
        options.agentCall = call;
        options.installAgent = [](const QString &, int32_t) -> bool {
            ADD_FAILURE() << "the loader made an agent call of its own";
            return true;
        };
        TConfiguratorLoaderThread loader(server.Url(QStringLiteral("/ae.vcp")), true, DefaultProxySettings(), {},
                                         options);
        ASSERT_TRUE(WaitForEnd(loader));
        EXPECT_EQ(loader.GetState(), cltsFinished);
        // The days asked are the 7 set before the change, not the 0 in force while the loader ran.
        EXPECT_EQ(daysAsked.load(), 7);
        // UseCache follows the earlier call's answer, so with inLine true the cache is used even
        // though the life is now zero days.
        EXPECT_EQ(loader.UseCache(), inLine) << inLine;
    }
}
