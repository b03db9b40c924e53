/*
 * Splits a command line into plain arguments and single-character prefixed options, for lookup by
 * index or by prefix. The constructor fills all the state. FParams holds the unnamed arguments
 * first, then the original text of each prefixed one. FPrefixParams holds the prefixed values, and
 * FPrefixParamsDict maps each upper-cased prefix to its value's index. Lookups normalize the
 * prefix the same way, so -x and -X name the same option.
 */
#include "foundation/suApplicationParamsUnit.h"

#include "rtl/Format.h"

#include <QLocale>

std::unique_ptr<TsuApplicationParams> ApplicationParams;

namespace {
QChar prefixKey(QChar c)
{
    // Only ASCII a–z are folded; digits and non-ASCII characters keep their own form.
    return c >= QLatin1Char('a') && c <= QLatin1Char('z') ? QChar(c.unicode() - 'a' + 'A') : c;
}
} // namespace

TsuApplicationParams::TsuApplicationParams(const QStringList &arguments)
{
    QStringList prefixed;
    for (const QString &argument : arguments) {
        if (!argument.startsWith(QLatin1Char('-'))) {
            FParams.append(argument);
            continue;
        }
        if (argument.size() < 2)
            throw EParamsError(Format("Parameter without a prefix: \"%s\"", {argument}));
        const QChar key = prefixKey(argument.at(1));
        if (FPrefixParamsDict.contains(key))
            throw EParamsError(Format("Parameter -%s is given twice", {QString(key)}));
        QString value = argument.mid(2);
        // Only one separator is dropped: "-o::x" yields ":x", and "-o" alone yields an empty
        // value.
        if (value.startsWith(QLatin1Char(':')) || value.startsWith(QLatin1Char('=')))
            value.remove(0, 1);
        // The index is taken before the append, so it points at the value appended next.
        FPrefixParamsDict.insert(key, static_cast<int>(FPrefixParams.size()));
        FPrefixParams.append(value);
        prefixed.append(argument);
    }
    FUnnamedParamCount = static_cast<int>(FParams.size());
    // Prefixed arguments go after all unnamed ones, whatever their order on the command line. For
    // "-a x y", GetParam(0) is "x" and GetParam(2) is "-a".
    FParams.append(prefixed);
}

QString TsuApplicationParams::GetParam(int index) const
{
    return index >= 0 && index < FParams.size() ? FParams.at(index) : QString();
}

QString TsuApplicationParams::GetPrefixParam(QChar paramPrefix) const
{
    const int index = FPrefixParamsDict.value(prefixKey(paramPrefix), -1);
    return index < 0 ? QString() : FPrefixParams.at(index);
}

bool TsuApplicationParams::HasPrefixParam(QChar paramPrefix) const
{
    return FPrefixParamsDict.contains(prefixKey(paramPrefix));
}

bool TsuApplicationParams::UnnamedExists(const QString &paramValue) const
{
    const QLocale locale;
    const QString wanted = locale.toLower(paramValue);
    // Only unnamed parameters are searched. Both sides are lower-cased with the default locale
    // before the locale-aware comparison.
    for (int i = 0; i < FUnnamedParamCount; ++i)
        if (QString::localeAwareCompare(locale.toLower(FParams.at(i)), wanted) == 0)
            return true;
    return false;
}
