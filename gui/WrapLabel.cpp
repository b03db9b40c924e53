#include "gui/WrapLabel.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace gui {

namespace {

// Width of a label's text when nothing asks it to be narrower, as for a plain label: about 80
// characters.
constexpr int kNaturalChars = 80;
// The narrowest a label asks to be: a text that wraps anywhere still shows a few characters a line.
constexpr int kMinimumChars = 8;

// Line breaks of any convention as the layout's own line separator.
QString LaidOutText(QString text)
{
    text.replace(QLatin1String("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// Lays out `layout` in lines `width` wide; returns the height of all lines.
qreal LayOut(QTextLayout &layout, qreal width, Qt::Alignment alignment)
{
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal y = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max<qreal>(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

// The widest line of `text` when nothing wraps it.
int NaturalWidth(const QString &text, const QFont &font)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString &line : LaidOutText(text).split(QChar::LineSeparator))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

} // namespace

WrapLabel::WrapLabel(QWidget *parent) : WrapLabel(QString(), parent) {}

WrapLabel::WrapLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    // Outside text is shown as it is, never read as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(text);
}

WrapLabel::~WrapLabel() = default;

const QTextLayout &WrapLabel::LaidOut(int width, qreal *height) const
{
    const Qt::Alignment alignment = QStyle::visualAlignment(layoutDirection(), this->alignment());
    if (!m_layout || width != m_laidWidth || text() != m_laidText || font() != m_laidFont ||
        alignment != m_laidAlignment) {
        m_laidText = text();
        m_laidFont = font();
        m_laidAlignment = alignment;
        m_laidWidth = width;
        m_layout = std::make_unique<QTextLayout>(LaidOutText(m_laidText), m_laidFont);
        m_laidHeight = LayOut(*m_layout, width, alignment);
    }
    *height = m_laidHeight;
    return *m_layout;
}

QSize WrapLabel::Extra() const
{
    const QMargins margins = contentsMargins();
    const int frame = 2 * (frameWidth() + margin());
    return QSize(margins.left() + margins.right() + frame, margins.top() + margins.bottom() + frame);
}

bool WrapLabel::hasHeightForWidth() const
{
    return true;
}

int WrapLabel::heightForWidth(int width) const
{
    const QSize extra = Extra();
    qreal height = 0;
    LaidOut(width - extra.width(), &height);
    return static_cast<int>(std::ceil(height)) + extra.height();
}

QSize WrapLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width =
        std::min(NaturalWidth(text(), font()), metrics.averageCharWidth() * kNaturalChars) + Extra().width();
    return QSize(width, heightForWidth(width));
}

QSize WrapLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = std::min(NaturalWidth(text(), font()), metrics.averageCharWidth() * kMinimumChars);
    return QSize(width, metrics.height()) + Extra();
}

void WrapLabel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    drawFrame(&painter);
    const int m = margin();
    const QRect area = contentsRect().adjusted(m, m, -m, -m);
    const Qt::Alignment alignment = QStyle::visualAlignment(layoutDirection(), this->alignment());
    qreal height = 0;
    const QTextLayout &layout = LaidOut(area.width(), &height);
    qreal top = area.top();
    // Centred or at the bottom while it fits; a taller text shows from its first line.
    if (height < area.height()) {
        if (alignment & Qt::AlignVCenter)
            top += (area.height() - height) / 2;
        else if (alignment & Qt::AlignBottom)
            top += area.height() - height;
    }
    const QPalette::ColorGroup group = !isEnabled()       ? QPalette::Disabled
                                       : isActiveWindow() ? QPalette::Active
                                                          : QPalette::Inactive;
    painter.setPen(palette().color(group, foregroundRole()));
    layout.draw(&painter, QPointF(area.left(), top), {}, event->rect());
}

} // namespace gui
