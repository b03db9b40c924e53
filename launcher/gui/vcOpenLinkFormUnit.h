#pragma once
// "Укажите ссылку на защищенный файл": the user pastes a link of the product's scheme, or the address
// of the online gateway's page for a file, which becomes such a link. OK with any other text raises
// the dialog's message and keeps the dialog open; so does a gateway page on https whose link names an
// address off https, with the error of net::RefuseLeavingHttps.

#include <QDialog>

#include <memory>

namespace Ui {
class TOpemLinkForm;
}

class TOpemLinkForm : public QDialog
{
    Q_OBJECT
public:
    explicit TOpemLinkForm(QWidget *owner = nullptr);
    ~TOpemLinkForm() override;

    // The link as the dialog left it (after OK: empty, or beginning with "velcrest://").
    QString Link() const;
    void SetLink(const QString &text);

    // The text with the gateway's page prefixes ("http://" and then "https://" + gateway host +
    // "/online/?url=", case-sensitive) replaced by "velcrest://".
    static QString ReplaceGatewayPrefix(const QString &text, const QString &gatewayHost);

public Q_SLOTS:
    // Normalises the text and closes with OK; raises the message when it is not a link of the scheme.
    void btnOkClick();

private:
    std::unique_ptr<Ui::TOpemLinkForm> m_ui;
};
