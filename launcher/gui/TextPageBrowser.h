#pragma once
// The reduced browser control: a page shown as formatted text (headings, paragraphs, lists, tables,
// links) by the widgets' own rich-text engine, without scripts, styles from elsewhere or pictures.
// Nothing is fetched: neither the server's resources nor local files. Used when the web engine's
// module is absent or the engine cannot start. Main thread only.

#include "launcher/gui/SafariBrowserUnit.h"

class QTextBrowser;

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

private:
    void AnchorClicked(const QUrl &link);

    QTextBrowser *m_view = nullptr;
    QUrl m_baseUrl;
};
