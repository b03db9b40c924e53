// A protected container read from nginx exactly as a local one, and a cache left by a process
// killed in mid-download.

#include "foundation/suCryptUtilsUnit.h"
#include "net/vcNetIndyStreamUnit.h"
#include "platform/ProcessStart.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"
#include "tests/net/stream/StreamFixture.h"
#include "tests/net/support/LocalServers.h"
#include "tests/support/TempHome.h"
#include "tools/vcppack/VcpWriter.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <thread>

#include <sys/wait.h>

namespace {

using nettest::PatternBytes;
using nettest::ScriptedConnection;
using nettest::ScriptedHttpServer;
using nettest::ScriptedRequest;

// The same hex text is stored in the product settings and parsed into m_key, which enciphers the
// config entry of the test container.
const QString kTestKeyHex = QStringLiteral("00112233445566778899aabbccddeeff");

class RemoteContainer : public StreamTest
{
protected:
    void SetUp() override
    {
        StreamTest::SetUp();
        ProductSettings::SetValue(QStringLiteral("CipherKey"), kTestKeyHex);
        ASSERT_TRUE(AESKeyFromHex(kTestKeyHex, m_key));
    }

    TAESKey m_key;
};

TEST_F(RemoteContainer, AConfigurationIsReadFromNginxAsFromALocalFile)
{
    const QString root = nettest::MakeTempFolder(QStringLiteral("velcrest-vcp"));
    const QString xml = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<config><table name="Params"><variable name="3">502</variable><variable name="ID">книга-7</variable></table></config>)");
    // The config entry comes after a 6 MiB video entry, so reading it needs a ranged read far into
    // the file.
    WriteTestFile(root + QStringLiteral("/book.vcp"),
                  vcp::ContainerHeader() + vcp::Entry("video", PatternBytes(6 << 20, 21)) +
                      vcp::Entry("config", vcp::EncipheredConfig(xml, m_key)));
    nettest::NginxServer nginx(root);
    const QString url = nginx.Url(QStringLiteral("/book.vcp"));

    // Each check runs once with a cache key and once with an empty one.
    for (const QString &key : {QStringLiteral("book-key"), QString()}) {
        SCOPED_TRACE(key.toStdString());
        std::shared_ptr<TvcNetBaseStreamAdapter> remote = OpenRemoteStream(Params(url, key));
        std::unique_ptr<TConfigurator> config = LoadConfigFromStream(remote, true);
        EXPECT_EQ(config->GetVariable(QStringLiteral("Params"), QStringLiteral("3"), QStringLiteral("0")),
                  QStringLiteral("502"));
        EXPECT_EQ(GetConfigBookId(*config), QStringLiteral("книга-7"));
        EXPECT_TRUE(remote->IsRangeSupported());
        EXPECT_EQ(remote->GetURL(), url);
        // A Content-Range header shows that the reads were answered as partial content.
        EXPECT_TRUE(remote->GetResponseHeaders().contains(QStringLiteral("Content-Range"))) << remote->GetResponseHeaders();
        EXPECT_EQ(remote->GetErrorText(), QString());
    }

    // Opening a missing file must throw an HTTP exception carrying the 404 status, so reaching
    // ADD_FAILURE means the open succeeded.
    try {
        OpenRemoteStream(Params(nginx.Url(QStringLiteral("/missing.vcp"))));
        ADD_FAILURE() << "opened";
    } catch (const EVcHTTPProtocolException &e) {
        EXPECT_EQ(e.ErrorCode(), 404);
        EXPECT_EQ(e.Message(), QStringLiteral("HTTP/1.1 404 Not Found"));
        EXPECT_TRUE(e.ErrorMessage().contains(QStringLiteral("404 Not Found")));
    }
    QDir(root).removeRecursively();
}

TEST_F(RemoteContainer, TheUsersProxyCarriesEveryRequest)
{
    const QString root = nettest::MakeTempFolder(QStringLiteral("velcrest-proxied"));
    const QByteArray content = PatternBytes(3 << 20, 23);
    WriteTestFile(root + QStringLiteral("/f.bin"), content);
    nettest::NginxServer nginx(root);
    nettest::TinyproxyServer tinyproxy(QStringLiteral("pxuser"), QStringLiteral("pxpass"));
    nettest::Socks5Server socks(QStringLiteral("sxuser"), QStringLiteral("sxpass"));
    struct Case
    {
        const char *name;
        TSocksVersion version;
        int port;
        QString user, password;
    };
    // One case sends the traffic through an HTTP proxy (a manual proxy with no SOCKS version) and
    // the other through SOCKS5, each with its own credentials.
    for (const Case &c : {Case{"http", TSocksVersion::svNoSocks, tinyproxy.Port(), QStringLiteral("pxuser"),
                               QStringLiteral("pxpass")},
                          Case{"socks5", TSocksVersion::svSocks5, socks.Port(), QStringLiteral("sxuser"),
                               QStringLiteral("sxpass")}}) {
        SCOPED_TRACE(c.name);
        TvcNetWorkerParams params = Params(nginx.Url(QStringLiteral("/f.bin")));
        params.proxy.UseManualProxy = true;
        params.proxy.SocksVer = c.version;
        params.proxy.Server = QStringLiteral("127.0.0.1");
        params.proxy.Port = c.port;
        params.proxy.UseAuth = true;
        params.proxy.UserName = c.user;
        params.proxy.Password = c.password;
        auto worker = Open(params);
        EXPECT_TRUE(worker->IsRangeSupported());
        // Reading at 2 MiB and then from 0 makes the worker start a new transfer, and each
        // transfer must also go through the proxy.
        EXPECT_EQ(ReadAt(*worker, 2 << 20, 1000), content.mid(2 << 20, 1000)); // a moved transfer
        EXPECT_TRUE(ReadAt(*worker, 0, content.size()) == content);

        // With the wrong password Open must fail, which shows the worker makes no direct
        // connection around the proxy.
        params.proxy.Password = QStringLiteral("wrong"); // never around the proxy
        const QString error = ErrorOf([&] { Open(params); });
        EXPECT_NE(error, QStringLiteral("<none>"));
    }
    QDir(root).removeRecursively();
}

// Run only as the child of KilledMidDownloadResumesFromProvenBytes: fetches until it is killed.
TEST(RemoteContainerChild, DISABLED_FetchUntilKilled)
{
    // The parent passes the URL and the cache folder through the environment; without them this
    // test skips.
    const QString url = QString::fromLocal8Bit(qgetenv("VELCREST_TEST_URL"));
    if (url.isEmpty())
        GTEST_SKIP();
    net::THttpClient::GlobalInit();
    InitUserSettings();
    SetNetCachePath(QString::fromLocal8Bit(qgetenv("VELCREST_TEST_CACHE")));
    auto worker = TvcIndyCommonCacheStream::Create([&] {
        TvcNetWorkerParams p;
        p.url = url;
        p.cacheKey = QStringLiteral("killed");
        return p;
    }());
    // A far read breaks the first transfer off, which saves the map; then everything is wanted.
    QByteArray buf(1000, '\0');
    worker->StreamReadRequest(buf.data(), 6 << 20, 1000);
    QByteArray all(8 << 20, '\0');
    worker->StreamReadRequest(all.data(), 0, all.size());
    // Reaching this line means the whole 8 MiB read finished before the parent killed the process.
    FAIL() << "the download was not killed";
}

TEST_F(RemoteContainer, KilledMidDownloadResumesFromProvenBytes)
{
    const QByteArray content = PatternBytes(8 << 20, 22);
    std::atomic<bool> childDone{false};
    // While the child runs, answers are sent in 32768-byte chunks with 10 ms pauses, so the kill
    // lands mid-download; after that they go at full speed.
    ScriptedHttpServer server([&](const ScriptedRequest &req, ScriptedConnection &conn) {
        nettest::ContentFaults slow;
        if (!childDone.load()) {
            slow.slowChunk = 32768;
            slow.slowPauseMs = 10;
        }
        nettest::ServeContent(content, req, conn, slow);
    });
    const QString url = server.Url(QStringLiteral("/big.bin"));
    qputenv("VELCREST_TEST_URL", url.toUtf8());
    qputenv("VELCREST_TEST_CACHE", m_cacheDir.toUtf8());

    // The child is this same test binary, filtered down to the disabled child test.
    const pid_t child = platform::StartDetachedProcess(
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
        {QStringLiteral("--gtest_filter=RemoteContainerChild.DISABLED_FetchUntilKilled"),
         QStringLiteral("--gtest_also_run_disabled_tests")});
    // The child has already inherited the variables; with the URL unset, the child test skips if
    // it ever runs in this process.
    qunsetenv("VELCREST_TEST_URL");

    // Kill it once a map that proves some bytes is on disk (one that names the size alone is 12
    // bytes: under load the first transfer can be broken off before its first byte) and the second
    // transfer is well under way.
    const QString map = m_cacheDir + QStringLiteral("killed.map");
    // Polls for up to 1000 × 10 ms, about 10 s, until the map is larger than 12 bytes.
    for (int i = 0; i < 1000 && QFileInfo(map).size() <= 12; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(QFileInfo(map).size(), 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    childDone = true;
    const size_t childRequests = server.Requests().size();

    auto worker = Open(Params(url, QStringLiteral("killed")));
    EXPECT_EQ(worker->GetSize(), content.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // No request in 20 ms after the open shows that the size was taken from the map.
    EXPECT_EQ(server.Requests().size(), childRequests); // the map knew the size
    const std::vector<TDownloadedChunk> ranges = worker->CacheFile().DownloadedChunks().Snapshot();
    ASSERT_FALSE(ranges.empty());
    // Ranges are 1-based and inclusive, so a range is read from First-1 for Last-First+1 bytes;
    // for example 1..32768 reads 32768 bytes at offset 0.
    for (const TDownloadedChunk &r : ranges) {
        QByteArray got(static_cast<qsizetype>(r.Last - r.First + 1), '\0');
        worker->CacheFile().Read(r.First - 1, got.data(), static_cast<int32_t>(got.size()));
        EXPECT_EQ(got, content.mid(r.First - 1, got.size())) << r.First << "-" << r.Last;
    }
    QByteArray all(content.size(), '\0');
    ASSERT_EQ(worker->StreamReadRequest(all.data(), 0, all.size()), content.size());
    EXPECT_TRUE(all == content);
    const auto requests = server.Requests();
    ASSERT_GT(requests.size(), childRequests);
    // The first request after the restart must start at the first missing byte: when the first
    // range is 1..65536, the next 0-based offset is 65536; when no range starts at byte 1, it is
    // 0.
    EXPECT_EQ(requests[childRequests].RangeStart(),
              ranges.front().First == 1 ? ranges.front().Last : 0); // the first missing byte
}

} // namespace
