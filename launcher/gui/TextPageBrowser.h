#pragma once
// The reduced browser control: a page shown as formatted text (headings, paragraphs, list items,
// preformatted text, links, line breaks) where the web engine's module is absent or the engine
// cannot start. The page never reaches the widgets' own HTML reader: our reader (net/SimplePage.h)
// turns it into a flat, bounded list of blocks first, so that a page of any shape up to the size the
// client keeps is laid out in about a second and never overflows the stack. Nothing is fetched:
// neither the server's resources nor local files (the document answers every resource with
// nothing, and the page has no pictures). Main thread only.

#include "launcher/gui/SafariBrowserUnit.h"

class QTextBrowser;
class QTextDocument;

class TTextPageBrowser : public TBaseSafariBrowser
{
    Q_OBJECT
public:
    explicit TTextPageBrowser(QWidget *owner = nullptr);

    void LoadHTMLString(const QString &html, const QUrl &baseUrl) override;
    // Nothing is fetched: the address is shown as text.
    void LoadRequest(const QUrl &url) override;

    // The page's text as shown (tests).
    QString PlainText() const;
    // How many times the document was asked for a resource (tests); each was answered with nothing.
    int ResourceRequests() const { return m_resourceRequests; }

private:
    void AnchorClicked(const QUrl &link);
    // Shows `document` (its parent is the view) and frees the one shown before.
    void SetDocument(QTextDocument *document);

    QTextBrowser *m_view = nullptr;
    int m_resourceRequests = 0;
    QUrl m_baseUrl;
};
