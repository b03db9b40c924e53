#pragma once
// The text form of a translation table, as kept in the repository: UTF-8, one translation a line,
// the Russian source text and its translation separated by a tab. Empty lines and lines starting with
// "#" are skipped; "\n", "\r", "\t" and "\\" stand for a line feed, a carriage return, a tab and a
// backslash in either text.

#include <QList>
#include <QPair>
#include <QString>

class TllBinaryLangData;

struct LangTableEntry
{
    int line = 0;
    QString source;
    QString translation;
};

// The entries of `text`; raises Exception with the line number on a line without a tab, an empty
// text, an unknown escape, a source given twice, or a translation whose format placeholders ("%s",
// "%d", ...) differ from its source's.
QList<LangTableEntry> ParseLangTable(const QString &text);

// Fills `table` with the entries of `text` (see ParseLangTable).
void LoadLangTable(const QString &text, TllBinaryLangData &table);
