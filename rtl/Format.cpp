/*
 * Formats the run time's Format strings: for each specifier, Format reads an optional argument
 * index, a '-' flag, a width and a precision, where either of the last two may be '*'. It then
 * converts the next argument according to its type letter and pads the result. Integers go through
 * zeroExtend, and floating point values through fixed, scientific or general. Every malformed
 * specifier or mismatched argument ends in invalid, which throws EConvertError. A single argument
 * cursor advances per argument, so an index moves it and later specifiers continue from there.
 */
#include "rtl/Format.h"

#include "rtl/Exceptions.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

[[noreturn]] void invalid(const QString &format)
{
    throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
}

QString padded(QString text, int width, bool left)
{
    // Pads with spaces only when the text is shorter than width; longer text is never cut, and a
    // width of zero or less leaves it unchanged.
    if (width > text.size()) {
        const QString fill(width - text.size(), QLatin1Char(' '));
        text = left ? text + fill : fill + text;
    }
    return text;
}

QString zeroExtend(QString digits, int precision)
{
    // Precision means a minimum digit count here: 42 at precision 5 becomes 00042; callers add the
    // sign afterwards, so the zeros sit between the sign and the digits.
    if (precision > digits.size())
        digits = QString(precision - digits.size(), QLatin1Char('0')) + digits;
    return digits;
}

QString groupThousands(const QString &digits)
{
    QString out;
    const int n = digits.size();
    // A comma goes before every digit whose remaining count is a multiple of three: 1234567 gives
    // 1,234,567.
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

// Fixed notation as the run time makes it: the value's decimal form to 15 significant digits,
// rounded half away from zero at `precision` (at most 18) decimals.
QString fixed(double v, int precision, bool thousands)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    precision = std::clamp(precision, 0, 18);
    const bool negative = std::signbit(v) && v != 0;
    // "d.dddddddddddddde+XX": 15 significant digits; digit k has the weight 10^(exponent - k).
    const QString e = QString::number(std::fabs(v), 'e', 14);
    const int ePos = e.indexOf(QLatin1Char('e'));
    // Joins the leading digit with the fourteen after the point: 1234.5 gives digits
    // 123450000000000 and exponent 3.
    const QString digits = e.left(1) + e.mid(2, ePos - 2);
    const int exponent = e.mid(ePos + 1).toInt();
    // Indices outside the 15 digits read as 0, which supplies the leading zeros of small values
    // and the zeros past the 15th digit.
    auto digitAt = [&](int k) { return k >= 0 && k < digits.size() ? digits[k] : QLatin1Char('0'); };
    QString kept;
    // Keeps one digit per decimal weight, from the highest integer weight (or the units, below 1)
    // down to 10^-precision; 1234.5 at precision 0 keeps 1234.
    for (int weight = std::max(exponent, 0); weight >= -precision; --weight)
        kept += digitAt(exponent - weight);
    QString text;
    {
        // Rounds half away from zero on the first dropped digit, carrying through nines: 1234.5 at
        // precision 0 sees 5 and becomes 1235; 0.05 at one decimal keeps 00, sees 5, becomes 01
        // and prints 0.1.
        if (digitAt(exponent + precision + 1) >= QLatin1Char('5')) {
            int i = kept.size() - 1;
            while (i >= 0) {
                if (kept[i] == QLatin1Char('9')) {
                    kept[i] = QLatin1Char('0');
                    --i;
                } else {
                    kept[i] = QChar(kept[i].unicode() + 1);
                    break;
                }
            }
            // A carry out of the top digit adds a leading 1: 999.6 at precision 0 gives 1000.
            if (i < 0)
                kept.prepend(QLatin1Char('1'));
        }
        const int intDigits = kept.size() - precision;
        QString ip = kept.left(intDigits);
        if (thousands)
            ip = groupThousands(ip);
        text = precision > 0 ? ip + QLatin1Char('.') + kept.mid(intDigits) : ip;
    }
    // Looks for any non-zero digit, so a negative value that rounded to zero (-0.001 at two
    // decimals) prints 0.00 without a sign.
    bool allZero = true;
    for (QChar c : text)
        if (c != QLatin1Char('0') && c != QLatin1Char('.') && c != QLatin1Char(','))
            allZero = false;
    return (negative && !allZero) ? QLatin1Char('-') + text : text;
}

QString scientific(double v, int precision)
{
    if (precision <= 0 || precision > 18)
        precision = 15;
    QString s = QString::number(v, 'E', precision - 1); // d.dddE+xx
    const int e = s.indexOf(QLatin1Char('E'));
    QString mant = s.left(e);
    QString exp = s.mid(e + 1);
    const QChar sign = exp[0];
    exp = exp.mid(1);
    // Qt writes at least two exponent digits; this pads to three, so 1234.5 at precision 3 becomes
    // 1.23E+003.
    while (exp.size() < 3)
        exp.prepend(QLatin1Char('0'));
    return mant + QLatin1Char('E') + sign + exp;
}

QString general(double v, int precision)
{
    if (precision <= 0 || precision > 18)
        precision = 15;
    QString s = QString::number(v, 'g', precision);
    if (s.contains(QLatin1Char('e'))) {
        const int e = s.indexOf(QLatin1Char('e'));
        QString mant = s.left(e);
        QString exp = s.mid(e + 1);
        const QChar sign = exp[0];
        exp = exp.mid(1);
        // Normalises the exponent to two or more digits without extra leading zeros: 1e-05 becomes
        // 1E-05, and 1e+100 keeps 100.
        while (exp.size() > 1 && exp.startsWith(QLatin1Char('0')))
            exp.remove(0, 1);
        while (exp.size() < 2)
            exp.prepend(QLatin1Char('0'));
        return mant + QLatin1Char('E') + sign + exp;
    }
    return s;
}

} // namespace

QString Format(const QString &format, std::initializer_list<FormatArg> argList)
{
    const std::vector<FormatArg> args(argList);
    QString out;
    out.reserve(format.size() + 16);
    size_t nextArg = 0;
    const int n = format.size();
    int i = 0;
    while (i < n) {
        const QChar c = format[i];
        if (c != QLatin1Char('%')) {
            out += c;
            ++i;
            continue;
        }
        ++i;
        // A lone % at the end of the format is invalid; %% emits one percent sign and consumes no
        // argument.
        if (i >= n)
            invalid(format);
        if (format[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        // [index:]
        auto readNumber = [&](int &value, bool allowStar) {
            bool any = false;
            value = 0;
            // A '*' takes its value from the next argument, which must be a 32-bit integer, and
            // consumes it before the value argument.
            if (allowStar && i < n && format[i] == QLatin1Char('*')) {
                if (nextArg >= args.size() || args[nextArg].kind() != FormatArg::Kind::Int32)
                    invalid(format);
                value = static_cast<int>(args[nextArg++].integer());
                ++i;
                return true;
            }
            while (i < n && format[i].isDigit()) {
                value = value * 10 + format[i].digitValue();
                if (value > 100000)
                    invalid(format);
                any = true;
                ++i;
            }
            return any;
        };
        int number = 0;
        const int start = i;
        bool left = false;
        // Digits followed by ':' are an argument index that moves the cursor; without the colon
        // the position is rewound, so the same digits are read again as the width.
        if (readNumber(number, false) && i < n && format[i] == QLatin1Char(':')) {
            nextArg = static_cast<size_t>(number);
            ++i;
        } else {
            i = start;
        }
        if (i < n && format[i] == QLatin1Char('-')) {
            left = true;
            ++i;
        }
        int width = 0;
        readNumber(width, true);
        int precision = -1;
        if (i < n && format[i] == QLatin1Char('.')) {
            ++i;
            if (!readNumber(precision, true))
                precision = 0;
        }
        if (i >= n)
            invalid(format);
        const QChar type = format[i].toLower();
        ++i;
        if (nextArg >= args.size())
            invalid(format);
        const FormatArg &arg = args[nextArg++];
        QString text;
        const bool isInt = arg.kind() == FormatArg::Kind::Int32 || arg.kind() == FormatArg::Kind::Int64;
        switch (type.unicode()) {
        case 'd': {
            if (!isInt)
                invalid(format);
            const int64_t v = arg.integer();
            // The magnitude is computed in unsigned arithmetic, so the most negative 64-bit value
            // still has one; zero-extension applies to the digits, and the sign goes in front.
            const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            text = zeroExtend(QString::number(static_cast<qulonglong>(magnitude)), precision);
            if (v < 0)
                text.prepend(QLatin1Char('-'));
            break;
        }
        case 'u': {
            if (!isInt)
                invalid(format);
            // A 32-bit argument is reinterpreted as uint32, so -1 prints as 4294967295 under %u
            // and as FFFFFFFF under %x.
            const uint64_t v = arg.kind() == FormatArg::Kind::Int32
                                   ? static_cast<uint32_t>(arg.integer())
                                   : static_cast<uint64_t>(arg.integer());
            text = zeroExtend(QString::number(static_cast<qulonglong>(v)), precision);
            break;
        }
        case 'x': {
            if (!isInt)
                invalid(format);
            const uint64_t v = arg.kind() == FormatArg::Kind::Int32
                                   ? static_cast<uint32_t>(arg.integer())
                                   : static_cast<uint64_t>(arg.integer());
            text = zeroExtend(QString::number(static_cast<qulonglong>(v), 16).toUpper(), precision);
            break;
        }
        case 'p': {
            if (arg.kind() != FormatArg::Kind::Pointer && !isInt)
                invalid(format);
            text = zeroExtend(QString::number(static_cast<qulonglong>(arg.integer()), 16).toUpper(), 16);
            break;
        }
        case 's': {
            if (arg.kind() != FormatArg::Kind::Text)
                invalid(format);
            text = arg.text();
            // For %s the precision is a maximum length: %.3s of abcdef gives abc.
            if (precision >= 0 && precision < text.size())
                text.truncate(precision);
            break;
        }
        case 'f':
        case 'n':
        case 'm':
        case 'e':
        case 'g': {
            double v;
            if (arg.kind() == FormatArg::Kind::Float)
                v = arg.floating();
            else
                invalid(format);
            if (type == QLatin1Char('e'))
                text = scientific(v, precision);
            else if (type == QLatin1Char('g'))
                text = general(v, precision);
            else
                text = fixed(v, precision < 0 ? 2 : precision, type != QLatin1Char('f'));
            break;
        }
        default:
            invalid(format);
        }
        out += padded(text, width, left);
    }
    return out;
}

QString Format(const char *format, std::initializer_list<FormatArg> args)
{
    return Format(QString::fromUtf8(format), args);
}
