#include "gui/OsxStyle.h"
#include "gui/suFMXUtilsUnit.h"
#include "gui/suSetLatestPlatformFmxStyleUnit.h"
#include "tests/gui/GuiTestApp.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

// The style under the style sheet and the overflow arrows.
QString BaseStyleName()
{
    QStyle *style = QApplication::style();
    if (auto *proxy = qobject_cast<QProxyStyle *>(style))
        style = proxy->baseStyle();
    return style->name().toLower();
}

bool ImagePluginsLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

TEST(CenteredBounds, UsesTheChosenDisplayOrTheFormsOwn)
{
    const std::vector<QRect> areas = {QRect(0, 25, 1440, 875), QRect(1440, 0, 1920, 1080)};
    const QSize size(400, 300);
    struct Case
    {
        int index;
        int own;
        QRect expected;
    };
    const Case cases[] = {
        {-1, 1, QRect(1440 + 760, 390, 400, 300)}, // nothing stored: the form's own display
        {2, 1, QRect(1440 + 760, 390, 400, 300)},  // the display count itself
        {0, 1, QRect(520, 25 + 287, 400, 300)},    // display 0 although the form is on 1
        {7, 0, QRect(520, 25 + 287, 400, 300)},    // an unplugged display
    };
    for (const Case &c : cases)
        EXPECT_EQ(CenteredBounds(areas, c.index, c.own, size), c.expected) << c.index;
    // Larger than the area: a negative offset.
    EXPECT_EQ(CenteredBounds({QRect(0, 0, 800, 600)}, 0, 0, QSize(1000, 700)), QRect(-100, -50, 1000, 700));
}

TEST(AutoHeightByText, OneLineOrWrappedLinesPlusTheMargin)
{
    GuiTestApp();
    QWidget form;
    QLabel label(&form);
    label.resize(200, 10);
    const QFontMetrics metrics(label.font());
    label.setText(QStringLiteral("Short"));
    AutoHeightByText(&label);
    EXPECT_EQ(label.height(), metrics.height() + 27);

    // Three words that each fill most of the width (200 - 24) wrap onto three lines.
    QString word;
    while (metrics.horizontalAdvance(word + QLatin1Char('m')) < 150)
        word += QLatin1Char('m');
    label.setText(word + QLatin1Char(' ') + word + QLatin1Char(' ') + word);
    AutoHeightByText(&label);
    EXPECT_EQ(label.height(), WrappedTextHeight(&label, label.text(), 176) + 27);
    EXPECT_GE(label.height(), 3 * metrics.lineSpacing() + 27 - 2);
}

class ResizeCounter : public QObject
{
public:
    int resizes = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Resize)
            ++resizes;
        return false;
    }
};

TEST(UpdateHeightByChildren, ExtentOfVisibleChildrenFromTheFirstChildsTop)
{
    GuiTestApp();
    QWidget container;
    container.resize(300, 500);
    QWidget first(&container), second(&container), third(&container);
    first.setGeometry(0, 10, 100, 20);
    second.setGeometry(0, 40, 100, 30);
    third.setGeometry(0, 80, 100, 40);
    container.show();

    UpdateHeightByChildren(&container);
    EXPECT_EQ(container.height(), 110); // 10 .. 120

    // The hidden first child still fixes the top; hiding the lowest lowers the bottom.
    first.hide();
    third.hide();
    UpdateHeightByChildren(&container);
    EXPECT_EQ(container.height(), 60); // 10 .. 70

    ResizeCounter counter;
    container.installEventFilter(&counter);
    UpdateHeightByChildren(&container);
    EXPECT_EQ(counter.resizes, 0);
}

TEST(Style, FusionForEveryWindow)
{
    GuiTestApp();
    SetLatestPlatformFmxStyle();
    EXPECT_EQ(BaseStyleName(), QStringLiteral("fusion"));
}

TEST(Style, AMenuBarLoadsNoImagePlugin)
{
    GuiTestApp();
    if (ImagePluginsLoaded())
        GTEST_SKIP() << "an earlier test of this process loaded the image plug-ins";
    SetLatestPlatformFmxStyle();
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("File"));
    window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ImagePluginsLoaded());
    // The overflow button still has its arrows, in each direction.
    for (auto which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton})
        EXPECT_FALSE(QApplication::style()->standardIcon(which).availableSizes().isEmpty()) << which;
}

TEST(Style, ButtonsAndProgressBarsHaveTheMacLook)
{
    GuiTestApp();
    SetLatestPlatformFmxStyle();
    EXPECT_EQ(QApplication::style()->objectName(), QStringLiteral("osxstyle"));
    // The look is the style's own: no style sheet goes over every widget.
    EXPECT_TRUE(qApp->styleSheet().isEmpty());

    struct Case
    {
        QStyle::State state;
        bool isDefault;
        QRgb text, background, border;
    };
    const QStyle::State on = QStyle::State_Enabled;
    const Case cases[] = {
        {on, false, 0x1d1d1f, 0xffffff, 0xc2c2c2},
        {on | QStyle::State_MouseOver, false, 0x1d1d1f, 0xffffff, 0xa6a6a6},
        {on | QStyle::State_Sunken, false, 0x1d1d1f, 0xe4e4e4, 0xc2c2c2},
        {on, true, 0xffffff, 0x1f7ae0, 0x1a69c2},
        {on | QStyle::State_MouseOver, true, 0xffffff, 0x1f7ae0, 0x1a69c2}, // a default button's border stays
        {on | QStyle::State_Sunken, true, 0xffffff, 0x1a64b8, 0x1a69c2},
        {QStyle::State_None, true, 0xa0a0a0, 0xf4f4f4, 0xdcdcdc}, // disabled wins over default
    };
    for (const Case &c : cases) {
        QStyleOptionButton option;
        option.state = c.state;
        option.features = c.isDefault ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
        const OsxStyle::ButtonColors colors = OsxStyle::ButtonColorsFor(option);
        EXPECT_EQ(colors.text.rgb() & 0xffffff, c.text) << int(c.state) << c.isDefault;
        EXPECT_EQ(colors.background.rgb() & 0xffffff, c.background) << int(c.state) << c.isDefault;
        EXPECT_EQ(colors.border.rgb() & 0xffffff, c.border) << int(c.state) << c.isDefault;
    }

    // Drawn: a default button is blue inside its border, and padded around its text.
    QPushButton button(QStringLiteral("OK"));
    button.setDefault(true);
    const QSize hint = button.sizeHint();
    EXPECT_GE(hint.height(), 18 + 2 * 3 + 2);
    EXPECT_GE(hint.width(), button.fontMetrics().horizontalAdvance(QStringLiteral("OK")) + 2 * 14 + 2);
    button.resize(hint);
    QImage picture(button.size(), QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    button.render(&picture);
    EXPECT_EQ(picture.pixel(3, hint.height() / 2) & 0xffffff, 0x1f7ae0u);

    // A progress bar at half: blue up to the middle, grey after it, nothing in the margins above and below.
    QProgressBar bar;
    bar.setTextVisible(false);
    bar.setRange(0, 100);
    bar.setValue(50);
    bar.resize(200, 20);
    QImage barPicture(bar.size(), QImage::Format_ARGB32);
    barPicture.fill(Qt::transparent);
    bar.render(&barPicture, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(barPicture.pixel(50, 10) & 0xffffff, 0x1f7ae0u);
    EXPECT_EQ(barPicture.pixel(150, 10) & 0xffffff, 0xdededeu);
    EXPECT_EQ(qAlpha(barPicture.pixel(150, 2)), 0);
}

} // namespace
