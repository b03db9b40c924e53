#pragma once
// A label for text that may be long or come from outside (a path, a server's name, an error): plain
// text, wrapped at word boundaries, and inside a word where a run without breaks (a long path) is
// wider than the label. It reports the height its text needs at a width, so a layout or a scroll
// area gives it the whole of that; a text taller than the label shows from its first line.

#include <QLabel>

namespace gui {

class WrapLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WrapLabel(QWidget *parent = nullptr);
    explicit WrapLabel(const QString &text, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The height of `text` in `font` laid out as this label lays it out, `width` pixels wide.
    static int TextHeight(const QString &text, const QFont &font, int width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The frame, the contents margins and the margin around the text.
    QSize Extra() const;
};

} // namespace gui
