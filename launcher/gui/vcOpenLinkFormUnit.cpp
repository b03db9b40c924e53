/*
 * Accepts a typed link only if it starts with the scheme prefix once online-gateway page addresses
 * have been turned into that prefix. Otherwise OK throws a translated message and leaves the
 * normalised text in the field. When the link names an address, RefuseLeavingHttps checks the
 * typed and resolved addresses before the dialog closes.
 */
#include "launcher/gui/vcOpenLinkFormUnit.h"

#include "gui/Language.h"
#include "launcher/tgUtilsUnit.h"
#include "net/HttpClient.h"
#include "ui_vcOpenLinkFormUnit.h"

#include "foundation/ProductSettings.h"
#include "foundation/llLocalizerApiUnit.h"
#include "gui/suFMXUtilsUnit.h"
#include "rtl/Exceptions.h"

TOpemLinkForm::TOpemLinkForm(QWidget *owner) : QDialog(owner), m_ui(std::make_unique<Ui::TOpemLinkForm>())
{
    m_ui->setupUi(this);
    gui::FormLoaded(this); // the texts of the form in the user's language
    FixSizeToContents(this, QSize(420, 192));
    connect(m_ui->btnOk, &QPushButton::clicked, this, &TOpemLinkForm::btnOkClick);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TOpemLinkForm::~TOpemLinkForm() = default;

QString TOpemLinkForm::Link() const
{
    return m_ui->edLink->text();
}

void TOpemLinkForm::SetLink(const QString &text)
{
    m_ui->edLink->setText(text);
}

QString TOpemLinkForm::ReplaceGatewayPrefix(const QString &text, const QString &gatewayHost)
{
    const QString path = gatewayHost + QStringLiteral("/online/?url=");
    QString result = text;
    result.replace(QStringLiteral("http://") + path, QStringLiteral("velcrest://"));
    result.replace(QStringLiteral("https://") + path, QStringLiteral("velcrest://"));
    return result;
}

void TOpemLinkForm::btnOkClick()
{
    const QString typed = m_ui->edLink->text();
    // An empty field is accepted as it is, and the dialog closes with OK.
    if (!typed.isEmpty()) {
        const QString text =
            ReplaceGatewayPrefix(typed, ProductSettings::Value(QStringLiteral("OnlineGatewayHost")));
        // Only the first 11 characters, the prefix's length, are compared, lower-cased, so any
        // casing of the scheme passes. The throw out of the slot keeps the dialog open.
        if (text.left(11).toLower() != QLatin1String("velcrest://")) {
            m_ui->edLink->setText(text);
            throw Exception(
                Translate(QStringLiteral("Открывать можно только ссылки начинающихся на velcrest://")));
        }
        // A gateway page on https names a file that is read over https too; refused, the page's
        // address stays in the field as typed.
        const QString address = LinkToUrl(text);
        // An empty address from LinkToUrl skips the https check.
        if (!address.isEmpty())
            net::RefuseLeavingHttps(typed, address);
        m_ui->edLink->setText(text);
    }
    accept();
}
