#include "launcher/gui/TextPageBrowser.h"

#include "net/SimplePage.h"

#include <QFontDatabase>
#include <QPalette>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A document that loads no resource at all. QTextDocument reads a local file itself when its
// owner's loadResource gives nothing, so the refusal has to be here. Every request is counted.
class TOfflineTextDocument : public QTextDocument
{
public:
    TOfflineTextDocument(int &requests, QObject *parent) : QTextDocument(parent), m_requests(requests)
    {
        setUndoRedoEnabled(false);
    }

protected:
    QVariant loadResource(int, const QUrl &) override
    {
        ++m_requests;
        return {};
    }

private:
    int &m_requests;
};

// A text browser whose own answer, should anything ask it for a resource, is nothing as well.
class OfflineTextBrowser : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;

    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// The size steps of headings 1 to 6, as the widgets' own HTML reader gives them.
int HeadingSizeAdjustment(int level)
{
    static const int kSteps[] = {3, 2, 1, 0, -1, -2};
    return kSteps[std::clamp(level, 1, 6) - 1];
}

void WritePage(QTextDocument &document, const net::SimplePage &page, const QColor &linkColor)
{
    document.setMetaInformation(QTextDocument::DocumentTitle, page.title);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    bool first = true;
    for (const net::SimplePageBlock &block : page.blocks) {
        QTextBlockFormat blockFormat;
        QTextCharFormat textFormat;
        blockFormat.setBottomMargin(6);
        switch (block.kind) {
        case net::SimplePageBlock::Heading:
            blockFormat.setHeadingLevel(block.headingLevel);
            blockFormat.setTopMargin(8);
            textFormat.setFontWeight(QFont::Bold);
            textFormat.setProperty(QTextFormat::FontSizeAdjustment,
                                   HeadingSizeAdjustment(block.headingLevel));
            break;
        case net::SimplePageBlock::ListItem:
            blockFormat.setIndent(1);
            blockFormat.setBottomMargin(2);
            break;
        case net::SimplePageBlock::Preformatted:
            textFormat.setFont(fixed, QTextCharFormat::FontPropertiesSpecifiedOnly);
            blockFormat.setBottomMargin(0);
            break;
        case net::SimplePageBlock::Paragraph:
            break;
        }
        if (first)
            cursor.setBlockFormat(blockFormat);
        else
            cursor.insertBlock(blockFormat);
        cursor.setBlockCharFormat(textFormat);
        first = false;
        for (const net::SimplePageRun &run : block.runs) {
            QTextCharFormat format = textFormat;
            if (!run.href.isEmpty()) {
                format.setAnchor(true);
                format.setAnchorHref(run.href);
                format.setForeground(linkColor);
                format.setFontUnderline(true);
            }
            cursor.insertText(run.text, format);
        }
    }
    if (page.truncated) {
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("\u2026"), QTextCharFormat());
    }
    cursor.endEditBlock();
}

} // namespace

TTextPageBrowser::TTextPageBrowser(QWidget *owner) : TBaseSafariBrowser(owner)
{
    m_view = new OfflineTextBrowser(this);
    m_view->setDocument(new TOfflineTextDocument(m_resourceRequests, m_view));
    m_view->setOpenLinks(false);
    m_view->setOpenExternalLinks(false);
    // Nothing the user drops on the page is taken.
    m_view->setAcceptDrops(false);
    m_view->viewport()->setAcceptDrops(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    connect(m_view, &QTextBrowser::anchorClicked, this, &TTextPageBrowser::AnchorClicked);
}

void TTextPageBrowser::LoadHTMLString(const QString &html, const QUrl &baseUrl)
{
    m_baseUrl = baseUrl;
    const net::SimplePage page = net::SimplifyPage(html);
    // Written while no view shows it, the document is laid out once, when the view takes it.
    auto *document = new TOfflineTextDocument(m_resourceRequests, m_view);
    document->setDefaultFont(m_view->font());
    WritePage(*document, page, m_view->palette().color(QPalette::Link));
    SetDocument(document);
    TitleReceived(page.title);
}

void TTextPageBrowser::LoadRequest(const QUrl &url)
{
    m_baseUrl = url;
    auto *document = new TOfflineTextDocument(m_resourceRequests, m_view);
    document->setDefaultFont(m_view->font());
    document->setPlainText(url.toString());
    SetDocument(document);
}

void TTextPageBrowser::SetDocument(QTextDocument *document)
{
    QTextDocument *previous = m_view->document();
    m_view->setDocument(document);
    delete previous;
}

QString TTextPageBrowser::PlainText() const
{
    return m_view->document()->toPlainText();
}

void TTextPageBrowser::AnchorClicked(const QUrl &link)
{
    // The owner may take the link; this view cannot follow it itself.
    DecideNavigation(ntLinkClicked, m_baseUrl.isEmpty() ? link : m_baseUrl.resolved(link), false);
}
