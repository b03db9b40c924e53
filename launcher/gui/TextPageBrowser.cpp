#include "launcher/gui/TextPageBrowser.h"

#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// A text browser that loads no resource at all: a server's page reaches neither the network nor
// the local files through an image or a style sheet.
class OfflineTextBrowser : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;

    QVariant loadResource(int, const QUrl &) override { return {}; }
};

} // namespace

TTextPageBrowser::TTextPageBrowser(QWidget *owner) : TBaseSafariBrowser(owner)
{
    m_view = new OfflineTextBrowser(this);
    m_view->setOpenLinks(false);
    m_view->setOpenExternalLinks(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    connect(m_view, &QTextBrowser::anchorClicked, this, &TTextPageBrowser::AnchorClicked);
}

void TTextPageBrowser::LoadHTMLString(const QString &html, const QUrl &baseUrl)
{
    m_baseUrl = baseUrl;
    m_view->setHtml(html);
    TitleReceived(m_view->documentTitle());
}

void TTextPageBrowser::LoadRequest(const QUrl &url)
{
    m_baseUrl = url;
    m_view->setPlainText(url.toString());
}

QString TTextPageBrowser::PlainText() const
{
    return m_view->toPlainText();
}

void TTextPageBrowser::AnchorClicked(const QUrl &link)
{
    // The owner may take the link; this view cannot follow it itself.
    DecideNavigation(ntLinkClicked, m_baseUrl.isEmpty() ? link : m_baseUrl.resolved(link), false);
}
