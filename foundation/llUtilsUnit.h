#pragma once
// Which language the programs speak: the system's language and the choice among the languages whose
// tables a program carries.

#include <QString>
#include <QStringList>

// The first two characters of the system's language ("tr" for tr_TR.UTF-8); "" when none is set.
QString GetSystemLanguage();

// The language to use among `available` (codes, compared without regard to case): the first two
// letters of `preferred` (of the system's language when `preferred` is ""), read up to any ".",
// lower-cased; "ru" for "uk" and "hr" when there is no table of their own; else "en"; else "".
QString ChooseLanguage(const QStringList &available, const QString &preferred);
