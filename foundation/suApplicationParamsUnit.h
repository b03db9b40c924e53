#pragma once
// A table of command-line parameters: unnamed ones (plain arguments) and prefixed ones ("-Xvalue",
// "-X:value" or "-X=value": prefix X, value "value").

#include "rtl/Exceptions.h"

#include <QChar>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

// A command line that can't be split: a lone "-", or a prefix given twice.
VELCREST_DECLARE_EXCEPTION(EParamsError, Exception);

class TsuApplicationParams
{
public:
    // Splits `arguments` (without the program's name). An argument of a "-" and at least one more
    // character is prefixed: the character after the "-" is its prefix (an ASCII letter counts in
    // upper case), the rest its value, without one ":" or "=" that follows the prefix. Every other
    // argument is unnamed. Raises EParamsError for a lone "-" and for a prefix given twice.
    explicit TsuApplicationParams(const QStringList &arguments);

    // The unnamed parameters, in order, then the prefixed ones as given; "" past the end.
    QString GetParam(int index) const;
    QString Param(int index) const { return GetParam(index); }
    int UnnamedParamCount() const { return FUnnamedParamCount; }

    // The value given with `paramPrefix` (an ASCII letter in either case); "" when there is none.
    QString GetPrefixParam(QChar paramPrefix) const;
    QString PrefixParam(QChar paramPrefix) const { return GetPrefixParam(paramPrefix); }
    bool HasPrefixParam(QChar paramPrefix) const;

    // Whether an unnamed parameter equals `paramValue`, ignoring case as the user's locale does.
    bool UnnamedExists(const QString &paramValue) const;

private:
    QStringList FParams;
    int FUnnamedParamCount = 0;
    QStringList FPrefixParams;
    QHash<QChar, int> FPrefixParamsDict; // prefix (upper case) to its index in FPrefixParams
};

// The unit's instance: empty until a program makes one; freed at the end of the process.
extern std::unique_ptr<TsuApplicationParams> ApplicationParams;
