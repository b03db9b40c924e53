/*
 * Helpers that size widgets to their text or children, size a dialog to its layout, and centre a
 * window on a display's work area. Each height setter goes through setHeight, which fixes the
 * height of a widget held in its parent's layout, where a plain resize would be undone, and
 * resizes a free-placed widget.
 */
#include "gui/suFMXUtilsUnit.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>

int WrappedTextHeight(const QWidget *control, const QString &text, int width)
{
    const QFontMetrics metrics(control->font());
    // The 10000-pixel box height only bounds the measure; the height returned is what the wrapped
    // text takes at this width.
    return metrics
        .boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text)
        .height();
}

namespace {

void setHeight(QWidget *widget, int height)
{
    QWidget *parent = widget->parentWidget();
    if (parent && parent->layout() && parent->layout()->indexOf(widget) >= 0)
        widget->setFixedHeight(height);
    else
        widget->resize(widget->width(), height);
}

} // namespace

void AutoHeightByText(QWidget *control, int margin)
{
    const QString text = control->property("text").toString();
    // The negative width of a narrow control and a negative margin are clamped to a height of 0.
    const int height = std::max(0, WrappedTextHeight(control, text, control->width() - 24) + margin);
    if (control->height() != height)
        setHeight(control, height);
}

void UpdateHeightByChildren(QWidget *container)
{
    const QList<QWidget *> children = container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    if (children.isEmpty())
        return;
    // Children at y 10 (20 high) and y 40 (30 high) give top 10, bottom 70 and height 60. With
    // every child hidden, bottom stays 0 and the height clamps to 0.
    int top = children.first()->geometry().top();
    int bottom = 0;
    for (QWidget *child : children) {
        if (child->isHidden())
            continue;
        const QRect extent = child->geometry();
        top = std::min(top, extent.top());
        bottom = std::max(bottom, extent.top() + extent.height());
    }
    const int height = bottom - top;
    // Changing the height only when it differs keeps a resize handler that calls this from
    // looping.
    if (container->height() != height)
        setHeight(container, std::max(0, height));
}

void FixSizeToContents(QWidget *form, QSize designed)
{
    QSize size = designed;
    if (QLayout *layout = form->layout()) {
        // Activating first makes the minimum size reflect the current texts, not the last layout
        // pass.
        layout->activate();
        size = size.expandedTo(layout->totalMinimumSize());
        // Wrapping labels need more height at this width than their minimum reports.
        if (layout->hasHeightForWidth())
            size.setHeight(std::max(size.height(), layout->totalHeightForWidth(size.width())));
    }
    if (const QScreen *screen = form->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    form->setFixedSize(size);
}

// Centring 800 by 600 in the area (0, 0, 1920, 1080) gives (560, 240). An out-of-range index falls
// back to ownArea clamped to a real display, and an empty list places the size at the origin.
QRect CenteredBounds(const std::vector<QRect> &areas, int index, int ownArea, QSize size)
{
    if (areas.empty())
        return QRect(QPoint(0, 0), size);
    const int count = static_cast<int>(areas.size());
    const QRect area =
        (index >= 0 && index < count) ? areas[index] : areas[std::clamp(ownArea, 0, count - 1)];
    return QRect(area.left() + (area.width() - size.width()) / 2,
                 area.top() + (area.height() - size.height()) / 2, size.width(), size.height());
}

void CenterFormOnDisplay(QWidget *form, int displayIndex)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    std::vector<QRect> areas;
    for (QScreen *screen : screens)
        areas.push_back(screen->availableGeometry());
    // A screen not in the list gives index -1, taken as the first display.
    const int own = std::max<int>(0, screens.indexOf(form->screen()));
    const QRect frame = form->frameGeometry();
    const QRect bounds = CenteredBounds(areas, displayIndex, own, frame.size());
    // Move by the frame's top-left so the whole window, title bar included, is centred.
    form->move(bounds.topLeft());
}
