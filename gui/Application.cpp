/*
 * The application object installs the message-box alert sink unless alerts are forced to standard
 * error or the platform is offscreen, and removes it on destruction only if it installed it.
 * notify() wraps every event delivery in a try block, so an exception from a handler goes to
 * HandleException instead of through Qt's loop. The exception handler, title and sink flag are
 * file-level globals shared by the static methods, so every caller sees one handler and one title.
 */
#include "gui/Application.h"

#include "foundation/suFixShowExceptionUnit.h"
#include "gui/QtAlerts.h"
#include "platform/Alerts.h"
#include "rtl/Exceptions.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace gui {

namespace {
Application::ExceptionHandler g_handler;
// Set only by the constructor, so the destructor clears the sink only when this object installed
// it.
bool g_ownsSink = false;
QString g_title;
} // namespace

void Application::SetTitle(const QString &title)
{
    g_title = title;
}

QString Application::Title()
{
    // An empty title, including one set explicitly to "", falls back to the application name.
    return g_title.isEmpty() ? QCoreApplication::applicationName() : g_title;
}

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    if (!platform::AlertsForcedToStderr() && platformName() != QLatin1String("offscreen")) {
        InstallQtAlertSink();
        g_ownsSink = true;
    }
}

Application::~Application()
{
    // Resetting the sink to an empty one keeps alerts from reaching message boxes after the
    // application object is gone.
    if (g_ownsSink) {
        platform::SetAlertSink({});
        g_ownsSink = false;
    }
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        // The event counts as not handled once its handler has thrown.
        return false;
    }
}

void Application::SetExceptionHandler(ExceptionHandler handler)
{
    g_handler = std::move(handler);
}

void Application::HandleException(std::exception_ptr error)
{
    // Rethrowing is the only way to test the exception's type; EAbort returns silently and any
    // other type falls through to the handler.
    try {
        std::rethrow_exception(error);
    } catch (const EAbort &) {
        return;
    } catch (...) {
    }
    try {
        if (g_handler)
            g_handler(error);
        else
            FixedShowException(error);
    } catch (...) {
        FixedShowException(std::current_exception());
    }
}

void Application::Terminate(QWidget *mainWindow)
{
    // The guard turns into null if the window is deleted during close().
    QPointer<QWidget> window(mainWindow);
    if (window)
        window->close();
    // Queued: quit() before the loop runs, or from inside a handler, would otherwise be lost.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace gui
