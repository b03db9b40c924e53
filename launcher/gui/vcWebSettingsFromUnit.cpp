/*
 * Builds the connection settings dialog: it draws the two relay flags, groups the five mode
 * buttons and loads the stored proxy record into the controls. The mode buttons, the manual-proxy
 * switch and the manual fields drive each other through toggled signals. SelectProxyMode,
 * SetBuiltinProxy and UpdateBasicSettings work by checking controls and letting
 * rbProxyModeGroupChange and the switch slots react. Coming back from the manual page,
 * UpdateBasicSettings maps the manual fields onto a mode; on the basic page, SaveSettings turns
 * the controls into a TvcNetProxySettings record.
 */
#include "launcher/gui/vcWebSettingsFromUnit.h"

#include "gui/Language.h"
#include "gui/suFMXUtilsUnit.h"
#include "ui_vcWebSettingsFromUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suStringUtilsUnit.h"
#include "rtl/Format.h"
#include "rtl/IntText.h"

#include <QButtonGroup>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace {

// 27 by 18 pixels, a 3:2 ratio.
constexpr int kFlagWidth = 27;
constexpr int kFlagHeight = 18;

QPixmap FlagOfRussia()
{
    QPixmap flag(kFlagWidth, kFlagHeight);
    QPainter p(&flag);
    // band = 18 / 3 = 6, so three 6-pixel stripes; the last fill takes any remainder of the
    // height.
    const int band = kFlagHeight / 3;
    p.fillRect(0, 0, kFlagWidth, band, Qt::white);
    p.fillRect(0, band, kFlagWidth, band, QColor(0x00, 0x39, 0xa6));
    p.fillRect(0, 2 * band, kFlagWidth, kFlagHeight - 2 * band, QColor(0xd5, 0x2b, 0x1e));
    // A grey one-pixel frame; the -1 keeps drawRect inside the pixmap.
    p.setPen(QColor(0xc0, 0xc0, 0xc0));
    p.drawRect(0, 0, kFlagWidth - 1, kFlagHeight - 1);
    return flag;
}

QPixmap FlagOfFinland()
{
    QPixmap flag(kFlagWidth, kFlagHeight);
    QPainter p(&flag);
    const QColor blue(0x00, 0x2f, 0x6c);
    p.fillRect(0, 0, kFlagWidth, kFlagHeight, Qt::white);
    // The cross: a band of 3/11 of the height, its upright nearer the hoist.
    const int bar = kFlagHeight * 3 / 11;
    // bar = 18 * 3 / 11 = 4 in integer arithmetic, and the horizontal band starts at (18 - 4) / 2
    // = 7.
    p.fillRect(0, (kFlagHeight - bar) / 2, kFlagWidth, bar, blue);
    // The upright starts 27 * 5 / 18 = 7 pixels from the left edge.
    p.fillRect(kFlagWidth * 5 / 18, 0, bar, kFlagHeight, blue);
    p.setPen(QColor(0xc0, 0xc0, 0xc0));
    p.drawRect(0, 0, kFlagWidth - 1, kFlagHeight - 1);
    return flag;
}

// Combo indices 1 and 2 give SOCKS4 and SOCKS5; index 0 and any other value give no SOCKS, which
// SaveSettings parses as HTTP.
TSocksVersion SocksVersionAt(int index)
{
    switch (index) {
    case 1:
        return TSocksVersion::svSocks4;
    case 2:
        return TSocksVersion::svSocks5;
    default:
        return TSocksVersion::svNoSocks;
    }
}

} // namespace

TfrmSettings::TfrmSettings(QWidget *owner) : QDialog(owner), m_ui(std::make_unique<Ui::TfrmSettings>())
{
    m_ui->setupUi(this);
    gui::FormLoaded(this); // the texts of the form in the user's language
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    // One exclusive group, so checking a mode unchecks the others (each reports its change).
    auto *group = new QButtonGroup(this);
    group->setObjectName(QStringLiteral("ProxyMode"));
    for (QRadioButton *rb : {m_ui->rbProxyModeDirect, m_ui->rbProxyModeWindowsAuto, m_ui->rbProxyModeBrute,
                             m_ui->rbProxyModeRussian, m_ui->rbProxyModeFinland}) {
        group->addButton(rb);
        // The button is captured, so the slot knows which one toggled. toggled fires both for the
        // newly checked button and for the one the group unchecks.
        connect(rb, &QRadioButton::toggled, this, [this, rb] { rbProxyModeGroupChange(rb); });
        // A click on the caption chooses the mode, as a click on a captioned radio button would.
        CaptionOf(rb)->installEventFilter(this);
        CaptionOf(rb)->setCursor(Qt::PointingHandCursor);
    }
    connect(m_ui->btnBack, &QToolButton::clicked, this, &TfrmSettings::btnBackClick);
    connect(m_ui->btnManualSettings, &QPushButton::clicked, this, &TfrmSettings::btnManualSettingsClick);
    connect(m_ui->swUseManualProxy, &QCheckBox::toggled, this, &TfrmSettings::swUseManualProxySwitch);
    connect(m_ui->swManualProxyAuth, &QCheckBox::toggled, this, &TfrmSettings::swManualProxyAuthSwitch);

    QFont header = m_ui->lblHeader->font();
    header.setBold(true);
    header.setPointSizeF(header.pointSizeF() * 1.15);
    m_ui->lblHeader->setFont(header);
    m_ui->btnManualSettings->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    m_ui->imgFlagRussian->setPixmap(FlagOfRussia());
    m_ui->imgFlagFinland->setPixmap(FlagOfFinland());

    // Read before FormCreate, which hides relays without a host and loads the settings that
    // IsBuiltinProxy compares against these values.
    m_russia = GetRelayProxy();
    m_finland = GetFinlandRelayProxy();
    FormCreate();
    FixSizeToContents(this, QSize(467, 553));
}

TfrmSettings::~TfrmSettings() = default;

void TfrmSettings::ShowSettings(QWidget *owner)
{
    // Runs modally on the stack. The record is saved inside HandleBack, so nothing is read back
    // after exec.
    TfrmSettings dialog(owner);
    dialog.exec();
}

QString TfrmSettings::ServerText(const TvcNetProxySettings &settings)
{
    return ProxyServerText(settings);
}

TfrmSettings::ServerAndPort TfrmSettings::ParseServerText(const QString &text, bool http)
{
    const ProxyServerAndPort parsed = ParseProxyServerText(text, http);
    return {parsed.server, parsed.port};
}

QString TfrmSettings::RelayAddress(const RelayProxy &relay)
{
    // Host relay.example with port 1080 gives "relay.example:1080". An empty host gives an empty
    // string, which IsBuiltinProxy never treats as a match.
    return relay.host.isEmpty() ? QString() : relay.host + QLatin1Char(':') + QString::number(relay.port);
}

void TfrmSettings::FormCreate()
{
    m_ui->lblProxyModeBrute->setText(Translate(QStringLiteral("Автоподбор прокси (рекомендуется)")));
    // The auto-detect mode stays in the group but is hidden, and SaveSettings does not read it.
    m_ui->rbProxyModeWindowsAuto->hide();
    m_ui->lblProxyModeWindowsAuto->hide();
    // A relay the product settings don't name is not offered.
    const bool russia = !m_russia.host.isEmpty();
    const bool finland = !m_finland.host.isEmpty();
    for (QWidget *w :
         {static_cast<QWidget *>(m_ui->rbProxyModeRussian), static_cast<QWidget *>(m_ui->lblProxyModeRussian),
          static_cast<QWidget *>(m_ui->imgFlagRussian)})
        w->setVisible(russia);
    for (QWidget *w :
         {static_cast<QWidget *>(m_ui->rbProxyModeFinland), static_cast<QWidget *>(m_ui->lblProxyModeFinland),
          static_cast<QWidget *>(m_ui->imgFlagFinland)})
        w->setVisible(finland);
    m_ui->lblOurProxyServers->setVisible(russia || finland);
    m_ui->rctBgOurProxyServers->setVisible(russia || finland);
    // The mode buttons carry no text of their own; their captions name them.
    for (QRadioButton *rb : {m_ui->rbProxyModeDirect, m_ui->rbProxyModeWindowsAuto, m_ui->rbProxyModeBrute,
                             m_ui->rbProxyModeRussian, m_ui->rbProxyModeFinland})
        rb->setAccessibleName(CaptionOf(rb)->text());
    m_ui->swUseManualProxy->setAccessibleName(m_ui->lblManualProxySwitch->text());
    m_ui->swManualProxyAuth->setAccessibleName(m_ui->lblManualProxyAuth->text());
    // The manual page's panels as its switches (both off) show them.
    swManualProxyAuthSwitch();
    swUseManualProxySwitch();
    ShowPage(m_ui->tabBasicSettings);
    LoadSettings();
}

void TfrmSettings::ShowPage(QWidget *page)
{
    m_ui->tbcTabControl->setCurrentWidget(page);
    // The header shows the windowTitle of the page shown.
    m_ui->lblHeader->setText(page->windowTitle());
}

QLabel *TfrmSettings::CaptionOf(QRadioButton *button) const
{
    // Any button not matched here falls through to the Finland caption; callers pass only the five
    // mode buttons.
    if (button == m_ui->rbProxyModeDirect)
        return m_ui->lblProxyModeDirect;
    if (button == m_ui->rbProxyModeWindowsAuto)
        return m_ui->lblProxyModeWindowsAuto;
    if (button == m_ui->rbProxyModeBrute)
        return m_ui->lblProxyModeBrute;
    if (button == m_ui->rbProxyModeRussian)
        return m_ui->lblProxyModeRussian;
    return m_ui->lblProxyModeFinland;
}

bool TfrmSettings::eventFilter(QObject *watched, QEvent *event)
{
    // Only a left-button release on a caption counts; it is consumed, so the label does nothing
    // else with it.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        for (QRadioButton *rb :
             {m_ui->rbProxyModeDirect, m_ui->rbProxyModeWindowsAuto, m_ui->rbProxyModeBrute,
              m_ui->rbProxyModeRussian, m_ui->rbProxyModeFinland}) {
            if (watched == CaptionOf(rb) && rb->isEnabled()) {
                // click() checks the button as a real click does, emitting its signals. The
                // caption of a disabled button gets the default handling.
                rb->click();
                rb->setFocus(Qt::MouseFocusReason);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmSettings::LoadSettings()
{
    // Order matters: choosing the mode may turn the manual switch on, the fields are filled next,
    // and UpdateBasicSettings then maps a relay's values back to its mode button.
    const TvcNetProxySettings settings = LoadProxySettings();
    SelectProxyMode(settings);
    FillManualSettings(settings);
    UpdateBasicSettings();
}

void TfrmSettings::SelectProxyMode(const TvcNetProxySettings &settings)
{
    // AutoBrute takes precedence over UseManualProxy. A manual record only turns the switch on and
    // leaves the mode to UpdateBasicSettings.
    if (settings.AutoBrute)
        m_ui->rbProxyModeBrute->setChecked(true);
    else if (settings.UseManualProxy)
        m_ui->swUseManualProxy->setChecked(true);
    else
        m_ui->rbProxyModeDirect->setChecked(true);
}

void TfrmSettings::FillManualSettings(const TvcNetProxySettings &settings)
{
    m_ui->edManualProxyServer->setText(ServerText(settings));
    m_ui->swManualProxyAuth->setChecked(settings.UseAuth);
    m_ui->edManualProxyUser->setText(settings.UserName);
    m_ui->edManualProxyPassword->setText(settings.Password);
    // Stored values 1 and 2 both show as combo index 1, and 3 as index 2; any other value leaves
    // the combo as it was.
    switch (static_cast<int>(settings.SocksVer)) {
    case 0:
        m_ui->cbbSocksVer->setCurrentIndex(0);
        break;
    case 1:
    case 2:
        m_ui->cbbSocksVer->setCurrentIndex(1);
        break;
    case 3:
        m_ui->cbbSocksVer->setCurrentIndex(2);
        break;
    default:
        break;
    }
}

void TfrmSettings::UncheckAllProxyModes()
{
    // An exclusive group keeps one button checked; it lets go only while it is not exclusive.
    QButtonGroup *group = m_ui->rbProxyModeDirect->group();
    group->setExclusive(false);
    for (QAbstractButton *button : group->buttons())
        button->setChecked(false);
    group->setExclusive(true);
}

void TfrmSettings::UpdateBasicSettings()
{
    m_ui->lblCurrentManualInfo->clear();
    // A manual proxy with a server text takes precedence: all modes are cleared, then a matching
    // relay re-checks its button, or else the server is named in the info label.
    if (m_ui->swUseManualProxy->isChecked() && !m_ui->edManualProxyServer->text().isEmpty()) {
        // The toggled(false) signals this emits only remove the bold from the captions.
        UncheckAllProxyModes();
        bool isFinland = false;
        bool isRussia = false;
        if (IsBuiltinProxy(isFinland, isRussia)) {
            if (isFinland)
                m_ui->rbProxyModeFinland->setChecked(true);
            if (isRussia)
                m_ui->rbProxyModeRussian->setChecked(true);
        } else {
            m_ui->lblCurrentManualInfo->setText(Format(Translate(QStringLiteral("Используется сервер: %s")),
                                                       {m_ui->edManualProxyServer->text()}));
        }
        return;
    }
    // With no visible mode checked (the manual switch off, or only the hidden mode set), the
    // default record's mode is chosen.
    if (!m_ui->rbProxyModeDirect->isChecked() && !m_ui->rbProxyModeBrute->isChecked() &&
        !m_ui->rbProxyModeFinland->isChecked() && !m_ui->rbProxyModeRussian->isChecked())
        SelectProxyMode(DefaultProxySettings());
    // A relay's values go back on the manual page (opening it emptied them).
    if (m_ui->rbProxyModeFinland->isChecked())
        rbProxyModeGroupChange(m_ui->rbProxyModeFinland);
    if (m_ui->rbProxyModeRussian->isChecked())
        rbProxyModeGroupChange(m_ui->rbProxyModeRussian);
}

void TfrmSettings::rbProxyModeGroupChange(QRadioButton *sender)
{
    // Runs for both the newly checked and the unchecked button; only the checked one changes the
    // manual switch and the fields.
    if (sender->isChecked()) {
        m_ui->lblCurrentManualInfo->clear();
        if (sender == m_ui->rbProxyModeFinland || sender == m_ui->rbProxyModeRussian) {
            // Turning the switch on shows the manual panels through swUseManualProxySwitch, and
            // the relay's values then fill them.
            m_ui->swUseManualProxy->setChecked(true);
            if (m_ui->rbProxyModeFinland->isChecked())
                SetBuiltinProxy(m_finland);
            if (m_ui->rbProxyModeRussian->isChecked())
                SetBuiltinProxy(m_russia);
        } else {
            // Direct or automatic mode turns manual off. The fields keep their text, but
            // SaveSettings stores UseManualProxy as false.
            m_ui->swUseManualProxy->setChecked(false);
        }
    }
    // The chosen mode's caption is bold.
    QLabel *caption = CaptionOf(sender);
    QFont font = caption->font();
    font.setBold(sender->isChecked());
    caption->setFont(font);
}

void TfrmSettings::SetBuiltinProxy(const RelayProxy &relay)
{
    m_ui->edManualProxyServer->setText(RelayAddress(relay));
    // A relay is an HTTP proxy (combo index 0) with a login, exactly what IsBuiltinProxy requires
    // to recognise it.
    m_ui->cbbSocksVer->setCurrentIndex(0);
    m_ui->swManualProxyAuth->setChecked(true);
    m_ui->edManualProxyUser->setText(relay.user);
    m_ui->edManualProxyPassword->setText(relay.password);
}

bool TfrmSettings::IsBuiltinProxy(bool &isFinland, bool &isRussia) const
{
    isFinland = false;
    isRussia = false;
    // A SOCKS choice or a switched-off login rules out a relay before any text is compared.
    if (m_ui->cbbSocksVer->currentIndex() != 0 || !m_ui->swManualProxyAuth->isChecked())
        return false;
    const QString server = m_ui->edManualProxyServer->text();
    const QString user = m_ui->edManualProxyUser->text();
    const QString password = m_ui->edManualProxyPassword->text();
    const auto matches = [&](const RelayProxy &relay) {
        // The match is exact and case-sensitive; both flags come out true if the two relays have
        // identical values.
        return !relay.host.isEmpty() && server == RelayAddress(relay) && user == relay.user &&
               password == relay.password;
    };
    isFinland = matches(m_finland);
    isRussia = matches(m_russia);
    return isFinland || isRussia;
}

void TfrmSettings::btnManualSettingsClick()
{
    bool isFinland = false;
    bool isRussia = false;
    // A relay never shows as a manual server.
    if (IsBuiltinProxy(isFinland, isRussia)) {
        // The relay's mode button stays checked, so UpdateBasicSettings restores the relay's
        // values when the user goes back.
        m_ui->swUseManualProxy->setChecked(false);
        FillManualSettings(DefaultProxySettings());
    }
    ShowPage(m_ui->tabManualSettings);
}

void TfrmSettings::btnBackClick()
{
    // On the manual page, back returns to page 1; on page 1 the record is saved and the dialog
    // accepted.
    if (!HandleBack())
        accept();
}

bool TfrmSettings::HandleBack()
{
    if (m_ui->tbcTabControl->currentWidget() == m_ui->tabManualSettings) {
        // Runs before the page switch, so page 1 shows the mode that the manual fields amount to.
        UpdateBasicSettings();
        ShowPage(m_ui->tabBasicSettings);
        return true;
    }
    SaveSettings();
    return false;
}

void TfrmSettings::SaveSettings()
{
    TvcNetProxySettings settings;
    settings.AutoBrute = m_ui->rbProxyModeBrute->isChecked();
    settings.UseManualProxy = m_ui->swUseManualProxy->isChecked();
    // The combo index decides the SOCKS version and, through the http flag, how the server text is
    // parsed.
    settings.SocksVer = SocksVersionAt(m_ui->cbbSocksVer->currentIndex());
    const ServerAndPort address =
        ParseServerText(m_ui->edManualProxyServer->text(), settings.SocksVer == TSocksVersion::svNoSocks);
    settings.Server = address.server;
    settings.Port = address.port;
    settings.UseAuth = m_ui->swManualProxyAuth->isChecked();
    // User and password are stored even when the login switch is off.
    settings.UserName = m_ui->edManualProxyUser->text();
    settings.Password = m_ui->edManualProxyPassword->text();
    SaveProxySettings(settings);
}

void TfrmSettings::swUseManualProxySwitch()
{
    const bool manual = m_ui->swUseManualProxy->isChecked();
    // The login panel hides with the manual panel but reappears only when its own switch is on.
    m_ui->rctBgManualProxyServer->setVisible(manual);
    if (!manual)
        m_ui->rctBgManualProxyAuth->setVisible(false);
    else if (m_ui->swManualProxyAuth->isChecked())
        m_ui->rctBgManualProxyAuth->setVisible(true);
}

void TfrmSettings::swManualProxyAuthSwitch()
{
    m_ui->rctBgManualProxyAuth->setVisible(m_ui->swManualProxyAuth->isChecked());
}
