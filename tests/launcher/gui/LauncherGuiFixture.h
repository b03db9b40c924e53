#pragma once
// The application object of Lumvid's window tests; windows load the web view's module of the build.

#include "launcher/gui/WebViewModule.h"
#include "tests/gui/GuiTestApp.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

inline gui::Application &LauncherTestApp()
{
    // Tests run as root in CI, where Chromium's sandbox cannot start; the programs keep it on, and
    // so do the tests wherever it can start (a user's own run).
    if (!webview::EngineStartRefusal(webview::CurrentEngineConditions()).isEmpty())
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    webview::SetModulePathForTesting(QStringLiteral(WEBVIEW_MODULE));
    return GuiTestApp();
}

// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
inline bool ProcessEventsUntil(const std::function<bool()> &done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}
