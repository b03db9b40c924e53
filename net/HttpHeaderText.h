#pragma once
// Response header lines kept as one comma-separated text: items joined by commas; an item holding a
// character at or below the blank, a comma or a double quote is enclosed in double quotes with its
// inner double quotes doubled. Reading splits at commas and at unquoted blanks.

#include <QString>
#include <QStringList>

namespace net {

QString HeaderLinesToCommaText(const QStringList &lines);
QStringList CommaTextToHeaderLines(const QString &text);

// The value of the first line "name: value" whose name matches without regard to case; empty when
// none does.
QString HeaderValue(const QStringList &lines, const QString &name);

} // namespace net
