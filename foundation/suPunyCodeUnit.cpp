/*
 * Converts host names to ASCII with the Punycode algorithm of RFC 3492. HostToAscii splits at
 * dots, and LabelToAscii passes ASCII-only labels through unchanged. Any other label becomes
 * "xn--" plus PunycodeEncode's output. Each such label is encoded twice: first without a buffer to
 * measure, then into one of that length.
 */
#include "foundation/suPunyCodeUnit.h"

#include <QStringList>

#include <limits>
#include <vector>

namespace {

// The Punycode bootstring parameters; Adapt and the digit thresholds depend on these exact values.
constexpr uint32_t Base = 36;
constexpr uint32_t TMin = 1;
constexpr uint32_t TMax = 26;
constexpr uint32_t Skew = 38;
constexpr uint32_t Damp = 700;
constexpr uint32_t InitialBias = 72;
constexpr uint32_t InitialN = 0x80;
constexpr char Delimiter = '-';
constexpr uint32_t MaxInt = std::numeric_limits<uint32_t>::max();

char EncodeDigit(uint32_t d)
{
    // 0..25 are "a".."z", 26..35 are "0".."9".
    return char(d < 26 ? 'a' + d : '0' + (d - 26));
}

uint32_t Adapt(uint32_t delta, uint32_t numPoints, bool firstTime)
{
    // The first adaptation divides by Damp and later ones halve; adding delta / numPoints scales
    // for the longer text.
    delta = firstTime ? delta / Damp : delta >> 1;
    delta += delta / numPoints;
    uint32_t k = 0;
    // Each pass adds Base to k while delta exceeds (35 × 26) / 2 = 455.
    for (; delta > ((Base - TMin) * TMax) / 2; k += Base)
        delta /= Base - TMin;
    return k + (Base - TMin + 1) * delta / (delta + Skew);
}

// The code points of a UTF-16 text: a surrogate pair gives one code point, an unpaired surrogate
// the value of its unit.
std::vector<uint32_t> CodePoints(QStringView text)
{
    std::vector<uint32_t> points;
    points.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A valid pair such as D83D DE00 becomes the single code point 1F600.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            points.push_back(c.unicode());
        }
    }
    return points;
}

bool IsAsciiOnly(QStringView label)
{
    for (const QChar c : label) {
        if (c.unicode() >= 128)
            return false;
    }
    return true;
}

QByteArray LabelToAscii(QStringView label)
{
    // Empty and ASCII-only labels keep their text and case; any encoding failure also falls back
    // to the label's own UTF-8.
    if (label.isEmpty() || IsAsciiOnly(label))
        return label.toUtf8();
    const std::vector<uint32_t> points = CodePoints(label);
    uint32_t length = 0;
    // A null buffer only counts: maxOut becomes MaxInt and put writes nothing.
    if (PunycodeEncode(points.data(), points.size(), nullptr, length) != TPunycodeStatus::Success)
        return label.toUtf8();
    QByteArray out(qsizetype(length), '\0');
    if (PunycodeEncode(points.data(), points.size(), out.data(), length) != TPunycodeStatus::Success)
        return label.toUtf8();
    out.truncate(length);
    return QByteArrayLiteral("xn--") + out;
}

} // namespace

TPunycodeStatus PunycodeEncode(const uint32_t *input, size_t inputLength, char *output,
                               uint32_t &outputLength)
{
    // More points than a 32-bit count can hold cannot be encoded.
    if (inputLength > MaxInt)
        return TPunycodeStatus::Overflow;
    const uint32_t count = uint32_t(inputLength);
    const uint32_t maxOut = output ? outputLength : MaxInt;
    uint32_t out = 0;
    auto put = [&](char c) {
        if (output)
            output[out] = c;
        ++out;
    };

    for (uint32_t j = 0; j < count; ++j) {
        if (input[j] < 0x80) {
            // Fewer than two free places gives BigOutput, so after each copied point room remains
            // for one more character, such as the delimiter.
            if (maxOut - out < 2)
                return TPunycodeStatus::BigOutput;
            put(char(input[j]));
        }
    }
    // h counts handled points and b the basic ones; the delimiter is written only when there are
    // basic points.
    uint32_t h = out;
    const uint32_t b = out;
    if (b > 0)
        put(Delimiter);

    uint32_t n = InitialN;
    uint32_t delta = 0;
    uint32_t bias = InitialBias;
    while (h < count) {
        // The smallest code point not yet handled.
        uint32_t m = MaxInt;
        for (uint32_t j = 0; j < count; ++j) {
            if (input[j] >= n && input[j] < m)
                m = input[j];
        }
        // Refuses a step where (m − n) × (h + 1) would push delta past 32 bits.
        if (m - n > (MaxInt - delta) / (h + 1))
            return TPunycodeStatus::Overflow;
        delta += (m - n) * (h + 1);
        n = m;

        for (uint32_t j = 0; j < count; ++j) {
            if (input[j] < n) {
                // Wrapping to 0 means delta overflowed.
                if (++delta == 0)
                    return TPunycodeStatus::Overflow;
            }
            if (input[j] == n) {
                uint32_t q = delta;
                for (uint32_t k = Base;; k += Base) {
                    if (out >= maxOut)
                        return TPunycodeStatus::BigOutput;
                    // The threshold is clamped to TMin..TMax relative to bias: with bias 72, k =
                    // 36 gives 1 and k = 108 gives 26.
                    const uint32_t t = k <= bias ? TMin : k >= bias + TMax ? TMax : k - bias;
                    if (q < t)
                        break;
                    put(EncodeDigit(t + (q - t) % (Base - t)));
                    q = (q - t) / (Base - t);
                }
                if (out >= maxOut)
                    return TPunycodeStatus::BigOutput;
                put(EncodeDigit(q));
                // Bias adapts after every encoded point; only the first (h == b) is damped by
                // Damp.
                bias = Adapt(delta, h + 1, h == b);
                delta = 0;
                ++h;
            }
        }
        ++delta;
        ++n;
    }
    outputLength = out;
    return TPunycodeStatus::Success;
}

QByteArray HostToAscii(const QString &host)
{
    QByteArray result;
    qsizetype start = 0;
    for (;;) {
        // Each dot-separated label is converted alone, so "bücher.de" gives "xn--bcher-kva.de".
        // Empty labels stay empty, so "a..b" keeps both dots.
        const qsizetype dot = host.indexOf(QLatin1Char('.'), start);
        const QStringView label = QStringView(host).mid(start, dot < 0 ? host.size() - start : dot - start);
        result += LabelToAscii(label);
        if (dot < 0)
            break;
        result += '.';
        start = dot + 1;
    }
    return result;
}
