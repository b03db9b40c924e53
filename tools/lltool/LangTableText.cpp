/*
 * Parses the tab-separated translation table text into checked entries and loads them into a
 * binary language table. ParseLangTable splits on line feeds, drops a trailing carriage return,
 * skips blank and comment lines, splits at the first tab, unescapes both halves and validates
 * them; each fault throws Exception carrying the 1-based line number. LoadLangTable calls Clear
 * before parsing, and adds entries only once the whole text has parsed.
 */
#include "tools/lltool/LangTableText.h"

#include "foundation/llBinaryLangFileUnit.h"
#include "rtl/Exceptions.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

[[noreturn]] void fail(int line, const QString &what)
{
    throw Exception(QStringLiteral("line %1: %2").arg(line).arg(what));
}

QString unescape(const QString &text, int line)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // A backslash at the end has nothing to escape: for "a\" the index moves past the end.
        if (++i == text.size())
            fail(line, QStringLiteral("a backslash ends the text"));
        switch (text.at(i).unicode()) {
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            fail(line, QStringLiteral("unknown escape \\%1").arg(text.at(i)));
        }
    }
    return out;
}

QStringList placeholders(const QString &text)
{
    // Matches %%, printf-style conversions with an optional minus, width and precision such as
    // %-5.2f, and numbered markers such as %1.
    static const QRegularExpression pattern(QStringLiteral("%(?:%|-?\\d*(?:\\.\\d+)?[a-zA-Z]|\\d+)"));
    QStringList found;
    for (const QRegularExpressionMatch &m : pattern.globalMatch(text))
        found << m.captured();
    return found;
}

} // namespace

QList<LangTableEntry> ParseLangTable(const QString &text)
{
    QList<LangTableEntry> entries;
    QSet<QString> sources;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines.at(n);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // n counts every line, skipped ones included, so reported numbers match the file's lines.
        const int number = n + 1;
        // Only the first tab splits, so any later tab stays in the translation.
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            fail(number, QStringLiteral("no tab between the source and its translation"));
        LangTableEntry entry{number, unescape(line.left(tab), number), unescape(line.mid(tab + 1), number)};
        if (entry.source.isEmpty() || entry.translation.isEmpty())
            fail(number, QStringLiteral("an empty text"));
        // Duplicates are compared after unescaping.
        if (sources.contains(entry.source))
            fail(number, QStringLiteral("the source text is given twice"));
        // Placeholders must match in order, not only as a set: "%d" then "%s" against "%s" then
        // "%d" fails.
        if (placeholders(entry.source) != placeholders(entry.translation))
            fail(number, QStringLiteral("the translation's placeholders differ from the source's"));
        sources.insert(entry.source);
        entries << entry;
    }
    return entries;
}

void LoadLangTable(const QString &text, TllBinaryLangData &table)
{
    table.Clear();
    for (const LangTableEntry &entry : ParseLangTable(text))
        table.AddTranslation(entry.source, entry.translation);
}
