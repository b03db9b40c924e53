#pragma once
// Lumvid's look: Qt's Fusion style with light, rounded push buttons (a blue default button) and a
// thin rounded progress bar, as on a Mac. Drawn by the style itself rather than through a style
// sheet: a style sheet, whatever it holds, costs every widget of every window a second polish.
// The arrows of a bar's overflow button are read with Qt's built-in PNG reader alone: Qt's own icon
// is read with image-format detection on, which loads every image plug-in installed (and the SVG
// library with them) into the start of each program with a menu bar.

#include <QColor>
#include <QProxyStyle>

class OsxStyle : public QProxyStyle
{
public:
    // Over Fusion; the style takes its base.
    OsxStyle();

    // The colours of a push button in the state `option` describes.
    struct ButtonColors
    {
        QColor text;
        QColor background;
        QColor border;
    };
    static ButtonColors ButtonColorsFor(const QStyleOption &option);

    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
                           const QWidget *widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap which, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
