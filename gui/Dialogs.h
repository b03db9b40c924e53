#pragma once
// The modal questions and pickers a window needs, behind an interface so tests can answer them
// without a modal box (which would block an offscreen test for ever). Windows get a Dialogs object
// injected; programs pass QtDialogs, tests ScriptedDialogs.

#include <QString>

#include <optional>

class QWidget;

namespace gui {

enum class MessageKind { Confirmation, Error, Warning, Information };

enum Button : int { NoButton = 0, Ok = 1, Yes = 2, No = 4, Cancel = 8 };
using Buttons = int;

class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // A modal message box with `buttons`; returns the button pressed (the escape button when the box
    // is closed otherwise).
    virtual Button Message(QWidget *owner, MessageKind kind, const QString &text, Buttons buttons) = 0;
    // An open-file dialog; `filter` is "Description|*.ext;*.ext2" (pairs separated by "|").
    virtual std::optional<QString> OpenFile(QWidget *owner, const QString &title, const QString &filter) = 0;
    virtual std::optional<QString> ChooseFolder(QWidget *owner, const QString &title,
                                                const QString &start) = 0;
    // Shows a folder in the desktop's file manager; false when it could not be opened.
    virtual bool ShowFolder(const QString &path) = 0;
};

// "Velcrest Files|*.vcp" as a Qt name filter list ("Velcrest Files (*.vcp)").
QString QtNameFilters(const QString &filter);

class QtDialogs : public Dialogs
{
public:
    Button Message(QWidget *owner, MessageKind kind, const QString &text, Buttons buttons) override;
    std::optional<QString> OpenFile(QWidget *owner, const QString &title, const QString &filter) override;
    std::optional<QString> ChooseFolder(QWidget *owner, const QString &title, const QString &start) override;
    bool ShowFolder(const QString &path) override;
};

// Without a display (the offscreen platform, or VELCREST_ALERTS=stderr) a modal box would wait for
// ever: messages go to standard error as "Title: text" and are answered with their first button of
// Ok, Yes, No and Cancel. The pickers stay those of QtDialogs.
class ConsoleDialogs : public QtDialogs
{
public:
    Button Message(QWidget *owner, MessageKind kind, const QString &text, Buttons buttons) override;
};

// True when a program's messages should go to ConsoleDialogs rather than to message boxes.
bool MessagesGoToConsole();

} // namespace gui
