#pragma once
// Sizing and placing widgets at run time. Main thread only.

#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

// Grows a text widget (a label, or a button whose caption wraps) to the height of its text wrapped
// at its width less 24, plus `margin`.
void AutoHeightByText(QWidget *control, int margin = 27);

// Sets the container's height to the vertical extent of its visible child widgets; the top is taken
// from the first child even when it is hidden. The height is set only when it changes, so a resize
// handler that calls this does not loop.
void UpdateHeightByChildren(QWidget *container);

// Centres the window on the work area of display `displayIndex`, or of the display that holds it
// when the index is out of range.
void CenterFormOnDisplay(QWidget *form, int displayIndex);

// Fixes a dialog laid out by its layout at its designed size, or larger where its texts need more
// (a longer translation, a wrapped line), and never larger than its screen's work area.
void FixSizeToContents(QWidget *form, QSize designed);

// The bounds CenterFormOnDisplay gives: `size` centred in areas[index], or in areas[ownArea] when
// the index is out of range. A window larger than the area gets a negative offset.
QRect CenteredBounds(const std::vector<QRect> &areas, int index, int ownArea, QSize size);

// The height of `text` wrapped in a box `width` wide (AutoHeightByText without the margin).
int WrappedTextHeight(const QWidget *control, const QString &text, int width);
