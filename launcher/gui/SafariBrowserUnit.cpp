/*
 * Engine-independent half of the browser control. Page and address loads go to the subclass's two
 * pure virtual calls. The navigation rule refuses a link, lets the view follow it, or offers it to
 * the owner's callback. Title and engine-failure reports reach the owner's callbacks only when one
 * is set.
 */
#include "launcher/gui/SafariBrowserUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "rtl/Format.h"

// ---------------------------------------------------------------------------------------------
// TBaseSafariBrowser

TBaseSafariBrowser::TBaseSafariBrowser(QWidget *owner) : QWidget(owner) {}

void TBaseSafariBrowser::LoadPage(const QString &html, const QString &baseUrl)
{
    // An empty base becomes an empty QUrl, so relative addresses in the page resolve against
    // nothing.
    LoadHTMLString(html, baseUrl.isEmpty() ? QUrl() : QUrl(baseUrl));
}

void TBaseSafariBrowser::Navigate(const QString &url)
{
    LoadRequest(QUrl(url));
}

QString TBaseSafariBrowser::GenerateErrorPage(const QUrl &url, const TWebLoadError &error) const
{
    // Null entries are slots filled below with translated text. Every %s and %d left in the joined
    // text is filled by Format in order: address, description, domain, code.
    static const char *const kLines[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">",
        nullptr, // title
        "<body>",
        nullptr, // address
        nullptr, // description
        "<pre>%s: %d</pre>",
        "</body></html>",
    };
    const QString title = QStringLiteral("<head><title>%1</title></head>")
                              .arg(Translate(QStringLiteral("Не удалось загрузить страницу")));
    const QString heading =
        QStringLiteral("<h2>%1<br /> %s</h2>").arg(Translate(QStringLiteral("Не удалось загрузить URL:")));
    const QString description = Translate(QStringLiteral("Ошибка:")) + QStringLiteral(" %s <br />");
    QStringList lines;
    for (const char *line : kLines)
        lines << QString::fromUtf8(line ? line : "");
    lines[2] = title;
    lines[4] = heading;
    lines[5] = description;
    return Format(lines.join(QStringLiteral("\n\r")),
                  {url.toString(QUrl::FullyEncoded).toHtmlEscaped(), error.description.toHtmlEscaped(),
                   error.domain.toHtmlEscaped(), error.code});
}

bool TBaseSafariBrowser::ShowsScheme(const QString &scheme) const
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("data") || scheme == QLatin1String("about");
}

bool TBaseSafariBrowser::DecideNavigation(int type, const QUrl &url, bool newWindow)
{
    // Checked before the type range, so even an unknown type cannot open an address of a refused
    // scheme; a mailto link, for example, gives false.
    if (!url.isEmpty() && !ShowsScheme(url.scheme()))
        return false;
    if (type < 0 || type > ntOther || url.isEmpty())
        return true;
    // A reload or back/forward to an http address goes ahead by itself; only clicks, and type 5
    // with the switch on, reach the owner.
    if (type != ntLinkClicked && !(type == ntOther && m_handleOtherAsOpenLink))
        return true;
    // Without a handler nothing is marked handled, so the view follows the link itself.
    return !DoHandleOpenLink(url.toString(QUrl::FullyEncoded), newWindow);
}

bool TBaseSafariBrowser::DoHandleOpenLink(const QString &url, bool newWindow)
{
    bool handled = false;
    if (m_onHandleOpenLink)
        m_onHandleOpenLink(url, newWindow, handled);
    return handled;
}

void TBaseSafariBrowser::TitleReceived(const QString &title)
{
    if (m_onTitleChange)
        m_onTitleChange(title);
}

void TBaseSafariBrowser::EngineFailed()
{
    if (m_onEngineFailed)
        m_onEngineFailed();
}
