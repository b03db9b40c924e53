#pragma once
// The form encoding of name=value lists for the bodies of POST requests.

#include "foundation/suCommonUnit.h"

#include <QByteArray>
#include <QString>

// The UTF-8 bytes of `s` up to the first zero byte, form-encoded: "*-.@A-Z_a-z" are kept, a space
// becomes "+", every other byte (digits included) "%xx" in lower-case hexadecimal.
QString UrlEncodeForm(const QString &s);

// "name=value&" for every line, name and value form-encoded and split at the line's first "=" (a
// line without one gives "=&"), then trimmed and without the final "&". Empty for no lines or none.
QByteArray StringsToUrlParams(const NameValueList *strings);
