#pragma once
// Dialogs that answer from a script and record what was asked: for tests, which must never block
// on a modal box. Answers are taken in order; when the script runs out, Message answers with
// `defaultAnswer` and the pickers answer "cancelled".

#include "gui/Dialogs.h"

#include <QList>
#include <QStringList>

#include <deque>
#include <functional>

namespace gui {

class ScriptedDialogs : public Dialogs
{
public:
    struct Question
    {
        MessageKind kind;
        QString text;
        Buttons buttons;
    };

    Button Message(QWidget *owner, MessageKind kind, const QString &text, Buttons buttons) override;
    std::optional<QString> OpenFile(QWidget *owner, const QString &title, const QString &filter) override;
    std::optional<QString> ChooseFolder(QWidget *owner, const QString &title, const QString &start) override;
    bool ShowFolder(const QString &path) override;

    std::deque<Button> answers;
    Button defaultAnswer = NoButton;
    std::deque<std::optional<QString>> paths;
    // Runs inside Message before it answers (a test can act while a question is "open").
    std::function<void(const Question &)> onMessage;

    QList<Question> asked;
    QStringList shownFolders;
    // What ShowFolder answers.
    bool folderOpens = true;
};

} // namespace gui
