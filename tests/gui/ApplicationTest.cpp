/*
 * Checks how gui::Application routes exceptions thrown inside event-loop callbacks, how Terminate
 * ends the loop, and two dialog helpers: the filter-text converter and ScriptedDialogs, which
 * answers from preset lists. Each GUI test first calls GuiTestApp for the shared application
 * object, and a handler or alert sink a test installs is cleared again before the test ends.
 */
#include "gui/Application.h"

#include "rtl/Exceptions.h"
#include "platform/Alerts.h"
#include "gui/Dialogs.h"
#include "gui/ScriptedDialogs.h"
#include "tests/gui/GuiTestApp.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include <stdexcept>

namespace {

struct HandlerReset
{
    // Clears the handler when the test's scope ends, even after a failed assertion, so later tests
    // get the standard display.
    ~HandlerReset() { gui::Application::SetExceptionHandler({}); }
};

QString handledText(std::exception_ptr error)
{
    try {
        // The exception is rethrown only to reach its object and pass it to ExceptionText; only
        // std::exception types are caught.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return ExceptionText(e);
    }
}

TEST(Application, ExceptionFromAClickHandlerReachesTheProgramsHandler)
{
    GuiTestApp();
    HandlerReset reset;
    QStringList handled;
    gui::Application::SetExceptionHandler([&](std::exception_ptr e) { handled << handledText(e); });

    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked,
                     [] { throw EConvertError(QStringLiteral("bad value")); });
    // Delivered as an event, as a user's click is.
    QMetaObject::invokeMethod(&button, "click", Qt::QueuedConnection);
    // Both throws happen during event delivery, and two processEvents passes give each its turn.
    QTimer::singleShot(0, [] { throw std::runtime_error("from a timer"); });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // The text puts the class name before the message, and a std::runtime_error is named
    // Exception.
    EXPECT_EQ(handled, QStringList({QStringLiteral("EConvertError: bad value"),
                                    QStringLiteral("Exception: from a timer")}));
}

TEST(Application, WithoutAHandlerTheStandardDisplayShowsIt_SilentAbortShowsNothing)
{
    GuiTestApp();
    QStringList alerts;
    platform::SetAlertSink([&](platform::AlertLevel, const QString &m, const QString &t) {
        alerts << t + QStringLiteral(": ") + m;
    });
    testing::internal::CaptureStderr();
    // With no handler, EAbort must produce no alert and no stderr text, while EListError reaches
    // the alert sink titled Application Error and stderr.
    QTimer::singleShot(0, [] { throw EAbort(QStringLiteral("quiet")); });
    QTimer::singleShot(0, [] { throw EListError(QStringLiteral("List index out of bounds (3)")); });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const std::string err = testing::internal::GetCapturedStderr();
    platform::SetAlertSink({});
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Application Error: List index out of bounds (3)")});
    EXPECT_NE(err.find("Exception EListError in module"), std::string::npos) << err;
    EXPECT_EQ(err.find("quiet"), std::string::npos);
}

TEST(Application, TerminateClosesTheWindowAndEndsTheLoop)
{
    GuiTestApp();
    QWidget window;
    window.show();
    QTimer::singleShot(0, [&] { gui::Application::Terminate(&window); });
    bool timedOut = false;
    // If Terminate fails to end exec, this timer quits the loop after 2000 ms and marks the test
    // as timed out.
    QTimer::singleShot(2000, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(window.isVisible());
}

TEST(Dialogs, FilterTextBecomesQtNameFilters)
{
    EXPECT_EQ(gui::QtNameFilters(QStringLiteral("Velcrest Files|*.vcp")),
              QStringLiteral("Velcrest Files (*.vcp)"));
    // Alternating names and patterns become Qt filters joined by ;;, and ; between patterns
    // becomes a blank.
    EXPECT_EQ(gui::QtNameFilters(QStringLiteral("Images|*.png;*.jpg|All|*")),
              QStringLiteral("Images (*.png *.jpg);;All (*)"));
}

TEST(Dialogs, ScriptedAnswersInOrderThenTheDefault)
{
    gui::ScriptedDialogs dialogs;
    dialogs.answers = {gui::Yes};
    dialogs.defaultAnswer = gui::No;
    dialogs.paths = {QStringLiteral("/x.vcp")};
    EXPECT_EQ(
        dialogs.Message(nullptr, gui::MessageKind::Confirmation, QStringLiteral("q1"), gui::Yes | gui::No),
        gui::Yes);
    // The second question finds the answer list used up and gets defaultAnswer; likewise the
    // second OpenFile finds no path left and gets nullopt.
    EXPECT_EQ(
        dialogs.Message(nullptr, gui::MessageKind::Confirmation, QStringLiteral("q2"), gui::Yes | gui::No),
        gui::No);
    EXPECT_EQ(dialogs.OpenFile(nullptr, QString(), QString()),
              std::optional<QString>(QStringLiteral("/x.vcp")));
    EXPECT_EQ(dialogs.OpenFile(nullptr, QString(), QString()), std::nullopt);
    ASSERT_EQ(dialogs.asked.size(), 2);
    EXPECT_EQ(dialogs.asked[1].text, QStringLiteral("q2"));
}

} // namespace
