#include "gui/Dialogs.h"

#include "gui/Application.h"
#include "platform/Alerts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QUrl>

namespace gui {

QString QtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts.at(i + 1);
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << parts.at(i) + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

Button QtDialogs::Message(QWidget *owner, MessageKind kind, const QString &text, Buttons buttons)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (kind) {
    case MessageKind::Confirmation:
        icon = QMessageBox::Question;
        break;
    case MessageKind::Error:
        icon = QMessageBox::Critical;
        break;
    case MessageKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case MessageKind::Information:
        icon = QMessageBox::Information;
        break;
    }
    QMessageBox box(icon, Application::Title(), text, QMessageBox::NoButton, owner);
    struct Map
    {
        Button ours;
        QMessageBox::StandardButton qt;
    };
    const Map map[] = {
        {Yes, QMessageBox::Yes}, {No, QMessageBox::No}, {Ok, QMessageBox::Ok}, {Cancel, QMessageBox::Cancel}};
    for (const Map &m : map)
        if (buttons & m.ours)
            box.addButton(m.qt);
    if (box.buttons().isEmpty())
        box.addButton(QMessageBox::Ok);
    box.exec();
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    for (const Map &m : map)
        if (m.qt == pressed)
            return m.ours;
    return (buttons & No) ? No : (buttons & Cancel) ? Cancel : NoButton;
}

std::optional<QString> QtDialogs::OpenFile(QWidget *owner, const QString &title, const QString &filter)
{
    const QString path = QFileDialog::getOpenFileName(owner, title, QString(), QtNameFilters(filter));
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
    return QFileInfo(path).isDir() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

Button ConsoleDialogs::Message(QWidget *, MessageKind, const QString &text, Buttons buttons)
{
    platform::WriteAlertToStderr(platform::AlertLevel::Note, text, Application::Title());
    for (Button b : {Ok, Yes, No, Cancel})
        if (buttons & b)
            return b;
    return NoButton;
}

bool MessagesGoToConsole()
{
    return platform::AlertsForcedToStderr() || QGuiApplication::platformName() == QLatin1String("offscreen");
}

} // namespace gui
