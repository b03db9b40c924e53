/*
 * Draws push buttons and progress bars itself and leaves every other element to the Fusion base.
 * ButtonColorsFor turns an option's state into text, fill and border colours. drawControl paints a
 * button's bevel through fillRounded and recolours its label's palette before Fusion draws the
 * caption, while sizeFromContents makes room for the padding and border. For progress bars,
 * subElementRect hands groove and contents the whole rect, and drawControl insets both by the same
 * vertical margin so the chunk lies on the groove. standardIcon reads the toolbar extension arrows
 * as PNG only, falling back to the base icon.
 */
#include "gui/OsxStyle.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// Button geometry in pixels: sizeFromContents adds the padding and the border once on each side,
// and drawControl uses the radius for the bevel and half the horizontal padding to place a menu
// arrow.
constexpr int kButtonRadius = 5;
constexpr int kButtonPaddingX = 14;
constexpr int kButtonPaddingY = 3;
constexpr int kButtonBorder = 1;
constexpr int kButtonMinContentHeight = 18;
// Taken off the top and the bottom of the bar in both groove and contents, so the blue chunk sits
// exactly on the grey groove.
constexpr int kProgressMarginY = 7;
constexpr qreal kProgressRadius = 3;

const QColor kBlue(0x1f, 0x7a, 0xe0);

// save and restore keep this pen, brush and antialiasing from leaking into whatever the caller
// draws next.
void fillRounded(QPainter *painter, const QRectF &rect, qreal radius, const QColor &fill,
                 const QColor &border)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // An invalid colour, as the progress bar passes with QColor(), means no outline at all.
    if (border.isValid()) {
        painter->setPen(QPen(border, kButtonBorder));
        painter->setBrush(fill);
        // The pen is centred on the path, so moving each edge in by half a pixel keeps the
        // one-pixel stroke inside rect and on whole pixels rather than blurred across two.
        painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    } else {
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(rect, radius, radius);
    }
    painter->restore();
}

} // namespace

// QProxyStyle owns the Fusion base; anything not overridden here is drawn by it.
OsxStyle::OsxStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("osxstyle"));
}

// The checks run in order, so a disabled button is grey even when it is the default or pressed.
// Pressed covers both a held button (Sunken) and a checked toggle (On). A non-button option casts
// to null and is never the default. Only a plain button's border reacts to hover, which needs the
// WA_Hover that polish sets.
OsxStyle::ButtonColors OsxStyle::ButtonColorsFor(const QStyleOption &option)
{
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(&option);
    const bool isDefault = button && (button->features & QStyleOptionButton::DefaultButton);
    const bool pressed = option.state & (State_Sunken | State_On);
    if (!(option.state & State_Enabled))
        return {QColor(0xa0, 0xa0, 0xa0), QColor(0xf4, 0xf4, 0xf4), QColor(0xdc, 0xdc, 0xdc)};
    if (isDefault)
        return {Qt::white, pressed ? QColor(0x1a, 0x64, 0xb8) : kBlue, QColor(0x1a, 0x69, 0xc2)};
    return {QColor(0x1d, 0x1d, 0x1f), pressed ? QColor(0xe4, 0xe4, 0xe4) : QColor(Qt::white),
            option.state & State_MouseOver ? QColor(0xa6, 0xa6, 0xa6) : QColor(0xc2, 0xc2, 0xc2)};
}

void OsxStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // A button's border follows the pointer.
    if (qobject_cast<QPushButton *>(widget))
        widget->setAttribute(Qt::WA_Hover, true);
}

// Hover tracking is taken off before the base unpolishes, reversing the order polish used.
void OsxStyle::unpolish(QWidget *widget)
{
    if (qobject_cast<QPushButton *>(widget))
        widget->setAttribute(Qt::WA_Hover, false);
    QProxyStyle::unpolish(widget);
}

void OsxStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                           const QWidget *widget) const
{
    switch (element) {
    case CE_PushButtonBevel:
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            // Flat buttons keep Fusion's bevel.
            if (button->features & QStyleOptionButton::Flat)
                break;
            const ButtonColors colors = ButtonColorsFor(*option);
            fillRounded(painter, option->rect, kButtonRadius, colors.background, colors.border);
            if (button->features & QStyleOptionButton::HasMenu) {
                const int size = pixelMetric(PM_MenuButtonIndicator, button, widget);
                QStyleOptionButton arrow = *button;
                // The arrow sits at the right, inside the padding: for a button whose rect spans x
                // 0 to 99 and an indicator size of 12, it starts at 99 - 12 - 7 = 80.
                arrow.rect = QRect(option->rect.right() - size - kButtonPaddingX / 2, option->rect.top(),
                                   size, option->rect.height());
                proxy()->drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
            }
            return;
        }
        break;
    case CE_PushButtonLabel:
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            // A copy, so the caller's option keeps its palette; both text roles get the colour,
            // whichever one the base draws the caption with.
            QStyleOptionButton label = *button;
            const QColor text = ButtonColorsFor(*option).text;
            label.palette.setColor(QPalette::ButtonText, text);
            label.palette.setColor(QPalette::WindowText, text);
            QProxyStyle::drawControl(element, &label, painter, widget);
            return;
        }
        break;
    case CE_ProgressBarGroove: {
        // With a margin of 7, a 23-pixel-high bar gets a groove 9 pixels high, filled with no
        // border.
        const QRect groove = option->rect.adjusted(0, kProgressMarginY, 0, -kProgressMarginY);
        fillRounded(painter, groove, kProgressRadius, QColor(0xde, 0xde, 0xde), QColor());
        return;
    }
    case CE_ProgressBarContents:
        if (const auto *bar = qstyleoption_cast<const QStyleOptionProgressBar *>(option)) {
            const QRect groove = option->rect.adjusted(0, kProgressMarginY, 0, -kProgressMarginY);
            // The span is worked out in 64 bits, so a range such as INT_MIN to INT_MAX cannot
            // overflow.
            const qint64 span = qint64(bar->maximum) - bar->minimum;
            // A zero span, with minimum equal to maximum, gives no fraction to draw, so only the
            // groove shows.
            if (span <= 0 || groove.isEmpty())
                return;
            // Progress outside the range is clamped to empty or full.
            const qint64 done = qBound<qint64>(0, qint64(bar->progress) - bar->minimum, span);
            // For a 200-pixel groove, range 0 to 100 and progress 25: 200 * 25 / 100 = 50 pixels,
            // multiplied before dividing so no precision is lost.
            const int width = int(groove.width() * done / span);
            if (width <= 0)
                return;
            QRect chunk = groove;
            chunk.setWidth(width);
            // In right-to-left layouts the chunk grows from the right edge.
            if (option->direction == Qt::RightToLeft)
                chunk.moveRight(groove.right());
            fillRounded(painter, chunk, kProgressRadius, kBlue, QColor());
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QSize OsxStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
                                 const QWidget *widget) const
{
    if (type == CT_PushButton) {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        // A 40 by 14 caption gives 40 + 28 + 2 = 70 wide and max(14, 18) + 6 + 2 = 26 high. Flat
        // and non-button options take the base size.
        if (button && !(button->features & QStyleOptionButton::Flat)) {
            const int extra = 2 * kButtonBorder;
            return QSize(contents.width() + 2 * kButtonPaddingX + extra,
                         qMax(contents.height(), kButtonMinContentHeight) + 2 * kButtonPaddingY + extra);
        }
    }
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

QRect OsxStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    // The whole bar is groove and contents; the inset is drawn.
    if (element == SE_ProgressBarGroove || element == SE_ProgressBarContents)
        return option->rect;
    return QProxyStyle::subElementRect(element, option, widget);
}

QIcon OsxStyle::standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const
{
    QString stem;
    QList<int> sizes;
    if (which == SP_ToolBarHorizontalExtensionButton) {
        // option may be null, the default, and then the application's direction decides.
        const bool rtl = (option ? option->direction : QGuiApplication::layoutDirection()) == Qt::RightToLeft;
        stem = rtl ? QStringLiteral("toolbar-ext-h-rtl-") : QStringLiteral("toolbar-ext-h-");
        sizes = {8, 16, 32};
    } else if (which == SP_ToolBarVerticalExtensionButton) {
        stem = QStringLiteral("toolbar-ext-v-");
        sizes = {5, 10, 20};
    } else {
        return QProxyStyle::standardIcon(which, option, widget);
    }
    QIcon icon;
    for (int size : sizes) {
        // The name is the stem plus the size, as toolbar-ext-v-10.png; the format is given
        // explicitly and detection is switched off at the next line.
        QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/") + stem +
                                QString::number(size) + QStringLiteral(".png"),
                            "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        // A size that fails to load is skipped; if none loads, the icon stays null and the base
        // style's icon is returned instead.
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon.isNull() ? QProxyStyle::standardIcon(which, option, widget) : icon;
}
