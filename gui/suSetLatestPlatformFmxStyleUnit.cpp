#include "gui/suSetLatestPlatformFmxStyleUnit.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// Fusion, except for the arrows of a bar's overflow button. Every menu bar makes that button when it
// is built, and Qt's own icon for it is read with image-format detection on, which loads every
// image plug-in installed (and the SVG library with them) into the start of each program that has a
// menu bar. The same pictures are read here with Qt's built-in PNG reader alone.
class OverflowArrowsStyle : public QProxyStyle
{
public:
    explicit OverflowArrowsStyle(QStyle *base) : QProxyStyle(base) {}

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        QString stem;
        QList<int> sizes;
        if (which == SP_ToolBarHorizontalExtensionButton) {
            const bool rtl =
                (option ? option->direction : QGuiApplication::layoutDirection()) == Qt::RightToLeft;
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
            QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/") + stem +
                                    QString::number(size) + QStringLiteral(".png"),
                                "png");
            reader.setAutoDetectImageFormat(false);
            const QImage image = reader.read();
            if (!image.isNull())
                icon.addPixmap(QPixmap::fromImage(image));
        }
        return icon.isNull() ? QProxyStyle::standardIcon(which, option, widget) : icon;
    }
};

} // namespace

void SetLatestPlatformFmxStyle()
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new OverflowArrowsStyle(fusion));
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    QFile sheet(QStringLiteral(":/styles/osxstyle.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        app->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}
