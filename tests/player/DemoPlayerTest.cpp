// End to end on the build's demo container: the configuration is read, the carried player build is
// chosen, its signature checked against the product's key, the bundle installed, and the demo player
// started with the file's path.
#include "foundation/ProductSettings.h"
#include "player/vcDownloadPlayersUtilsUnit.h"
#include "player/vcPlayerDependenciesMacUnit.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"
#include "tests/player/ZipFixture.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

TEST(DemoPlayer, OpensTheDemoContainer)
{
    const QString demo = QStringLiteral(VELCREST_BINARY_DIR "/demo/demo.vcp");
    ASSERT_TRUE(QFileInfo::exists(demo)) << "build the demo_vcp target";
    UseBuildProductSettings();
    for (const char *key : {"CipherKey", "PlayerSignKey", "PlayerDownloadBase"})
        RestoreProductValue(QString::fromLatin1(key));

    const QString log = TestHome() + "/player.log";
    qputenv("VELCREST_DEMO_PLAYER_LOG", QFile::encodeName(log));
    qputenv("QT_QPA_PLATFORM", "offscreen");

    std::unique_ptr<TConfigurator> config = LoadConfigFromFile(demo);
    auto logic = TMacLauncherLogic::Create(*config, true);
    const QString hash = logic->GetPlayerHash();
    ASSERT_EQ(logic->GetComponentsToDownload().size(), 1u);
    logic->ExtractComponentsFromVcp(demo);

    const QString bundle = TestHome() + "/Library/Application Support/Velcrest Player/" + hash + ".app";
    EXPECT_TRUE(QFileInfo(bundle + "/Contents/MacOS/demoplayer").isExecutable());
    EXPECT_EQ(logic->GetInstalledPlayerVersion(hash), 502);
    EXPECT_TRUE(logic->GetComponentsToDownload().empty());
#if defined(__x86_64__)
    EXPECT_FALSE(TMacLauncherLogic::PlayerLacksX86_64(bundle));
#endif

    logic->LaunchPlayer(demo, true);
    QElapsedTimer timer;
    timer.start();
    while (QFileInfo(log).size() == 0 && timer.elapsed() < 20000)
        QThread::msleep(20);
    QThread::msleep(50);
    EXPECT_EQ(ReadTestFile(log), "Velcrest demo player: " + demo.toUtf8() + "\n");
    qunsetenv("VELCREST_DEMO_PLAYER_LOG");
}
