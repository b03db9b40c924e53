// The remote road without a window: a link of the product's scheme, or a cloud share link resolved
// by a local stand-in of the service's API, becomes an address whose configuration the loader reads
// from the test nginx through the cache.
#include "launcher/tgUtilsUnit.h"
#include "net/HttpClient.h"
#include "net/vcDropboxUrlGateUnit.h"
#include "net/vcYaDiskUrlGateUnit.h"
#include "player/vcVcpConfiguratorLoader.h"
#include "tests/net/support/LocalServers.h"
#include "tests/net/support/ScriptedHttpServer.h"
#include "tools/vcppack/VcpWriter.h"

#include "foundation/ProductSettings.h"
#include "foundation/suAESUnit.h"
#include "foundation/vcSettingsUnit.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

using namespace nettest;

namespace {

const QString kKeyHex = QStringLiteral("00112233445566778899aabbccddeeff");

class RemoteRoad : public testing::Test
{
protected:
    void SetUp() override
    {
        ProductSettings::SetValue(QStringLiteral("CipherKey"), kKeyHex);
        ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QString());
        InitUserSettings();
        TAESKey key;
        ASSERT_TRUE(AESKeyFromHex(kKeyHex, key));
        const QString xml =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><table name=\"Params\">"
                           "<variable name=\"ID\">remote-1</variable></table>"
                           "<table name=\"InetPartners\"><variable name=\"CashPoints\">p</variable>"
                           "</table></config>");
        root = QDir::tempPath() + QStringLiteral("/www");
        QDir().mkpath(root + QStringLiteral("/files"));
        QFile file(root + QStringLiteral("/files/book one.vcp"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        vcpBytes = vcp::ContainerHeader() + vcp::Entry("config", vcp::EncipheredConfig(xml, key)) +
                   vcp::Entry("video", PatternBytes(256 * 1024));
        file.write(vcpBytes);
        file.close();
        nginx = std::make_unique<NginxServer>(root);
    }
    void TearDown() override
    {
        nginx.reset();
        DoneUserSettings();
    }

    // The address as the step machine makes it from a link, then the configuration's ID ("error: "
    // and the message when the road fails).
    QString Open(const QString &link)
    {
        TUrlGateManager gates;
        gates.RegisterGate<TYaDiskUrlGate>();
        gates.RegisterGate<TDropboxUrlGate>();
        QString url;
        try {
            url = UrlHostToAscii(gates.UngateUrl(UrlHostToAscii(LinkToUrl(link))));
        } catch (const Exception &e) {
            return QStringLiteral("error: ") + e.Message();
        }
        TConfiguratorLoaderThread::Options options;
        options.installAgent = [](const QString &, int32_t) { return true; };
        TConfiguratorLoaderThread loader(url, true, LoadProxySettings(), {}, options);
        QDeadlineTimer deadline(20000);
        while (loader.GetState() == cltsWorking && !deadline.hasExpired())
            QThread::msleep(10);
        if (loader.GetState() != cltsFinished)
            return QStringLiteral("error: ") + loader.ErrorMessage();
        return loader.Config()->GetVariable(QStringLiteral("Params"), QStringLiteral("ID"));
    }

    QString root;
    QByteArray vcpBytes;
    std::unique_ptr<NginxServer> nginx;
};

} // namespace

TEST_F(RemoteRoad, LinkOfTheSchemeGivesTheConfigurationOfTheServedFile)
{
    const QString link = QStringLiteral("velcrest://h|127.0.0.1:%1/files/book one.vcp").arg(nginx->Port());
    EXPECT_EQ(LinkToUrl(link), QStringLiteral("http://127.0.0.1:%1/files/book%20one.vcp").arg(nginx->Port()));
    EXPECT_EQ(Open(link), QStringLiteral("remote-1"));
}

// A cloud share link resolved by stand-ins of the services: on https all the way, the file's
// configuration is read. What starts on https stays there: an https answer that names the file on
// plain http (the API's address, a probe's or the file server's redirect) ends the road with the
// client's error for a redirect off https, and nothing is read over http.
TEST_F(RemoteRoad, CloudShareLinksGiveTheConfigurationOnlyOverHttps)
{
    TestCertificate cert;
    net::THttpClient::SetDefaultCaFile(cert.WritePem(QDir::tempPath() + QStringLiteral("/ca.pem")));
    ScriptedHttpServer plain(
        [&](const ScriptedRequest &r, ScriptedConnection &c) { ServeContent(vcpBytes, r, c); });
    const QByteArray offHttps = plain.Url(QStringLiteral("/files/book.vcp")).toUtf8();
    // The service's storage: the file at /files/book.vcp, redirects elsewhere.
    QByteArray storageLocation;
    ScriptedHttpServer storage(
        [&](const ScriptedRequest &r, ScriptedConnection &c) {
            if (r.target == "/files/book.vcp")
                ServeContent(vcpBytes, r, c);
            else
                c.Send(HttpAnswer("302 Found", {"Location: " + storageLocation}, ""));
        },
        &cert);
    QByteArray href;
    ScriptedHttpServer api(
        [&](const ScriptedRequest &, ScriptedConnection &c) {
            c.Send(HttpAnswer("200 OK", {"Content-Type: application/json"}, "{\"href\":\"" + href + "\"}"));
        },
        &cert);
    ProductSettings::SetValue(QStringLiteral("YandexDiskApiBase"),
                              QStringLiteral("https://127.0.0.1:%1").arg(api.Port()));
    ProductSettings::SetValue(QStringLiteral("YandexDiskShortHost"), QStringLiteral("yadi.sk"));
    ProductSettings::SetValue(QStringLiteral("DropboxWebHost"), QStringLiteral("dropbox.com"));
    ProductSettings::SetValue(QStringLiteral("DropboxContentHost"),
                              QStringLiteral("127.0.0.1:%1").arg(storage.Port()));
    const QString yandex = QStringLiteral("velcrest://s|yadi.sk/d/Share42");
    const QString dropbox = QStringLiteral("velcrest://s|www.dropbox.com/s/book.vcp");
    const QByteArray file = storage.Url(QStringLiteral("/files/book.vcp")).toUtf8();
    const QByteArray probe = storage.Url(QStringLiteral("/get")).toUtf8();
    const QString refused =
        QStringLiteral("error: Redirect refused: %1 sends the request on to %2, off https");
    const struct
    {
        const char *name;
        QString link;
        QByteArray href;
        QByteArray location;
        QString result;
    } rows[] = {
        {"the API names the file on https", yandex, file, {}, QStringLiteral("remote-1")},
        {"a probe names the file on https", yandex, probe, file, QStringLiteral("remote-1")},
        {"the API names the file on http",
         yandex,
         offHttps,
         {},
         refused.arg(TYaDiskUrlGate::PublicApiUrl(QStringLiteral("https://yadi.sk/d/Share42")),
                     QString::fromUtf8(offHttps))},
        {"a probe is redirected to http", yandex, probe, offHttps,
         refused.arg(QString::fromUtf8(probe), QString::fromUtf8(offHttps))},
        {"the content host redirects to http",
         dropbox,
         {},
         offHttps,
         refused.arg(storage.Url(QStringLiteral("/s/book.vcp")), QString::fromUtf8(offHttps))},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        href = row.href;
        storageLocation = row.location;
        const size_t asked = api.Requests().size();
        const QString result = Open(row.link);
        // The loader's error may tell more around the worker's.
        if (row.result.startsWith(QLatin1String("error: ")))
            EXPECT_TRUE(result.startsWith(QLatin1String("error: ")) && result.contains(row.result.mid(7)))
                << result.toStdString();
        else
            EXPECT_EQ(result, row.result);
        EXPECT_TRUE(plain.Requests().empty());
        if (row.link == yandex) {
            // The share host is never contacted: only the stand-in API and the storage are.
            ASSERT_EQ(api.Requests().size(), asked + 1);
            EXPECT_TRUE(api.Requests().back().target.contains("public_key=https://yadi.sk/d/Share42&path="));
        }
    }
    net::THttpClient::SetDefaultCaFile(QString());
}
