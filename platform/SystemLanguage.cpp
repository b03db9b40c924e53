/*
 * Checks the locale variables in priority order and returns the first non-empty one, unless it
 * names C or POSIX.
 */
#include "platform/SystemLanguage.h"

#include <QByteArray>
#include <QList>

namespace platform {

namespace {

bool isUntranslated(const QByteArray &value)
{
    // Only the part before the first dot is compared, so "C.UTF-8" counts as C.
    const QByteArray name = value.left(value.indexOf('.') < 0 ? value.size() : value.indexOf('.'));
    return name == "C" || name == "POSIX";
}

} // namespace

QString SystemLanguage()
{
    for (const char *variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        QByteArray value = qgetenv(variable);
        if (qstrcmp(variable, "LANGUAGE") == 0)
            value = value.left(value.indexOf(':') < 0 ? value.size() : value.indexOf(':'));
        if (value.isEmpty())
            continue;
        if (isUntranslated(value))
            return QString();
        return QString::fromLocal8Bit(value);
    }
    return QString();
}

} // namespace platform
