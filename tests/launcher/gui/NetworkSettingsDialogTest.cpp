// The network settings dialog driven as a user drives it, offscreen, over the real settings store.
#include "launcher/gui/vcWebSettingsFromUnit.h"

#include "foundation/ProductSettings.h"
#include "foundation/vcSettingsUnit.h"
#include "foundation/vcUserSettingsUnit.h"
#include "net/HttpClient.h"
#include "net/vcNetBaseCommonStream.h"
#include "net/vcNetIndyCommonStreamUnit.h"
#include "tests/gui/GuiTestApp.h"
#include "tests/net/support/LocalServers.h"
#include "tests/support/TempHome.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Turns the UTF-8 source literals of the expected Russian captions into QStrings for comparison
// with widget text.
QString ru(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Relay addresses as the server field shows them: the relay host and port that SetUp writes into
// the product settings, joined by a colon.
const QString kRussia = QStringLiteral("ru.relay.test:1234");
const QString kFinland = QStringLiteral("fi.relay.test:1234");

class NetworkSettingsDialog : public testing::Test
{
protected:
    // Product settings for both relays and their shared login are written before InitUserSettings
    // and before any dialog is built. The dialog reads them when it is constructed, which is how
    // it knows which relays to offer.
    void SetUp() override
    {
        GuiTestApp();
        ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QStringLiteral("ru.relay.test"));
        ProductSettings::SetValue(QStringLiteral("RelayProxyPort"), QStringLiteral("1234"));
        ProductSettings::SetValue(QStringLiteral("FinlandRelayProxyHost"), QStringLiteral("fi.relay.test"));
        ProductSettings::SetValue(QStringLiteral("FinlandRelayProxyPort"), QStringLiteral("1234"));
        ProductSettings::SetValue(QStringLiteral("RelayProxyUser"), QStringLiteral("nvzjao"));
        ProductSettings::SetValue(QStringLiteral("RelayProxyPassword"), QStringLiteral("5rw_mo"));
        InitUserSettings();
    }
    // Pairs with InitUserSettings in SetUp, so each test closes the user settings it opened.
    void TearDown() override { DoneUserSettings(); }

    // The settings the dialog is expected to store for a relay choice. Server keeps only the text
    // before the first colon, so kRussia gives "ru.relay.test". Port, user and password repeat the
    // values SetUp gives the relays.
    static TvcNetProxySettings Relay(const QString &address)
    {
        TvcNetProxySettings r;
        r.UseManualProxy = true;
        r.Server = address.section(QLatin1Char(':'), 0, 0);
        r.Port = 1234;
        r.UseAuth = true;
        r.UserName = QStringLiteral("nvzjao");
        r.Password = QStringLiteral("5rw_mo");
        return r;
    }
    // A manual proxy without a login. Every field not set here keeps its TvcNetProxySettings
    // default.
    static TvcNetProxySettings Manual(const QString &server, int32_t port, TSocksVersion socks)
    {
        TvcNetProxySettings r;
        r.UseManualProxy = true;
        r.Server = server;
        r.Port = port;
        r.SocksVer = socks;
        return r;
    }
};

// One open dialog and its controls by their names.
struct Dialog
{
    // Built with the Dialog, so tests store their settings before declaring a Dialog. The form
    // shows what the store holds at that moment.
    TfrmSettings form;

    template <typename T> T *get(const char *name)
    {
        // Widgets are looked up by object name. A failed lookup is recorded as a non-fatal failure
        // that names the widget.
        T *w = form.findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QRadioButton *rb(const char *name) { return get<QRadioButton>(name); }
    QLineEdit *edit(const char *name) { return get<QLineEdit>(name); }
    QCheckBox *sw(const char *name) { return get<QCheckBox>(name); }
    QString info() { return get<QLabel>("lblCurrentManualInfo")->text(); }
    // The caption of the chosen mode is drawn in bold. The tests use the font's bold flag as the
    // visible mark of the current choice.
    bool bold(const char *caption) { return get<QLabel>(caption)->font().bold(); }
    bool onManualPage()
    {
        // Page 2 is showing exactly when the stacked widget's current widget is tabManualSettings.
        return get<QStackedWidget>("tbcTabControl")->currentWidget() == get<QWidget>("tabManualSettings");
    }
    // The names of the checked mode buttons.
    QStringList checked()
    {
        QStringList names;
        // The buttons are read in a fixed order, so results compare directly with expected lists.
        // An empty list means no mode is checked, which is how an active manual proxy appears on
        // page 1.
        for (const char *n : {"rbProxyModeDirect", "rbProxyModeWindowsAuto", "rbProxyModeBrute",
                              "rbProxyModeRussian", "rbProxyModeFinland"})
            if (rb(n)->isChecked())
                names << QLatin1String(n);
        return names;
    }
    // From page 2 this returns to page 1. From page 1 it closes the dialog as accepted, and the
    // tests below expect the choice to be saved then.
    void back() { get<QToolButton>("btnBack")->click(); }
    void openManualPage() { get<QPushButton>("btnManualSettings")->click(); }
};

// ServerText drops the port when it equals the default for the proxy type (80 without SOCKS, 1080
// with any SOCKS version) or when it is 0. So ("proxy", 80, SOCKS5) shows "proxy:80", while
// ("proxy", 80, no SOCKS) shows "proxy".
TEST(NetworkSettingsText, ServerTextAndItsParse)
{
    using S = TSocksVersion;
    struct Shown
    {
        QString server;
        int32_t port;
        S socks;
        QString text;
    } shown[] = {
        {QStringLiteral("10.0.0.5"), 3128, S::svNoSocks, QStringLiteral("10.0.0.5:3128")},
        {QStringLiteral("proxy"), 0, S::svNoSocks, QStringLiteral("proxy")},
        {QStringLiteral("proxy"), 0, S::svSocks5, QStringLiteral("proxy")},
        {QStringLiteral("proxy"), 80, S::svNoSocks, QStringLiteral("proxy")},
        {QStringLiteral("proxy"), 80, S::svSocks5, QStringLiteral("proxy:80")},
        {QStringLiteral("proxy"), 1080, S::svSocks4, QStringLiteral("proxy")},
        {QStringLiteral("proxy"), 1080, S::svSocks4A, QStringLiteral("proxy")},
        {QStringLiteral("proxy"), 1080, S::svNoSocks, QStringLiteral("proxy:1080")},
        {QString(), 8080, S::svNoSocks, QStringLiteral(":8080")},
    };
    for (const Shown &c : shown) {
        TvcNetProxySettings r;
        r.Server = c.server;
        r.Port = c.port;
        r.SocksVer = c.socks;
        EXPECT_EQ(TfrmSettings::ServerText(r), c.text) << c.text.toStdString();
    }

    // ParseServerText takes the port after the last colon. When that text does not parse, it falls
    // back to 80 if http is true, else 1080.
    struct Parsed
    {
        QString text;
        bool http;
        QString server;
        int32_t port;
    } parsed[] = {
        {QStringLiteral("proxy.local:8080"), true, QStringLiteral("proxy.local"), 8080},
        {QStringLiteral("proxy.local"), true, QStringLiteral("proxy.local"), 80},
        {QStringLiteral("proxy.local"), false, QStringLiteral("proxy.local"), 1080},
        // a trailing colon stays in the server; the port is the type's default
        {QStringLiteral("proxy.local:"), true, QStringLiteral("proxy.local:"), 80},
        {QStringLiteral("proxy.local:"), false, QStringLiteral("proxy.local:"), 1080},
        // blanks are trimmed before the colon is cut off: a blank before it stays
        {QStringLiteral(" proxy.local:8080"), true, QStringLiteral("proxy.local"), 8080},
        {QStringLiteral("proxy.local :8080"), true, QStringLiteral("proxy.local "), 8080},
        // only the text after the last colon is the port
        {QStringLiteral("fe80::1:3128"), true, QStringLiteral("fe80::1"), 3128},
        {QStringLiteral("a:b:c"), false, QStringLiteral("a:b"), 1080},
        {QStringLiteral("proxy:abc"), true, QStringLiteral("proxy"), 80},
        {QStringLiteral("proxy:$1F90"), true, QStringLiteral("proxy"), 8080},
        {QStringLiteral("proxy:-5"), true, QStringLiteral("proxy"), -5},
        {QStringLiteral("proxy: 81"), true, QStringLiteral("proxy"), 80},
        {QString(), true, QString(), 80},
        {QStringLiteral(":"), false, QStringLiteral(":"), 1080},
    };
    for (const Parsed &c : parsed) {
        const TfrmSettings::ServerAndPort result = TfrmSettings::ParseServerText(c.text, c.http);
        EXPECT_EQ(result.server, c.server) << "'" << c.text.toStdString() << "'";
        EXPECT_EQ(result.port, c.port) << "'" << c.text.toStdString() << "'";
    }
}

TEST_F(NetworkSettingsDialog, OpensOnTheStoredChoice)
{
    // Manual proxy and automatic choice both on: the case "auto and manual" expects the automatic
    // mode to win on opening.
    TvcNetProxySettings both = Manual(QStringLiteral("10.0.0.5"), 3128, TSocksVersion::svNoSocks);
    both.AutoBrute = true;
    // DefaultProxySettings with AutoBrute cleared is what the dialog opens as a direct connection.
    // The fresh case shows that an empty store opens on the automatic mode.
    TvcNetProxySettings direct = DefaultProxySettings();
    direct.AutoBrute = false;
    TvcNetProxySettings socks4a = Manual(QStringLiteral("s.local"), 1080, TSocksVersion::svSocks4A);
    struct Case
    {
        const char *name;
        std::optional<TvcNetProxySettings> stored; // nothing: fresh settings
        QStringList checked;
        const char *boldCaption;
        bool manual;
        QString info;
        QString server;
        // socksIndex is the SOCKS combo position the dialog shows: 0 for no SOCKS, 1 for SOCKS4
        // and SOCKS4A, 2 for SOCKS5.
        int socksIndex;
    } cases[] = {
        {"fresh", std::nullopt, {QStringLiteral("rbProxyModeBrute")}, "lblProxyModeBrute", false, {}, {}, 0},
        {"direct", direct, {QStringLiteral("rbProxyModeDirect")}, "lblProxyModeDirect", false, {}, {}, 0},
        {"manual",
         Manual(QStringLiteral("10.0.0.5"), 3128, TSocksVersion::svNoSocks),
         {},
         nullptr,
         true,
         ru("Используется сервер: 10.0.0.5:3128"),
         QStringLiteral("10.0.0.5:3128"),
         0},
        {"manual on 80",
         Manual(QStringLiteral("p.local"), 80, TSocksVersion::svNoSocks),
         {},
         nullptr,
         true,
         ru("Используется сервер: p.local"),
         QStringLiteral("p.local"),
         0},
        {"socks5 on 80",
         Manual(QStringLiteral("p.local"), 80, TSocksVersion::svSocks5),
         {},
         nullptr,
         true,
         ru("Используется сервер: p.local:80"),
         QStringLiteral("p.local:80"),
         2},
        {"socks4a",
         socks4a,
         {},
         nullptr,
         true,
         ru("Используется сервер: s.local"),
         QStringLiteral("s.local"),
         1},
        {"finland",
         Relay(kFinland),
         {QStringLiteral("rbProxyModeFinland")},
         "lblProxyModeFinland",
         true,
         {},
         kFinland,
         0},
        {"russia",
         Relay(kRussia),
         {QStringLiteral("rbProxyModeRussian")},
         "lblProxyModeRussian",
         true,
         {},
         kRussia,
         0},
        // the automatic choice wins and switches the manual proxy off (leaving saves that)
        {"auto and manual",
         both,
         {QStringLiteral("rbProxyModeBrute")},
         "lblProxyModeBrute",
         false,
         {},
         QStringLiteral("10.0.0.5:3128"),
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own home folder. The settings are then closed and reopened so the
        // store is read from that empty folder before anything is saved.
        TempHome home;
        DoneUserSettings();
        InitUserSettings();
        // Without a stored value the dialog opens on whatever a fresh store gives.
        if (c.stored)
            SaveProxySettings(*c.stored);
        Dialog d;
        EXPECT_EQ(d.checked(), c.checked);
        // At most one caption may be bold: the expected one, or none when boldCaption is null, as
        // it is for a manual proxy.
        for (const char *caption :
             {"lblProxyModeDirect", "lblProxyModeBrute", "lblProxyModeRussian", "lblProxyModeFinland"})
            EXPECT_EQ(d.bold(caption),
                      c.boldCaption && QLatin1String(caption) == QLatin1String(c.boldCaption))
                << caption;
        EXPECT_EQ(d.sw("swUseManualProxy")->isChecked(), c.manual);
        EXPECT_EQ(d.info(), c.info);
        EXPECT_EQ(d.edit("edManualProxyServer")->text(), c.server);
        EXPECT_EQ(d.get<QComboBox>("cbbSocksVer")->currentIndex(), c.socksIndex);
        // Whatever is stored, the dialog opens on page 1, and the Windows automatic mode is never
        // visible.
        EXPECT_FALSE(d.onManualPage());
        EXPECT_FALSE(d.rb("rbProxyModeWindowsAuto")->isVisibleTo(&d.form));
    }
}

TEST_F(NetworkSettingsDialog, LeavingByBackStoresTheChoice)
{
    TvcNetProxySettings kept = Manual(QStringLiteral("keep.local"), 3128, TSocksVersion::svSocks5);
    kept.UseAuth = true;
    kept.UserName = QStringLiteral("me");
    kept.Password = QStringLiteral("secret");
    struct Case
    {
        const char *name;
        TvcNetProxySettings stored;
        std::function<void(Dialog &)> act;
        TvcNetProxySettings expected;
    } cases[] = {
        {"choose russia", DefaultProxySettings(), [](Dialog &d) { d.rb("rbProxyModeRussian")->click(); },
         Relay(kRussia)},
        {"choose finland by its caption", DefaultProxySettings(),
         [](Dialog &d) {
             QLabel *caption = d.get<QLabel>("lblProxyModeFinland");
             // Only a release is sent to the caption label. The Finland relay is expected to be
             // chosen by the release alone, at a point inside the label.
             QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2),
                                 caption->mapToGlobal(QPointF(2, 2)), Qt::LeftButton, Qt::NoButton,
                                 Qt::NoModifier);
             QCoreApplication::sendEvent(caption, &release);
             EXPECT_TRUE(d.bold("lblProxyModeFinland"));
         },
         Relay(kFinland)},
        // the manual page's values survive a direct or automatic choice
        {"choose direct", kept,
         [](Dialog &d) {
             d.rb("rbProxyModeDirect")->click();
             // Choosing direct also turns the manual proxy switch off. The other manual values
             // stay and are stored, as expected below.
             EXPECT_FALSE(d.sw("swUseManualProxy")->isChecked());
         },
         [&] {
             TvcNetProxySettings r = kept;
             r.UseManualProxy = false;
             return r;
         }()},
        {"russia then automatic", DefaultProxySettings(),
         [](Dialog &d) {
             d.rb("rbProxyModeRussian")->click();
             d.rb("rbProxyModeBrute")->click();
         },
         [] {
             // After a relay and then the automatic mode, the relay's server and login stay in the
             // store with AutoBrute on and the manual proxy off.
             TvcNetProxySettings r = Relay(kRussia);
             r.AutoBrute = true;
             r.UseManualProxy = false;
             return r;
         }()},
        // a relay opened on the manual page shows an empty page; back restores it
        {"finland round trip", Relay(kFinland),
         [](Dialog &d) {
             d.openManualPage();
             EXPECT_TRUE(d.onManualPage());
             EXPECT_EQ(d.get<QLabel>("lblHeader")->text(), ru("Расширенные настройки прокси-сервера"));
             EXPECT_FALSE(d.sw("swUseManualProxy")->isChecked());
             // A relay is not a manual proxy, so page 2 opens with empty fields, the switches off
             // and the server panel hidden. Going back shows the relay's address in the server
             // field again.
             EXPECT_EQ(d.edit("edManualProxyServer")->text(), QString());
             EXPECT_EQ(d.edit("edManualProxyUser")->text(), QString());
             EXPECT_EQ(d.edit("edManualProxyPassword")->text(), QString());
             EXPECT_FALSE(d.sw("swManualProxyAuth")->isChecked());
             EXPECT_FALSE(d.get<QWidget>("rctBgManualProxyServer")->isVisibleTo(&d.form));
             d.back();
             EXPECT_FALSE(d.onManualPage());
             EXPECT_EQ(d.get<QLabel>("lblHeader")->text(), ru("Настройки прокси-сервера"));
             EXPECT_EQ(d.checked(), QStringList{QStringLiteral("rbProxyModeFinland")});
             EXPECT_EQ(d.edit("edManualProxyServer")->text(), kFinland);
         },
         Relay(kFinland)},
        // a manual server entered on page 2 unchecks every mode and names the server
        {"manual socks5", DefaultProxySettings(),
         [](Dialog &d) {
             d.openManualPage();
             // Switching the manual proxy on reveals the server panel on page 2. Switching
             // authentication on below reveals the login panel the same way.
             d.sw("swUseManualProxy")->click();
             EXPECT_TRUE(
                 d.get<QWidget>("rctBgManualProxyServer")->isVisibleTo(d.get<QWidget>("tabManualSettings")));
             // Parsed as server "proxy.local " and port 9050: the blank before the colon is kept,
             // as in the parse table. Combo index 2 is SOCKS5.
             d.edit("edManualProxyServer")->setText(QStringLiteral("proxy.local :9050"));
             d.get<QComboBox>("cbbSocksVer")->setCurrentIndex(2);
             d.sw("swManualProxyAuth")->click();
             EXPECT_TRUE(
                 d.get<QWidget>("rctBgManualProxyAuth")->isVisibleTo(d.get<QWidget>("tabManualSettings")));
             d.edit("edManualProxyUser")->setText(QStringLiteral("u"));
             d.edit("edManualProxyPassword")->setText(QStringLiteral("p"));
             d.back();
             EXPECT_EQ(d.checked(), QStringList());
             EXPECT_FALSE(d.bold("lblProxyModeBrute"));
             // The info line repeats the server text as typed, not the parsed server and port.
             EXPECT_EQ(d.info(), ru("Используется сервер: proxy.local :9050"));
         },
         [] {
             TvcNetProxySettings r = Manual(QStringLiteral("proxy.local "), 9050, TSocksVersion::svSocks5);
             r.UseAuth = true;
             r.UserName = QStringLiteral("u");
             r.Password = QStringLiteral("p");
             return r;
         }()},
        // switching the manual proxy off on page 2 brings the automatic choice back
        {"manual off", Manual(QStringLiteral("m.local"), 3128, TSocksVersion::svNoSocks),
         [](Dialog &d) {
             d.openManualPage();
             // The click turns the stored manual proxy off. With no relay or direct choice left,
             // page 1 falls back to the automatic mode and the info line is cleared.
             d.sw("swUseManualProxy")->click();
             d.back();
             EXPECT_EQ(d.checked(), QStringList{QStringLiteral("rbProxyModeBrute")});
             EXPECT_EQ(d.info(), QString());
         },
         [] {
             TvcNetProxySettings r = Manual(QStringLiteral("m.local"), 3128, TSocksVersion::svNoSocks);
             r.AutoBrute = true;
             r.UseManualProxy = false;
             return r;
         }()},
        // SOCKS4A shows as SOCKS4 and is written back as SOCKS4; a relay's values typed by hand
        // with another case are no relay
        {"socks4a", Manual(QStringLiteral("s.local"), 1081, TSocksVersion::svSocks4A), [](Dialog &) {},
         Manual(QStringLiteral("s.local"), 1081, TSocksVersion::svSocks4)},
        {"relay text in another case", DefaultProxySettings(),
         [](Dialog &d) {
             d.openManualPage();
             d.sw("swUseManualProxy")->click();
             // The relay is recognised only by matching its host exactly. An upper-case host is
             // kept as typed and stored as a manual proxy with the relay's port and login.
             d.edit("edManualProxyServer")->setText(QStringLiteral("RU.relay.test:1234"));
             d.sw("swManualProxyAuth")->click();
             d.edit("edManualProxyUser")->setText(QStringLiteral("nvzjao"));
             d.edit("edManualProxyPassword")->setText(QStringLiteral("5rw_mo"));
             d.back();
             EXPECT_EQ(d.checked(), QStringList());
         },
         [] {
             TvcNetProxySettings r = Relay(kRussia);
             r.Server = QStringLiteral("RU.relay.test");
             return r;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        DoneUserSettings();
        InitUserSettings();
        SaveProxySettings(c.stored);
        Dialog d;
        // Each action must end on page 1, so the single back that follows closes the dialog,
        // accepted, and saves.
        c.act(d);
        EXPECT_FALSE(d.onManualPage());
        d.back();
        EXPECT_EQ(d.form.result(), QDialog::Accepted);
        const TvcNetProxySettings stored = LoadProxySettings();
        EXPECT_EQ(stored.AutoBrute, c.expected.AutoBrute);
        EXPECT_EQ(stored.UseManualProxy, c.expected.UseManualProxy);
        EXPECT_EQ(stored.Server, c.expected.Server);
        // An expected port of 0 is read back as 80.
        EXPECT_EQ(stored.Port, c.expected.Port == 0 ? 80 : c.expected.Port);
        EXPECT_EQ(stored.UseAuth, c.expected.UseAuth);
        EXPECT_EQ(stored.UserName, c.expected.UserName);
        EXPECT_EQ(stored.Password, c.expected.Password);
        EXPECT_EQ(stored.SocksVer, c.expected.SocksVer);
    }
}

TEST_F(NetworkSettingsDialog, TheStoredKeysAndTheFilesPrivacy)
{
    {
        // The first dialog stores the Russian relay and closes, so the settings file exists for
        // the permission change below.
        Dialog d;
        d.rb("rbProxyModeRussian")->click();
        d.back();
    }
    const QString file = UserSettings->FileName();
    // The file is opened up to group and world reading. The second save must bring it back to
    // owner-only mode.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    {
        // A second save writes the file anew, private again.
        Dialog d;
        // Closed unchanged, the dialog still saves on back, which rewrites the file.
        d.back();
    }
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QString text = QString::fromUtf8(ReadTestFile(file));
    // These are the keys the relay choice leaves in the file: automatic off, proxy on, no SOCKS,
    // the relay's host, port, authentication flag and user.
    for (const char *line : {"AutoBrute=0", "UseProxy=1", "SocksVer=0", "ProxyServer=ru.relay.test",
                             "ProxyPort=1234", "ProxyUseAuth=1", "ProxyUser=nvzjao"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
    // The route the proxy plan reads back: the relay, with its login.
    const ProxyPlan plan = MakeProxyPlan(LoadProxySettings(), 0);
    EXPECT_EQ(plan.route, ProxyPlan::Route::Http);
    EXPECT_EQ(plan.host, QStringLiteral("ru.relay.test"));
    EXPECT_EQ(plan.port, 1234);
    EXPECT_EQ(plan.user, QStringLiteral("nvzjao"));
    EXPECT_EQ(plan.password, QStringLiteral("5rw_mo"));
}

TEST_F(NetworkSettingsDialog, ClosingOtherwiseStoresNothing)
{
    // The stored manual proxy gives a known file. Each closing way below must leave its bytes
    // unchanged even though direct was clicked.
    SaveProxySettings(Manual(QStringLiteral("m.local"), 3128, TSocksVersion::svNoSocks));
    const QByteArray before = ReadTestFile(UserSettings->FileName());
    for (int way = 0; way < 3; ++way) {
        Dialog d;
        d.rb("rbProxyModeDirect")->click();
        if (way == 0) {
            d.form.reject(); // Escape
        } else if (way == 1) {
            // The form is shown first so that close() acts on a visible window, as a click on the
            // window's close button would.
            d.form.show();
            d.form.close();
        } else {
            // back from page 2 only returns to page 1
            d.openManualPage();
            d.back();
            d.form.reject();
        }
        EXPECT_EQ(ReadTestFile(UserSettings->FileName()), before) << way;
    }
}

TEST_F(NetworkSettingsDialog, ARelayWithoutAHostIsNotOffered)
{
    // A relay with an empty host loses its mode button. The dialog reads the product settings at
    // construction, so they are changed before each Dialog is built.
    ProductSettings::SetValue(QStringLiteral("FinlandRelayProxyHost"), QString());
    Dialog d;
    EXPECT_TRUE(d.rb("rbProxyModeRussian")->isVisibleTo(&d.form));
    EXPECT_FALSE(d.rb("rbProxyModeFinland")->isVisibleTo(&d.form));
    ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QString());
    Dialog none;
    // With both relay hosts empty, the whole relay group, its panel and its heading, is hidden.
    EXPECT_FALSE(none.get<QWidget>("rctBgOurProxyServers")->isVisibleTo(&none.form));
    EXPECT_FALSE(none.get<QWidget>("lblOurProxyServers")->isVisibleTo(&none.form));
}

// A manual proxy chosen in the dialog is the route of the next download, with the login typed.
class NetworkSettingsRoute : public NetworkSettingsDialog
{
protected:
    // The shared web server is stopped before its folder is removed, and only if a test of this
    // suite ever created them.
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        if (!s_root.isEmpty())
            QDir(s_root).removeRecursively();
    }
    static nettest::NginxServer &Nginx()
    {
        // The web server and its served file are created on first use and shared by every test of
        // the suite.
        if (!s_nginx) {
            s_root = nettest::MakeTempFolder(QStringLiteral("velcrest-www"));
            WriteTestFile(s_root + QStringLiteral("/file.bin"), QByteArray("through the proxy"));
            s_nginx = std::make_unique<nettest::NginxServer>(s_root);
        }
        return *s_nginx;
    }

    // Chooses the proxy on the manual page and leaves by back twice.
    static void Choose(const QString &server, int socksIndex, const QString &user, const QString &password)
    {
        // setChecked and setText are used instead of clicks. The first back leaves page 2, and the
        // second closes the dialog and saves the proxy.
        Dialog d;
        d.openManualPage();
        d.sw("swUseManualProxy")->setChecked(true);
        d.edit("edManualProxyServer")->setText(server);
        d.get<QComboBox>("cbbSocksVer")->setCurrentIndex(socksIndex);
        d.sw("swManualProxyAuth")->setChecked(true);
        d.edit("edManualProxyUser")->setText(user);
        d.edit("edManualProxyPassword")->setText(password);
        d.back();
        d.back();
    }

    // Downloads the served file the way the program's downloads set up their requests.
    static QByteArray Download()
    {
        net::HttpRequest request;
        request.url = Nginx().Url(QStringLiteral("/file.bin"));
        request.userAgent = GetUserAgent();
        // relayPending is an output of SetupProxy and is not checked here.
        bool relayPending = false;
        // SetupProxy applies the stored proxy settings to the request the same way the program's
        // downloads do.
        SetupProxy(request, request.url, LoadProxySettings(), 0, relayPending);
        QByteArray body;
        net::HttpCallbacks callbacks;
        // Each received chunk is appended. Returning true lets the transfer continue.
        callbacks.onBody = [&body](const char *data, size_t size) {
            body.append(data, qsizetype(size));
            return true;
        };
        net::THttpClient client;
        // A failed transfer throws out of Perform; the wrong-password checks below rely on that.
        client.Perform(request, callbacks);
        return body;
    }

    // Reads the served file through a remote stream, whose worker sets up every request the same way.
    static QByteArray ReadRemote()
    {
        TvcNetWorkerParams params;
        params.url = Nginx().Url(QStringLiteral("/file.bin"));
        params.proxy = LoadProxySettings();
        const std::unique_ptr<TvcNetBaseCommonStream> worker = TvcIndyCommonCacheStream::Create(params);
        // The served text is 17 bytes, so a 64-byte buffer read from offset 0 holds all of it. The
        // result is cut to the byte count the stream reports.
        QByteArray out(64, '\0');
        out.truncate(qsizetype(worker->StreamReadRequest(out.data(), 0, out.size())));
        return out;
    }

    void SetUp() override
    {
        NetworkSettingsDialog::SetUp();
        // The HTTP client's global setup runs after the base fixture has opened the settings.
        net::THttpClient::GlobalInit();
        // A refused transfer is retried: quickly here.
        NetTiming timing;
        // Short polls, retry pauses and read timeouts keep the retries of a refused transfer from
        // slowing the suite.
        timing.pollMs = 2;
        timing.retryPauseMs = 5;
        timing.readTimeoutSeconds = 2;
        SetNetTiming(timing);
    }
    void TearDown() override
    {
        // The default timings are restored before the base fixture closes the settings.
        SetNetTiming(NetTiming());
        NetworkSettingsDialog::TearDown();
    }

    static inline QString s_root;
    static inline std::unique_ptr<nettest::NginxServer> s_nginx;
};

TEST_F(NetworkSettingsRoute, ThroughTinyproxy)
{
    nettest::TinyproxyServer proxy(QStringLiteral("pxuser"), QStringLiteral("pxpass"));
    // The server text names the local proxy's port. With combo index 0 it is stored as an HTTP
    // proxy without SOCKS.
    const QString server = QStringLiteral("127.0.0.1:%1").arg(proxy.Port());
    Choose(server, 0, QStringLiteral("pxuser"), QStringLiteral("pxpass"));
    EXPECT_EQ(Download(), QByteArray("through the proxy"));
    EXPECT_EQ(ReadRemote(), QByteArray("through the proxy"));
    // The proxy is really on the way: with a wrong password typed it refuses.
    Choose(server, 0, QStringLiteral("pxuser"), QStringLiteral("wrong"));
    try {
        Download();
        ADD_FAILURE() << "the proxy let a wrong password through";
    } catch (const net::EHttpProtocolError &e) {
        // The refusal may come back as 407 or 401. Either counts as the proxy rejecting the typed
        // login.
        EXPECT_TRUE(e.ErrorCode() == 407 || e.ErrorCode() == 401) << e.ErrorCode();
    }
    EXPECT_THROW(ReadRemote(), Exception);
}

TEST_F(NetworkSettingsRoute, ThroughSocks5)
{
    nettest::Socks5Server proxy(QStringLiteral("sxuser"), QStringLiteral("sxpass"));
    const QString server = QStringLiteral("127.0.0.1:%1").arg(proxy.Port());
    Choose(server, 2, QStringLiteral("sxuser"), QStringLiteral("sxpass"));
    // Combo index 2 must reach the store as SOCKS5 before the transfers rely on it.
    EXPECT_EQ(LoadProxySettings().SocksVer, TSocksVersion::svSocks5);
    EXPECT_EQ(Download(), QByteArray("through the proxy"));
    EXPECT_EQ(ReadRemote(), QByteArray("through the proxy"));
    Choose(server, 2, QStringLiteral("sxuser"), QStringLiteral("wrong"));
    // A rejected SOCKS5 login surfaces as a client error rather than an HTTP status, and the
    // remote stream throws as well.
    EXPECT_THROW(Download(), net::EHttpClientError);
    EXPECT_THROW(ReadRemote(), Exception);
}

} // namespace
