#pragma once
// A label for text that may be long or come from outside (a path, a server's name, an error): plain
// text, wrapped at word boundaries, and inside a word where a run without breaks (a long path) is
// wider than the label. It reports the height its text needs at a width, so a layout or a scroll
// area gives it the whole of that; a text taller than the label shows from its first line.

#include <QLabel>

#include <memory>

class QTextLayout;

namespace gui {

class WrapLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WrapLabel(QWidget *parent = nullptr);
    explicit WrapLabel(const QString &text, QWidget *parent = nullptr);
    ~WrapLabel() override;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The frame, the contents margins and the margin around the text.
    QSize Extra() const;
    // The text laid out `width` wide with its height, kept until the text, font, alignment or width
    // change: a long text is laid out once, not at every paint while it scrolls.
    const QTextLayout &LaidOut(int width, qreal *height) const;

    mutable std::unique_ptr<QTextLayout> m_layout;
    mutable QString m_laidText;
    mutable QFont m_laidFont;
    mutable Qt::Alignment m_laidAlignment;
    mutable int m_laidWidth = -1;
    mutable qreal m_laidHeight = 0;
};

} // namespace gui
