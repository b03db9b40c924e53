#include "gui/suSetLatestPlatformFmxStyleUnit.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

void SetLatestPlatformFmxStyle()
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    QFile sheet(QStringLiteral(":/styles/osxstyle.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        app->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}
