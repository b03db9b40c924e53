/*
 * The Qt implementations of the dialog interface: messages go to MessageDialog with the
 * application title as caption, and the pickers go to QFileDialog with the pipe-separated filter
 * converted to Qt's format. A cancelled picker returns an empty optional. ConsoleDialogs replaces
 * only Message, writing to standard error and answering without waiting. MessagesGoToConsole
 * applies the same test the application object uses when deciding whether to install its
 * message-box sink.
 */
#include "gui/Dialogs.h"

#include "gui/Application.h"
#include "gui/MessageDialog.h"
#include "platform/Alerts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <QUrl>

namespace gui {

QString QtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Parts are taken in pairs; a trailing description without patterns is dropped, and
    // "Images|*.png;*.jpg" becomes "Images (*.png *.jpg)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts.at(i + 1);
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << parts.at(i) + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    // Qt separates filters with ";;", so two pairs give "A (*.a);;B (*.b)".
    return filters.join(QStringLiteral(";;"));
}

Button QtDialogs::Message(QWidget *owner, MessageKind kind, const QString &text, Buttons buttons)
{
    MessageDialog box(owner, kind, Application::Title(), text, buttons);
    return box.Run();
}

std::optional<QString> QtDialogs::OpenFile(QWidget *owner, const QString &title, const QString &filter)
{
    const QString path = QFileDialog::getOpenFileName(owner, title, QString(), QtNameFilters(filter));
    // QFileDialog returns an empty path on cancel, which becomes "no file".
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> QtDialogs::ChooseFolder(QWidget *owner, const QString &title, const QString &start)
{
    const QString path = QFileDialog::getExistingDirectory(owner, title, start);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

bool QtDialogs::ShowFolder(const QString &path)
{
    // A missing path or a plain file returns false without asking the desktop.
    return QFileInfo(path).isDir() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

Button ConsoleDialogs::Message(QWidget *, MessageKind, const QString &text, Buttons buttons)
{
    platform::WriteAlertToStderr(platform::AlertLevel::Note, text, Application::Title());
    // Fixed priority: with Yes and No, the answer is Yes; with No and Cancel, it is No.
    for (Button b : {Ok, Yes, No, Cancel})
        if (buttons & b)
            return b;
    // A call with no known button bits gets NoButton.
    return NoButton;
}

bool MessagesGoToConsole()
{
    return platform::AlertsForcedToStderr() || QGuiApplication::platformName() == QLatin1String("offscreen");
}

} // namespace gui
