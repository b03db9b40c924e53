/*
 * Derives a language code from the caller's preference or the system setting and picks one the
 * program has a table for, falling back to Russian for Ukrainian and Croatian, then to English.
 */
#include "foundation/llUtilsUnit.h"

#include "platform/SystemLanguage.h"

QString GetSystemLanguage()
{
    const QString language = platform::SystemLanguage();
    return language.length() > 2 ? language.left(2) : language;
}

QString ChooseLanguage(const QStringList &available, const QString &preferred)
{
    QString s = preferred.isEmpty() ? GetSystemLanguage() : preferred;
    // Drops an encoding suffix: "tr_TR.UTF-8" becomes "tr_TR", and t below becomes "tr".
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        s = s.left(dot);
    const QString t = s.left(2).toLower();
    const auto has = [&](const QString &code) { return available.contains(code, Qt::CaseInsensitive); };
    if (!t.isEmpty() && has(t))
        return t;
    if ((t == QLatin1String("uk") || t == QLatin1String("hr")) && has(QStringLiteral("ru")))
        return QStringLiteral("ru");
    if (has(QStringLiteral("en")))
        return QStringLiteral("en");
    return QString();
}
