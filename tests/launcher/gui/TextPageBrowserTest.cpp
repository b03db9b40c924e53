// The text view of the failed-download window against hostile pages: each is shown, laid out whole
// and painted within a generous bound (the widgets' own HTML reader took minutes for some and
// overflowed the stack for nested tables), keeps the reader's bounds in the real document (blocks,
// lines, the longest cluster), and no page makes the view open a local file.
#include "launcher/gui/TextPageBrowser.h"
#include "launcher/gui/tgVcpDownloadErrorFormUnit.h"
#include "tests/launcher/gui/LauncherGuiFixture.h"

#include "net/HttpHeaderText.h"
#include "net/SimplePage.h"
#include "rtl/Streams.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above what a page takes (well under a second), far below what the widgets' HTML reader took.
constexpr qint64 kBoundMs = 8000;

QString Repeat(const QString &piece, int times)
{
    return piece.repeated(times);
}

// Watches files for being opened: inotify for the regular ones; for a FIFO, a writer that tries to
// open it without blocking every few milliseconds (ENXIO while nobody reads it). A reader that is
// found gets the writer's end and so an end of file, so it never hangs the test.
class OpenWatch
{
public:
    OpenWatch(const QStringList &files, const QString &fifo) : m_fifo(QFile::encodeName(fifo))
    {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (const QString &file : files)
            ::inotify_add_watch(m_inotify, QFile::encodeName(file).constData(), IN_OPEN | IN_ACCESS);
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int fd = ::open(m_fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_fifoOpened = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~OpenWatch()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_inotify);
    }

    // Whether anything opened a watched file since the last call.
    bool Opened()
    {
        char buffer[4096];
        bool any = false;
        while (::read(m_inotify, buffer, sizeof buffer) > 0)
            any = true;
        return any || m_fifoOpened.exchange(false);
    }

private:
    QByteArray m_fifo;
    int m_inotify = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_fifoOpened{false};
    std::thread m_thread;
};

void LoadHtml(TtgVcpDownloadErrorForm &form, const QByteArray &body, const char *charset)
{
    TMemoryStream stream;
    stream.WriteBuffer(body.constData(), body.size());
    form.LoadFromStream(stream, QStringLiteral("http://127.0.0.1:9/files/book.vcp"),
                        net::HeaderLinesToCommaText(
                            {QStringLiteral("Content-Type: text/html; charset=") + QLatin1String(charset)}));
}

// Blocks of the reader's largest length, each one cluster: a base and marks, to `bytes` in UTF-8.
QString OneClusterBlocks(QChar base, QChar mark, int bytes)
{
    const QString block = base + QString(net::kSimplePageMaxBlockChars - 1, mark);
    return block.repeated(bytes / block.toUtf8().size());
}

QTextBrowser *View(TTextPageBrowser &browser)
{
    return browser.findChild<QTextBrowser *>();
}

} // namespace

TEST(TextPageBrowser, HostilePagesAreShownQuicklyAndOpenNoLocalFile)
{
    LauncherTestApp();
    const QString dir = QDir::tempPath();
    const QString secret = dir + QStringLiteral("/secret.txt");
    const QString picture = dir + QStringLiteral("/picture.png");
    const QString fifo = dir + QStringLiteral("/pipe");
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SECRET-CONTENT\n");
    }
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    OpenWatch watch({secret, picture}, fifo);

    const auto image_of = [](const QString &source) {
        return QStringLiteral("<p>before</p><img src=\"%1\"><p>PAGE-END</p>").arg(source);
    };
    struct Case
    {
        const char *name;
        QString page;
        const char *shown; // a text the view must show, or nullptr
        const char *charset = "utf-8";
        QByteArray bytes = {}; // the body as sent, when the page is not given as text
    };
    const QString kMiB = QString(1 << 20, QLatin1Char('a'));
    const Case cases[] = {
        {"3,000 nested tables",
         Repeat(QStringLiteral("<table><tr><td>"), 3000) + QStringLiteral("404 Not Found"), "404 Not Found"},
        {"100,000 nested list items", Repeat(QStringLiteral("<ul><li>item "), 100000), "item"},
        {"200,000 nested divs", Repeat(QStringLiteral("<div>"), 200000) + QStringLiteral("PAGE-END"),
         "PAGE-END"},
        {"300,000 unclosed b", Repeat(QStringLiteral("<b>x"), 300000) + QStringLiteral("PAGE-END"), "xxx"},
        {"one line of 1 MiB", kMiB, "aaaa"},
        {"1 MiB of NUL", QString(1 << 20, QChar(0)) + QStringLiteral("PAGE-END"), "PAGE-END"},
        {"a <pre> of 300,000 lines", QStringLiteral("<pre>") + Repeat(QStringLiteral("x\n"), 300000), "x\nx"},
        {"1 MiB of tabs in <pre>", QStringLiteral("<pre>") + QString(1 << 20, QLatin1Char('\t')), nullptr},
        {"1 MiB of frame marks",
         QStringLiteral("<p>FIRST") + QString((1 << 20) / 3, QChar(0xFDD0)) + QStringLiteral("LAST"),
         "FIRSTLAST"},
        // Blocks that are each one cluster of 2,000 characters.
        {"acute accents in windows-1258", QString(), "\xE1", "windows-1258", // the first composed
         (QByteArray("a") + QByteArray(1999, '\xEC')).repeated(524)},
        {"Greek accents", OneClusterBlocks(QLatin1Char('a'), QChar(0x0344), 1 << 20), "a"},
        {"Sinhala vowel signs", OneClusterBlocks(QChar(0x0D9A), QChar(0x0DDD), 1 << 20), nullptr},
        {"Khmer vowel signs", OneClusterBlocks(QChar(0x1780), QChar(0x17BF), 1 << 20), nullptr},
        {"leading Hangul jamo", QString((1 << 20) / 3, QChar(0x1100)), nullptr},
        {"a local file", image_of(QUrl::fromLocalFile(secret).toString()), "PAGE-END"},
        {"a local file by path", image_of(secret), "PAGE-END"},
        {"a local picture", image_of(picture), "PAGE-END"},
        {"a FIFO", image_of(QUrl::fromLocalFile(fifo).toString()), "PAGE-END"},
        {"/dev/zero", image_of(QStringLiteral("file:///dev/zero")), "PAGE-END"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        // The window as it is where the web engine cannot start.
        TtgVcpDownloadErrorForm form(nullptr, [](QWidget *parent) { return new TTextPageBrowser(parent); });
        form.resize(692, 480);
        form.show();
        LoadHtml(form, c.bytes.isEmpty() ? c.page.toUtf8() : c.bytes, c.charset);
        auto *browser = dynamic_cast<TTextPageBrowser *>(form.Browser());
        ASSERT_NE(browser, nullptr);
        // Laid out whole and painted, at the top and at the end of the page.
        View(*browser)->document()->size();
        form.grab();
        View(*browser)->moveCursor(QTextCursor::End);
        form.grab();
        ProcessEventsUntil([] { return false; }, 50);
        EXPECT_LT(timer.elapsed(), kBoundMs);
        // The reader's bounds hold for what the document lays out.
        const QTextDocument *document = View(*browser)->document();
        int lines = 0;
        int longestCluster = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            lines += block.layout()->lineCount();
            longestCluster = std::max(longestCluster, net::SimplePageLongestCluster(block.text()));
        }
        EXPECT_LE(document->blockCount(), net::kSimplePageMaxBlocks);
        EXPECT_LE(lines, net::kSimplePageMaxLines);
        EXPECT_LE(longestCluster, net::kSimplePageMaxClusterChars);
        if (c.shown) {
            EXPECT_TRUE(browser->PlainText().contains(QLatin1String(c.shown)));
        }
        EXPECT_FALSE(browser->PlainText().contains(QLatin1String("SECRET")));
        EXPECT_FALSE(watch.Opened());
        EXPECT_EQ(browser->ResourceRequests(), 0);
    }

    // The document itself refuses a local file, whoever asks.
    TTextPageBrowser browser;
    EXPECT_FALSE(View(browser)
                     ->document()
                     ->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(secret))
                     .isValid());
    EXPECT_FALSE(watch.Opened());
}

TEST(TextPageBrowser, KeepsHeadingsParagraphsLinksAndLineBreaks)
{
    LauncherTestApp();
    TTextPageBrowser browser;
    QString title;
    browser.SetOnTitleChange([&](const QString &t) { title = t; });
    QStringList offered;
    browser.SetOnHandleOpenLink([&](const QString &url, bool, bool &handled) {
        offered << url;
        handled = true;
    });
    browser.LoadHTMLString(
        QStringLiteral("<html><head><title>Gone &amp; moved</title><style>p{}</style></head>"
                       "<body><h1>404 Not Found</h1><p>The book<br>was <a href=\"/new/\">moved"
                       "</a>.</p><script>alert(1)</script></body></html>"),
        QUrl(QStringLiteral("http://h.ru/files/book.vcp")));
    EXPECT_EQ(title, QStringLiteral("Gone & moved"));
    EXPECT_EQ(browser.PlainText(), QStringLiteral("404 Not Found\nThe book\nwas moved."));
    const QTextDocument *document = View(browser)->document();
    EXPECT_EQ(document->firstBlock().blockFormat().headingLevel(), 1);
    EXPECT_EQ(document->metaInformation(QTextDocument::DocumentTitle), QStringLiteral("Gone & moved"));
    // The link is an anchor that the owner is offered, resolved against the page's address.
    const QTextBlock paragraph = document->firstBlock().next();
    QString href;
    for (auto it = paragraph.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isAnchor())
            href = it.fragment().charFormat().anchorHref();
    EXPECT_EQ(href, QStringLiteral("/new/"));
    Q_EMIT View(browser)->anchorClicked(QUrl(href));
    EXPECT_EQ(offered, QStringList{QStringLiteral("http://h.ru/new/")});
}
