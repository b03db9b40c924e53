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
        file.write(vcp::ContainerHeader() + vcp::Entry("config", vcp::EncipheredConfig(xml, key)) +
                   vcp::Entry("video", PatternBytes(256 * 1024)));
        file.close();
        nginx = std::make_unique<NginxServer>(root);
    }
    void TearDown() override
    {
        nginx.reset();
        DoneUserSettings();
    }

    // The address as the step machine makes it from a link, then the configuration's ID.
    QString Open(const QString &link)
    {
        TUrlGateManager gates;
        gates.RegisterGate<TYaDiskUrlGate>();
        gates.RegisterGate<TDropboxUrlGate>();
        const QString url = UrlHostToAscii(gates.UngateUrl(UrlHostToAscii(LinkToUrl(link))));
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
    std::unique_ptr<NginxServer> nginx;
};

} // namespace

TEST_F(RemoteRoad, LinkOfTheSchemeGivesTheConfigurationOfTheServedFile)
{
    const QString link = QStringLiteral("velcrest://h|127.0.0.1:%1/files/book one.vcp").arg(nginx->Port());
    EXPECT_EQ(LinkToUrl(link), QStringLiteral("http://127.0.0.1:%1/files/book%20one.vcp").arg(nginx->Port()));
    EXPECT_EQ(Open(link), QStringLiteral("remote-1"));
}

TEST_F(RemoteRoad, CloudShareLinkResolvedByTheServiceStandInGivesTheConfiguration)
{
    TestCertificate cert;
    net::THttpClient::SetDefaultCaFile(cert.WritePem(QDir::tempPath() + QStringLiteral("/ca.pem")));
    const QByteArray href = nginx->Url(QStringLiteral("/files/book%20one.vcp")).toUtf8();
    ScriptedHttpServer api(
        [&](const ScriptedRequest &, ScriptedConnection &c) {
            c.Send(HttpAnswer("200 OK", {"Content-Type: application/json"}, "{\"href\":\"" + href + "\"}"));
        },
        &cert);
    ProductSettings::SetValue(QStringLiteral("YandexDiskApiBase"),
                              QStringLiteral("https://127.0.0.1:%1").arg(api.Port()));
    ProductSettings::SetValue(QStringLiteral("YandexDiskShortHost"), QStringLiteral("yadi.sk"));

    // The share host is never contacted: only the stand-in API and the file's server are.
    EXPECT_EQ(Open(QStringLiteral("velcrest://s|yadi.sk/d/Share42")), QStringLiteral("remote-1"));
    ASSERT_EQ(api.Requests().size(), 1u);
    EXPECT_TRUE(api.Requests()[0].target.contains("public_key=https://yadi.sk/d/Share42&path="));
    net::THttpClient::SetDefaultCaFile(QString());
}
