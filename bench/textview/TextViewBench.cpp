// The failed-download window's text view (where the web engine cannot start) showing hostile pages
// of about 1 MiB, offscreen: the page read, written into a document, laid out whole and painted at
// its top and its end. The goal is about a second for any page; each case reports the lines and
// blocks the document laid out. Among the pages, blocks that are each one long cluster (a base and
// marks, runs of joining characters) keep the shaper and the line breaker from any cheap step.
#include "launcher/gui/TextPageBrowser.h"
#include "net/SimplePage.h"

#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>

#include <cstdlib>

namespace {

constexpr int kMiB = 1 << 20;

QApplication &App()
{
    static int argc = 1;
    static char name[] = "textview_bench";
    static char *argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(argc, argv);
    return app;
}

// A page of blocks of the reader's largest length, each one cluster: `base` and marks after it.
QString OneClusterBlocks(char32_t base, char32_t mark, int bytes, int bytesPerChar)
{
    const QString block =
        QString::fromUcs4(&base, 1) + QString::fromUcs4(&mark, 1).repeated(net::kSimplePageMaxBlockChars - 1);
    return block.repeated(bytes / bytesPerChar / block.size());
}

QString Page(int which)
{
    switch (which) {
    case 0: // a preformatted page of short lines
        return QStringLiteral("<pre>") + QStringLiteral("x\n").repeated(kMiB / 2);
    case 1: // frame marks, each of which a document would make a block break
        return QStringLiteral("<p>x") + QString(kMiB / 3, QChar(0xFDD0));
    case 2: // paragraphs of a few lines each
        return QStringLiteral("<p>ab<br>ab<br>ab<br>ab").repeated(kMiB / 22);
    case 3: // short paragraphs
        return QStringLiteral("<p>x").repeated(kMiB / 4);
    case 4: // words that wrap
        return QStringLiteral("word ").repeated(kMiB / 5);
    case 5: // tabs in preformatted text
        return QStringLiteral("<pre>") + QString(kMiB, QLatin1Char('\t'));
    case 6: // wide characters, 1 MiB in UTF-8
        return QString(kMiB / 3, QChar(0x4E2D));
    case 7: // an acute accent after each base, 1 MiB in windows-1258 (byte 0xEC)
        return OneClusterBlocks(U'a', 0x0301, kMiB, 1);
    case 8: // a Greek accent that decomposes into two marks, 1 MiB in UTF-8
        return OneClusterBlocks(U'a', 0x0344, kMiB, 2);
    case 9: // a Sinhala vowel sign, a spacing mark, 1 MiB in UTF-8
        return OneClusterBlocks(0x0D9A, 0x0DDD, kMiB, 3);
    case 10: // a Khmer vowel sign, a spacing mark, 1 MiB in UTF-8
        return OneClusterBlocks(0x1780, 0x17BF, kMiB, 3);
    case 11: // leading Hangul jamo, which join each other, 1 MiB in UTF-8
        return QString(kMiB / 3, QChar(0x1100));
    default: // pictographs joined by zero-width joiners, 1 MiB in UTF-8
        return QString::fromUtf16(u"\U0001F600\u200D").repeated(kMiB / 7);
    }
}

const char *const kNames[] = {"pre_lines",         "frame_marks", "paragraphs_with_breaks",
                              "paragraphs",        "words",       "tabs",
                              "wide_characters",   "acute_marks", "greek_marks",
                              "sinhala_signs",     "khmer_signs", "hangul_jamo",
                              "joined_pictographs"};

void BM_ShowPage(benchmark::State &state)
{
    App();
    const QString html = Page(int(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    int lines = 0, blocks = 0;
    for (auto _ : state) {
        TTextPageBrowser browser;
        browser.resize(660, 400);
        browser.show();
        browser.LoadHTMLString(html, QUrl(QStringLiteral("http://127.0.0.1/")));
        QTextBrowser *view = browser.findChild<QTextBrowser *>();
        view->document()->size();
        browser.grab();
        view->moveCursor(QTextCursor::End);
        browser.grab();
        state.PauseTiming();
        lines = 0;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
            lines += block.layout()->lineCount();
        blocks = view->document()->blockCount();
        state.ResumeTiming();
    }
    state.counters["lines"] = lines;
    state.counters["blocks"] = blocks;
}
BENCHMARK(BM_ShowPage)->DenseRange(0, 12)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reader alone on the same pages: its share of the time above.
void BM_ReadPage(benchmark::State &state)
{
    const QString html = Page(int(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(net::SimplifyPage(html));
}
BENCHMARK(BM_ReadPage)->DenseRange(0, 12)->Unit(benchmark::kMillisecond);

} // namespace
