#include "gui/QtAlerts.h"

#include "platform/Alerts.h"
#include "platform/MainThreadSync.h"

#include <QApplication>
#include <QMessageBox>

namespace platform::gui {

void InstallQtAlertSink()
{
    platform::SetAlertSink([](AlertLevel level, const QString &message, const QString &title) {
        if (!QApplication::instance()) {
            WriteAlertToStderr(level, message, title);
            return;
        }
        MainThreadSync::Run([&] {
            QMessageBox box(level == AlertLevel::Stop ? QMessageBox::Critical : QMessageBox::Information,
                            title, message, QMessageBox::Ok);
            box.exec();
        });
    });
}

} // namespace platform::gui
