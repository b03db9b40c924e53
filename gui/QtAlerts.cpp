/*
 * Routes alerts to a MessageDialog with an OK button: Stop becomes an error box and every other
 * level an information box. With no application object, an alert goes to stderr instead.
 */
#include "gui/QtAlerts.h"

#include "gui/MessageDialog.h"
#include "platform/Alerts.h"
#include "platform/MainThreadSync.h"

#include <QApplication>

namespace gui {

void InstallQtAlertSink()
{
    platform::SetAlertSink([](platform::AlertLevel level, const QString &message, const QString &title) {
        if (!QApplication::instance()) {
            platform::WriteAlertToStderr(level, message, title);
            return;
        }
        // The lambda captures level, title and message by reference, which holds only while Run
        // waits for it to finish.
        platform::MainThreadSync::Run([&] {
            MessageDialog box(
                nullptr, level == platform::AlertLevel::Stop ? MessageKind::Error : MessageKind::Information,
                title, message, Ok);
            box.Run();
        });
    });
}

} // namespace gui
