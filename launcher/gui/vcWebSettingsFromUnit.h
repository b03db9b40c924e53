#pragma once
// "Параметры соединения для доступа в Интернет": how Lumvid reaches the network. Page 1 offers a
// direct connection, the automatic relay choice and the two built-in relays; page 2 edits a manual
// proxy (HTTP, SOCKS4 or SOCKS5, with an optional login). The back button leaves page 2, or, on
// page 1, saves the proxy record and closes; closing the window any other way saves nothing.
//
// A built-in relay is stored as an ordinary manual HTTP proxy with the relay's login; the dialog
// recognises it by the exact server text "<host>:<port>", user and password. The relays come from
// the product settings; one without a host is not offered.
//
// The controls drive each other through their change signals as a user's clicks do: checking a
// mode switches the manual proxy on or off, the switches show and hide the manual panels.

#include "net/vcNetProxyUnit.h"

#include <QDialog>

#include <memory>

class QLabel;
class QRadioButton;

namespace Ui {
class TfrmSettings;
}

class TfrmSettings : public QDialog
{
    Q_OBJECT
public:
    // Reads the stored proxy record into the controls.
    explicit TfrmSettings(QWidget *owner = nullptr);
    ~TfrmSettings() override;

    // Shows the dialog modally, centred on `owner` (the main window) when there is one.
    static void ShowSettings(QWidget *owner = nullptr);

    // The server edit's text for a record and the server and port for an edit's text
    // (ProxyServerText and ParseProxyServerText).
    static QString ServerText(const TvcNetProxySettings &settings);
    struct ServerAndPort
    {
        QString server;
        int32_t port = 0;
    };
    static ServerAndPort ParseServerText(const QString &text, bool http);
    // "<host>:<port>" of a built-in relay; "" when it has no host.
    static QString RelayAddress(const RelayProxy &relay);

private Q_SLOTS:
    void btnBackClick();
    void btnManualSettingsClick();
    void rbProxyModeGroupChange(QRadioButton *sender);
    void swUseManualProxySwitch();
    void swManualProxyAuthSwitch();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    // True while page 2 was open (it goes back to page 1); false when the dialog is to close,
    // after saving.
    bool HandleBack();
    void LoadSettings();
    void SelectProxyMode(const TvcNetProxySettings &settings);
    void FillManualSettings(const TvcNetProxySettings &settings);
    void UpdateBasicSettings();
    void SaveSettings();
    bool IsBuiltinProxy(bool &isFinland, bool &isRussia) const;
    void SetBuiltinProxy(const RelayProxy &relay);
    void UncheckAllProxyModes();
    // The label that shows a mode button's caption.
    QLabel *CaptionOf(QRadioButton *button) const;
    void ShowPage(QWidget *page);

    std::unique_ptr<Ui::TfrmSettings> m_ui;
    RelayProxy m_russia;
    RelayProxy m_finland;
};
