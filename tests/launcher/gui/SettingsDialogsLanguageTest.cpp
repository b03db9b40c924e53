// Both settings dialogs in the user's language, through Lumvid's own tables; and their screenshots
// under a real display (scripts/screenshots).
#include "gui/suSetLatestPlatformFmxStyleUnit.h"
#include "launcher/gui/tgNetCacheSettingsFormUnit.h"
#include "launcher/gui/vcWebSettingsFromUnit.h"

#include "foundation/ProductSettings.h"
#include "foundation/llLocalizerApiUnit.h"
#include "foundation/llLocalizerUnit.h"
#include "foundation/llSetupInjectedLocalizerUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "gui/ScriptedDialogs.h"
#include "net/vcNetCacheFileUnit.h"
#include "tests/gui/GuiTestApp.h"
#include "tests/support/TempHome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The localizer with Lumvid's table of `language`, and the hook that hands it the forms' texts.
class Language
{
public:
    explicit Language(const char *language)
    {
        GuiTestApp();
        InstallComponentLoadedHook();
        EXPECT_EQ(SetupInjectedLocalizer(ProgramLanguageResources(), QLatin1String(language)),
                  QLatin1String(language));
    }
    ~Language()
    {
        RemoveComponentLoadedHook();
        ClearLocalizer();
    }
};

class SettingsDialogsLanguage : public testing::Test
{
protected:
    void SetUp() override
    {
        ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QStringLiteral("ru.relay.test"));
        ProductSettings::SetValue(QStringLiteral("FinlandRelayProxyHost"), QStringLiteral("fi.relay.test"));
        InitUserSettings();
    }
    void TearDown() override { DoneUserSettings(); }

    static void StoreManualProxy()
    {
        TvcNetProxySettings manual;
        manual.UseManualProxy = true;
        manual.Server = QStringLiteral("10.0.0.5");
        manual.Port = 3128;
        manual.UseAuth = true;
        manual.UserName = QStringLiteral("anna");
        manual.Password = QStringLiteral("secret");
        SaveProxySettings(manual);
    }
};

TEST_F(SettingsDialogsLanguage, TextsComeFromLumvidsTables)
{
    struct Case
    {
        const char *language;
        const char *title, *automatic, *info, *manualPage, *cacheTitle, *clear;
    } cases[] = {
        {"en", "Internet connection settings", "Choose a proxy automatically (recommended)",
         "Server in use: 10.0.0.5:3128", "Advanced proxy server settings", "Cache settings",
         "Clear cache (0 Bytes)"},
        {"tr", "İnternet bağlantı ayarları", "Proxy'yi otomatik seç (önerilir)",
         "Kullanılan sunucu: 10.0.0.5:3128", "Gelişmiş proxy sunucusu ayarları", "Önbellek ayarları",
         "Önbelleği temizle (0 Bytes)"},
    };
    StoreManualProxy();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        Language language(c.language);
        TfrmSettings network;
        EXPECT_EQ(network.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(network.findChild<QLabel *>(QStringLiteral("lblProxyModeBrute"))->text(),
                  QString::fromUtf8(c.automatic));
        EXPECT_EQ(network.findChild<QLabel *>(QStringLiteral("lblCurrentManualInfo"))->text(),
                  QString::fromUtf8(c.info));
        network.findChild<QPushButton *>(QStringLiteral("btnManualSettings"))->click();
        EXPECT_EQ(network.findChild<QLabel *>(QStringLiteral("lblHeader"))->text(),
                  QString::fromUtf8(c.manualPage));

        gui::ScriptedDialogs dialogs;
        TNetCacheSettingsForm cache(dialogs, [](const QString &, int32_t) { return true; });
        cache.LoadCacheSettings();
        EXPECT_EQ(cache.windowTitle(), QString::fromUtf8(c.cacheTitle));
        EXPECT_EQ(cache.findChild<QPushButton *>(QStringLiteral("btnClearCache"))->text(),
                  QString::fromUtf8(c.clear));
    }
}

// Shows `window` on the display, lets the window manager frame it, and saves the screen's picture of
// it, frame included.
void Shoot(QWidget &window, const QString &file)
{
    window.show();
    window.raise();
    window.activateWindow();
    const QDeadlineTimer settle(1500);
    while (!settle.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    const QRect frame = window.frameGeometry();
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
    window.hide();
}

// Pictures of both dialogs in each language, taken when VELCREST_SCREENSHOT_DIR is set and a
// display is there (scripts/screenshots runs this under Xvfb).
TEST_F(SettingsDialogsLanguage, Screenshots)
{
    GuiTestApp();
    const QString dir = qEnvironmentVariable("VELCREST_SCREENSHOT_DIR");
    if (dir.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY") ||
        QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "VELCREST_SCREENSHOT_DIR or a display is missing";
    // The program's own look.
    SetLatestPlatformFmxStyle();
    QDir().mkpath(dir);
    for (const char *code : {"en", "tr", "ru"}) {
        Language language(code);
        const QString suffix = QStringLiteral("-%1.png").arg(QLatin1String(code));
        SaveProxySettings(DefaultProxySettings());
        {
            TfrmSettings network;
            Shoot(network, dir + QStringLiteral("/lumvid-network") + suffix);
        }
        StoreManualProxy();
        {
            TfrmSettings network;
            network.findChild<QPushButton *>(QStringLiteral("btnManualSettings"))->click();
            Shoot(network, dir + QStringLiteral("/lumvid-network-manual") + suffix);
        }
        WriteTestFile(GetNetCachePath(true) + QStringLiteral("entry.cache"), QByteArray(1536, 'x'));
        {
            gui::ScriptedDialogs dialogs;
            TNetCacheSettingsForm cache(dialogs, [](const QString &, int32_t) { return true; });
            cache.LoadCacheSettings();
            Shoot(cache, dir + QStringLiteral("/lumvid-cache") + suffix);
        }
    }
}

} // namespace
