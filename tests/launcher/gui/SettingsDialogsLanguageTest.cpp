// Both settings dialogs in the user's language, through Lumvid's own tables; and their screenshots
// under a real display (scripts/screenshots).
#include "gui/suSetLatestPlatformFmxStyleUnit.h"
#include "launcher/gui/MainFormUnit.h"
#include "launcher/gui/TextPageBrowser.h"
#include "launcher/gui/tgNetCacheSettingsFormUnit.h"
#include "launcher/gui/tgVcpDownloadErrorFormUnit.h"
#include "launcher/gui/vcOpenLinkFormUnit.h"
#include "launcher/gui/vcWebSettingsFromUnit.h"

#include "foundation/ProductSettings.h"
#include "foundation/llLocalizerApiUnit.h"
#include "foundation/llLocalizerUnit.h"
#include "foundation/llSetupInjectedLocalizerUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "gui/ScriptedDialogs.h"
#include "net/vcNetCacheFileUnit.h"
#include "tests/gui/GuiTestApp.h"
#include "tests/gui/TextShown.h"
#include "tests/support/TempHome.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The localizer with Lumvid's table of `language`, and the hook that hands it the forms' texts.
class Language
{
public:
    // Requires the localizer to report the requested language back, so a silent fallback to
    // another table fails the test.
    explicit Language(const char *language)
    {
        GuiTestApp();
        // Forms built while this object lives get their texts from the table; build them inside
        // its scope.
        InstallComponentLoadedHook();
        EXPECT_EQ(SetupInjectedLocalizer(ProgramLanguageResources(), QLatin1String(language)),
                  QLatin1String(language));
    }
    // Undoes the constructor in reverse order, so the next language starts without a localizer.
    ~Language()
    {
        RemoveComponentLoadedHook();
        ClearLocalizer();
    }
};

// Gives each test fixed relay proxy hosts and fresh user settings, released again in `TearDown`.
class SettingsDialogsLanguage : public testing::Test
{
protected:
    void SetUp() override
    {
        ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QStringLiteral("ru.relay.test"));
        ProductSettings::SetValue(QStringLiteral("FinlandRelayProxyHost"), QStringLiteral("fi.relay.test"));
        // Paired with `DoneUserSettings` in `TearDown`; the proxy settings saved in the tests go
        // to these user settings.
        InitUserSettings();
    }
    void TearDown() override { DoneUserSettings(); }

    // The info label's expected text is this server and port joined by a colon; user name and
    // password are set but do not appear in it.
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
    // Stored once, so every language reads the same manual proxy.
    StoreManualProxy();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        // Scoped to one iteration; its destructor removes this language before the next is set up.
        Language language(c.language);
        // Constructed after the localizer, since the texts are checked right after construction.
        TfrmSettings network;
        EXPECT_EQ(network.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(network.findChild<QLabel *>(QStringLiteral("lblProxyModeBrute"))->text(),
                  QString::fromUtf8(c.automatic));
        EXPECT_EQ(network.findChild<QLabel *>(QStringLiteral("lblCurrentManualInfo"))->text(),
                  QString::fromUtf8(c.info));
        // Switches the dialog to its manual page, whose header label is then checked.
        network.findChild<QPushButton *>(QStringLiteral("btnManualSettings"))->click();
        EXPECT_EQ(network.findChild<QLabel *>(QStringLiteral("lblHeader"))->text(),
                  QString::fromUtf8(c.manualPage));

        gui::ScriptedDialogs dialogs;
        // The callback answers true for any arguments.
        TNetCacheSettingsForm cache(dialogs, [](const QString &, int32_t) { return true; });
        // The expected button text carries a size of 0 Bytes, so the cache is empty at this point.
        cache.LoadCacheSettings();
        EXPECT_EQ(cache.windowTitle(), QString::fromUtf8(c.cacheTitle));
        EXPECT_EQ(cache.findChild<QPushButton *>(QStringLiteral("btnClearCache"))->text(),
                  QString::fromUtf8(c.clear));
    }
}

// A path of 300 characters without a blank to break it at.
QString LongPath()
{
    // 27 + 120 + 1 + 140 + 9 = 297 characters, with slashes as the only separators.
    return QStringLiteral("/Users/anna/Library/Caches/") + QString(120, QLatin1Char('x')) + QLatin1Char('/') +
           QString(140, QLatin1Char('y')) + QStringLiteral("/book.vcp");
}

// Every label of `window` that shows a text shows all of it.
void ExpectEveryLabelShown(QWidget &window)
{
    // Showing and processing events lets the layout settle before any label is measured.
    window.show();
    QCoreApplication::processEvents();
    // Hidden and empty labels are skipped, so a page has to be current for its labels to be
    // checked.
    for (const QLabel *label : window.findChildren<QLabel *>())
        if (label->isVisible() && !label->text().isEmpty())
            ExpectWholeTextShown(label);
}

TEST_F(SettingsDialogsLanguage, EveryLabelShowsItsWholeText)
{
    // Each window and dialog of Lumvid in each language, with the long texts from outside that its
    // labels can carry: a proxy server's name, and a path in an error.
    const QString server =
        QStringLiteral("proxy.") + QString(200, QLatin1Char('p')) + QStringLiteral(".example");
    // The texts the steps put on the main window's pages.
    struct Page
    {
        const char *page, *label;
        std::vector<const char *> texts;
    } const pages[] = {
        {"tiInfo", "lblInfoCaption", {"Получение параметров", "Подготовка к запуску"}},
        {"tiInfo",
         "lblInfo",
         {"Получаем параметры файла. Пожалуйста, подождите...", "Контроль целостности содержимого...",
          "Поиск обновлений плеера..."}},
        {"tiProgress",
         "lblProgressText",
         {"Загрузка компонентов плеера...", "Загрузка обновлений плеера..."}},
    };
    // The program's own look.
    GuiTestApp();
    // Applied before any form is built, so labels are measured in the style the program itself
    // uses.
    SetLatestPlatformFmxStyle();
    for (const char *code : {"en", "tr", "ru"}) {
        SCOPED_TRACE(code);
        Language language(code);
        {
            // The server name is 6 + 200 + 8 = 214 characters, saved before the dialog is built so
            // its info label carries it.
            TvcNetProxySettings manual;
            manual.UseManualProxy = true;
            manual.Server = server;
            manual.Port = 3128;
            SaveProxySettings(manual);
            TfrmSettings network;
            ExpectEveryLabelShown(network);
            // Confirms the long name really reached the label, so the check above measured it.
            EXPECT_TRUE(
                network.findChild<QLabel *>(QStringLiteral("lblCurrentManualInfo"))->text().contains(server));
            network.findChild<QPushButton *>(QStringLiteral("btnManualSettings"))->click();
            // Checked again after switching, since the manual page's labels were hidden before.
            ExpectEveryLabelShown(network);
        }
        {
            gui::ScriptedDialogs dialogs;
            TNetCacheSettingsForm cache(dialogs, [](const QString &, int32_t) { return true; });
            cache.LoadCacheSettings();
            ExpectEveryLabelShown(cache);
        }
        {
            TOpemLinkForm link;
            ExpectEveryLabelShown(link);
        }
        {
            // Built with the text view, so no web engine is needed; the address with the long path
            // reaches the error labels.
            TtgVcpDownloadErrorForm page(nullptr,
                                         [](QWidget *parent) { return new TTextPageBrowser(parent); });
            page.LoadFromString(QString(), QStringLiteral("<p>Not found</p>"),
                                QStringLiteral("http://host") + LongPath(), QString());
            ExpectEveryLabelShown(page);
        }
        {
            gui::ScriptedDialogs dialogs;
            TfrmMain::Services services;
            services.dialogs = &dialogs;
            services.bundlePath = QStringLiteral("/Applications/Lumvid.app");
            TfrmMain main(services);
            ExpectEveryLabelShown(main);
            auto *frames = main.findChild<QStackedWidget *>(QStringLiteral("tbFrames"));
            for (const Page &p : pages) {
                // Each page is made current so its label is visible, then given every text the
                // program's steps put there, translated in the current language.
                frames->setCurrentWidget(main.findChild<QWidget *>(QLatin1String(p.page)));
                auto *label = main.findChild<QLabel *>(QLatin1String(p.label));
                for (const char *text : p.texts) {
                    label->setText(Translate(QString::fromUtf8(text)));
                    // Lets the label relayout with the new text before it is measured.
                    QCoreApplication::processEvents();
                    ExpectWholeTextShown(label);
                }
            }
            main.close();
        }
        // The message box of a failed run, with a path in its error, as the program shows it.
        const QString failure = Translate(QStringLiteral("Во время запуска произошла ошибка: ")) +
                                QStringLiteral("\r\n\r\n") + LongPath() +
                                QStringLiteral(": No such file or directory");
        // The message once and repeated 60 times, so the box is checked with a very long text as
        // well.
        for (const QString &text : {failure, failure.repeated(60)}) {
            bool seen = false;
            // `Message` blocks in its modal loop; this zero-delay timer runs inside that loop,
            // inspects the box and closes it, which lets `Message` return.
            QTimer::singleShot(0, [&] {
                QWidget *box = QApplication::activeModalWidget();
                ASSERT_TRUE(box);
                for (const QLabel *label : box->findChildren<QLabel *>())
                    if (label->text() == text) {
                        // Set only when a label carries exactly the message, so the check after
                        // `Message` proves the text was shown at all.
                        seen = true;
                        ExpectWholeTextShown(label);
                    }
                box->close();
            });
            gui::QtDialogs().Message(nullptr, gui::MessageKind::Error, text, gui::Ok);
            EXPECT_TRUE(seen);
        }
    }
}

// Shows `window` on the display, lets the window manager frame it, and saves the screen's picture of
// it, frame included.
void Shoot(QWidget &window, const QString &file)
{
    window.show();
    window.raise();
    window.activateWindow();
    // For 1.5 seconds events are processed every 20 ms, giving the window manager time to frame
    // and paint the window.
    const QDeadlineTimer settle(1500);
    while (!settle.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    const QRect frame = window.frameGeometry();
    // Grabbing window 0 at the frame's rectangle takes the screen's pixels, decorations included,
    // which the widget alone would not draw.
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
    // The offscreen platform has no screen to grab, so it is skipped like a missing display.
    if (dir.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY") ||
        QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "VELCREST_SCREENSHOT_DIR or a display is missing";
    // The program's own look.
    SetLatestPlatformFmxStyle();
    QDir().mkpath(dir);
    for (const char *code : {"en", "tr", "ru"}) {
        Language language(code);
        // For example "-tr.png" for the Turkish pictures.
        const QString suffix = QStringLiteral("-%1.png").arg(QLatin1String(code));
        // Default settings for the first picture, then the manual proxy for the manual page.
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
        // A 1536-byte cache entry, so the cache dialog's picture shows a size other than zero.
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
