/*
 * Converts between 32- and 64-bit integers and their text form. One parser serves both widths: the
 * Try functions call it with the type's bounds and hex width, the plain functions raise
 * EConvertError when it fails, and the Def functions return the given default instead. Formatting
 * goes through QString::number.
 */
#include "rtl/IntText.h"

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

#include <limits>

namespace {

// Parses the run time's integer syntax into a 64-bit magnitude with a sign. `hexDigits` is the
// number of hexadecimal digits that still wrap into the target type.
bool parse(const QString &s, int64_t minValue, int64_t maxValue, int hexBits, int64_t &out)
{
    int i = 0;
    const int n = s.size();
    bool negative = false;
    // Both signs are optional, but at least one character must follow, so "+" or "-" alone fails.
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    if (i >= n)
        return false;
    if (s[i] == QLatin1Char('$')) {
        ++i;
        if (i >= n)
            return false;
        uint64_t value = 0;
        int significant = 0;
        for (; i < n; ++i) {
            const char16_t c = s[i].unicode();
            int d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                return false;
            // Leading zeros are not counted, so "$00000000FF" still fits 32 bits, while a ninth
            // significant digit fails for int32.
            if (significant > 0 || d != 0)
                ++significant;
            if (significant * 4 > hexBits)
                return false;
            value = (value << 4) | static_cast<uint64_t>(d);
        }
        int64_t result;
        // For 32 bits the unsigned pattern wraps to int32 first: "$FFFFFFFF" gives -1, and
        // "-$FFFFFFFF" negates that to 1.
        if (hexBits == 32)
            result = static_cast<int32_t>(static_cast<uint32_t>(value));
        else
            result = static_cast<int64_t>(value);
        out = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(result)) : result;
        if (hexBits == 32)
            out = static_cast<int32_t>(out);
        return true;
    }
    // Decimal: accumulate as a negative number so the minimum fits.
    int64_t value = 0;
    // limit is the most negative value allowed. For a positive int32 it is -2147483647, so
    // "2147483648" fails at its last digit because -2147483640 is below limit + 8.
    const int64_t limit = negative ? minValue : -maxValue;
    for (; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        const int d = c - u'0';
        // Checked before the multiply so that value * 10 never overflows int64.
        if (value < limit / 10)
            return false;
        value *= 10;
        if (value < limit + d)
            return false;
        value -= d;
    }
    out = negative ? value : -value;
    return true;
}

} // namespace

bool TryStrToInt(const QString &s, int32_t &value)
{
    int64_t v;
    if (!parse(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 32, v))
        return false;
    // v is already within int32 range, so this cast keeps its value.
    value = static_cast<int32_t>(v);
    return true;
}

bool TryStrToInt64(const QString &s, int64_t &value)
{
    return parse(s, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 64, value);
}

int32_t StrToInt(const QString &s)
{
    int32_t v;
    if (!TryStrToInt(s, v))
        throw EConvertError(Format(RtlText::InvalidInteger, {s}));
    return v;
}

int64_t StrToInt64(const QString &s)
{
    int64_t v;
    if (!TryStrToInt64(s, v))
        throw EConvertError(Format(RtlText::InvalidInteger, {s}));
    return v;
}

int32_t StrToIntDef(const QString &s, int32_t def)
{
    int32_t v;
    return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64Def(const QString &s, int64_t def)
{
    int64_t v;
    return TryStrToInt64(s, v) ? v : def;
}

QString IntToStr(int64_t value)
{
    return QString::number(static_cast<qlonglong>(value));
}

QString IntToHex(int64_t value, int digits)
{
    // Casting to unsigned gives a negative value its 64-bit two's complement, so -1 prints as
    // sixteen F digits; a result longer than digits is never shortened.
    QString s = QString::number(static_cast<qulonglong>(value), 16).toUpper();
    if (s.size() < digits)
        s = QString(digits - s.size(), QLatin1Char('0')) + s;
    return s;
}
