/*
 * Writing quotes exactly what reading would otherwise split, skip or misread, so a list written by
 * HeaderLinesToCommaText reads back item for item through CommaTextToHeaderLines, and HeaderValue
 * then searches such lines.
 */
#include "net/HttpHeaderText.h"

namespace net {

namespace {
bool NeedsQuotes(const QString &s)
{
    // An empty item must be quoted: written bare it leaves nothing, and a list of only that item
    // would read back as no items.
    if (s.isEmpty())
        return true;
    for (QChar c : s)
        if (c.unicode() <= ' ' || c == QLatin1Char(',') || c == QLatin1Char('"'))
            return true;
    return false;
}
} // namespace

QString HeaderLinesToCommaText(const QStringList &lines)
{
    // A single empty item is written as "" so that it reads back as one item.
    QString out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        const QString &item = lines[i];
        if (NeedsQuotes(item)) {
            QString quoted = item;
            // Inner quotes are doubled so the reader can tell them from the closing one: a"b is
            // written as "a""b".
            quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            out += QLatin1Char('"') + quoted + QLatin1Char('"');
        } else {
            out += item;
        }
    }
    return out;
}

QStringList CommaTextToHeaderLines(const QString &text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && text[i].unicode() <= ' ' && text[i].unicode() > 0)
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString item;
        if (text[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                // Inside quotes a doubled quote is one quote character and a single one closes the
                // item; an unclosed quote takes the rest of the text.
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            // A bare item ends at a comma or at any blank or control, so "a b,c" reads as a, b and
            // c.
            while (i < n && text[i].unicode() > ' ' && text[i] != QLatin1Char(','))
                item += text[i++];
        }
        items.append(item);
        skipBlanks();
        // A comma at the very end means one more item, so "a," reads as a and an empty item.
        if (i < n && text[i] == QLatin1Char(',')) {
            ++i;
            // a trailing separator leaves one more, empty item
            skipBlanks();
            if (i >= n)
                items.append(QString());
        }
    }
    return items;
}

QString HeaderValue(const QStringList &lines, const QString &name)
{
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // Names and values are trimmed and names compared without case, so "content-type :
        // text/html" gives "text/html" for "Content-Type"; a line starting with a colon names
        // nothing.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QString();
}

} // namespace net
