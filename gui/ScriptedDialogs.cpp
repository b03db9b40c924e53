/*
 * Answers each dialog from queues the test fills and records what was asked.
 */
#include "gui/ScriptedDialogs.h"

namespace gui {

Button ScriptedDialogs::Message(QWidget *, MessageKind kind, const QString &text, Buttons buttons)
{
    // The question is recorded before onMessage runs, so the hook already finds it in asked.
    asked.append({kind, text, buttons});
    if (onMessage)
        onMessage(asked.back());
    if (answers.empty())
        return defaultAnswer;
    const Button answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<QString> ScriptedDialogs::OpenFile(QWidget *, const QString &, const QString &)
{
    if (paths.empty())
        return std::nullopt;
    // A queued nullopt is one cancelled pick and is used up like a path; an empty queue also
    // cancels.
    const bool given = paths.front().has_value();
    const QString path = given ? *paths.front() : QString();
    paths.pop_front();
    if (!given)
        return std::nullopt;
    return path;
}

std::optional<QString> ScriptedDialogs::ChooseFolder(QWidget *, const QString &, const QString &)
{
    // Folder choices are taken from the same paths queue as file picks.
    return OpenFile(nullptr, QString(), QString());
}

bool ScriptedDialogs::ShowFolder(const QString &path)
{
    shownFolders << path;
    return folderOpens;
}

} // namespace gui
