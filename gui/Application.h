#pragma once
// The application object of both programs. Qt lets no exception through its event loop, so
// notify() catches what an event handler (or a slot it reaches) throws and hands it to the
// program's exception handler: the main window's while it exists, otherwise the standard display
// (standard error and the stop alert). EAbort, the silent abort, is dropped without a message.

#include <QApplication>

#include <exception>
#include <functional>

class QWidget;

namespace gui {

class Application : public QApplication
{
    Q_OBJECT
public:
    using ExceptionHandler = std::function<void(std::exception_ptr)>;

    // Also installs the message-box alert sink, except under the offscreen platform or with
    // VELCREST_ALERTS=stderr (a modal box there would block for ever).
    Application(int &argc, char **argv);
    ~Application() override;

    bool notify(QObject *receiver, QEvent *event) override;

    // The program's handler; an empty one restores the standard display.
    static void SetExceptionHandler(ExceptionHandler handler);
    // Passes `error` to the current handler (or the standard display).
    static void HandleException(std::exception_ptr error);

    // The application title: the caption of message boxes and of the windows that show the
    // program's name (Lumvid's is its main window's caption). It is kept here rather than as Qt's
    // display name, which Qt on X11 appends to the title of every window. Until one is set, the
    // application name.
    static void SetTitle(const QString &title);
    static QString Title();

    // Asks the program to end the way a user's Quit does: the main window is closed (its close
    // handler runs) and the event loop ends once control is back in it.
    static void Terminate(QWidget *mainWindow);
};

} // namespace gui
