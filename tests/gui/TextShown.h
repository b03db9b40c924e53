#pragma once
// Whether a label's whole text can be read where the window shows it: no run of it is wider than the
// label, its wrapped height fits the label, and the label lies inside what shows it up to the window
// (inside a scroll area: as wide as its viewport, and reachable by scrolling); the window lies on its
// screen. Header only: each window test program includes it.

#include <QAbstractScrollArea>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

inline std::string WidgetName(const QWidget *w)
{
    return (w->objectName().isEmpty() ? std::string(w->metaObject()->className())
                                      : w->objectName().toStdString());
}

inline void ExpectWholeTextShown(const QLabel *label)
{
    SCOPED_TRACE(WidgetName(label) + ": " + label->text().left(80).toStdString());
    ASSERT_TRUE(label->isVisible());
    const QSize size = label->size();
    // The narrowest the text can be laid out (its longest unbreakable run) fits the label's width,
    EXPECT_LE(label->minimumSizeHint().width(), size.width());
    // and so does all of its height at that width.
    if (label->wordWrap() || label->hasHeightForWidth())
        EXPECT_LE(label->heightForWidth(size.width()), size.height()) << "width " << size.width();
    else
        EXPECT_LE(label->sizeHint().height(), size.height());

    // Each widget up to the window shows all of the one inside it.
    const QWidget *inner = label;
    for (const QWidget *outer = label->parentWidget(); outer; inner = outer, outer = outer->parentWidget()) {
        const auto *area = outer->parentWidget()
                               ? qobject_cast<const QAbstractScrollArea *>(outer->parentWidget())
                               : nullptr;
        if (area && area->viewport() == outer) {
            // In a scroll area: never wider than what shows it; taller only where it scrolls, with a
            // line at least in sight.
            EXPECT_LE(inner->x() + inner->width(), outer->width()) << WidgetName(inner);
            EXPECT_GE(outer->height(), std::min(inner->height(), label->fontMetrics().height()))
                << WidgetName(inner);
            if (inner->height() > outer->height()) {
                EXPECT_NE(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << WidgetName(inner);
            }
            continue;
        }
        if (inner->isWindow())
            break;
        const QRect within(QPoint(0, 0), outer->size());
        EXPECT_TRUE(within.contains(inner->geometry()))
            << WidgetName(inner) << " at " << inner->x() << "," << inner->y() << " " << inner->width() << "x"
            << inner->height() << " in " << WidgetName(outer) << " " << outer->width() << "x"
            << outer->height();
    }
    const QWidget *window = label->window();
    if (const QScreen *screen = window->screen()) {
        EXPECT_TRUE(screen->availableGeometry().contains(window->frameGeometry()))
            << WidgetName(window) << " " << window->frameGeometry().width() << "x"
            << window->frameGeometry().height();
    }
}
