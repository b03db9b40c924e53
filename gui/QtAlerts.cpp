#include "gui/QtAlerts.h"

#include "platform/Alerts.h"
#include "platform/MainThreadSync.h"

#include <QApplication>
#include <QMessageBox>

namespace gui {

void InstallQtAlertSink()
{
    platform::SetAlertSink([](platform::AlertLevel level, const QString &message, const QString &title) {
        if (!QApplication::instance()) {
            platform::WriteAlertToStderr(level, message, title);
            return;
        }
        platform::MainThreadSync::Run([&] {
            QMessageBox box(level == platform::AlertLevel::Stop ? QMessageBox::Critical
                                                                : QMessageBox::Information,
                            title, message, QMessageBox::Ok);
            box.exec();
        });
    });
}

} // namespace gui
