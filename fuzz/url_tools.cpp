// Addresses, form encoding and punycode: any text is split without a fault, the form encoding
// decodes back to the text's bytes, and each "xn--" label decodes back to its code points.

#include "foundation/suFormEncodeUnit.h"
#include "foundation/suPunyCodeUnit.h"
#include "foundation/suURLUnit.h"
#include "fuzz/FuzzSupport.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool kept(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' || c == '.' || c == '@' ||
           c == '_';
}

// RFC 3492 section 6.2, written apart from the encoder: the code points, or nothing on bad input.
std::optional<std::vector<uint32_t>> punycodeDecode(const QByteArray &in)
{
    constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    auto adapt = [&](uint64_t delta, uint64_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        uint64_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::vector<uint32_t> out;
    const qsizetype delimiter = in.lastIndexOf('-');
    qsizetype pos = 0;
    if (delimiter > 0) {
        for (qsizetype i = 0; i < delimiter; ++i)
            out.push_back(uint8_t(in[i]));
        pos = delimiter + 1;
    }
    uint64_t n = 128, i = 0, bias = 72;
    while (pos < in.size()) {
        const uint64_t oldi = i;
        uint64_t w = 1;
        for (uint64_t k = base;; k += base) {
            if (pos >= in.size())
                return std::nullopt;
            const char c = in[pos++];
            const int digit = c >= 'a' && c <= 'z' ? c - 'a' : c >= '0' && c <= '9' ? c - '0' + 26 : -1;
            if (digit < 0)
                return std::nullopt;
            i += uint64_t(digit) * w;
            if (i > 0xFFFFFFFFu)
                return std::nullopt;
            const uint64_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
            if (uint64_t(digit) < t)
                break;
            w *= base - t;
            if (w > 0xFFFFFFFFu)
                return std::nullopt;
        }
        bias = adapt(i - oldi, out.size() + 1, oldi == 0);
        n += i / (out.size() + 1);
        i %= out.size() + 1;
        if (n > 0x10FFFF)
            return std::nullopt;
        out.insert(out.begin() + qsizetype(i), uint32_t(n));
        ++i;
    }
    return out;
}

std::vector<uint32_t> codePoints(const QString &label)
{
    std::vector<uint32_t> points;
    for (qsizetype i = 0; i < label.size(); ++i) {
        const QChar c = label[i];
        if (c.isHighSurrogate() && i + 1 < label.size() && label[i + 1].isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(c, label[i + 1]));
            ++i;
        } else {
            points.push_back(c.unicode());
        }
    }
    return points;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QString text = fuzz::Utf8(data, size);

    TsuURL url;
    url.SetURI(text);
    FUZZ_CHECK(url.Path.startsWith(QLatin1Char('/')) && url.Path.endsWith(QLatin1Char('/')));
    FUZZ_CHECK(!url.Document.contains(QLatin1Char('/')));
    FUZZ_CHECK(url.GetFullURI({TsuURLOptFields::ofShowLoginPassword, TsuURLOptFields::ofShowBookmark})
                   .startsWith(url.Protocol + QLatin1String("://")));
    url.GetHostPath(int(size % 5) - 1);

    // The form encoding decodes back to the UTF-8 bytes before the first zero byte.
    const QByteArray encoded = UrlEncodeForm(text).toLatin1();
    QByteArray decoded;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            FUZZ_CHECK(i + 2 < encoded.size());
            const int hi = hexValue(encoded[i + 1]), lo = hexValue(encoded[i + 2]);
            FUZZ_CHECK(hi >= 0 && lo >= 0);
            decoded += char(hi * 16 + lo);
            i += 2;
        } else {
            FUZZ_CHECK(kept(c) || c == '+');
            decoded += c == '+' ? ' ' : c;
        }
    }
    const QByteArray utf8 = text.toUtf8();
    FUZZ_CHECK(decoded == utf8.left(utf8.indexOf('\0') < 0 ? utf8.size() : utf8.indexOf('\0')));
    NameValueList lines;
    for (const QString &line : text.split(QLatin1Char('\n')))
        lines.Add(line);
    StringsToUrlParams(&lines);

    // Each label stays as it is or decodes back from its "xn--" form.
    const QByteArray ascii = HostToAscii(text);
    const QStringList labels = text.split(QLatin1Char('.'));
    const QList<QByteArray> converted = ascii.split('.');
    FUZZ_CHECK(converted.size() >= labels.size());
    if (converted.size() == labels.size()) {
        for (qsizetype i = 0; i < labels.size(); ++i) {
            if (converted[i] == labels[i].toUtf8())
                continue;
            FUZZ_CHECK(converted[i].startsWith("xn--"));
            const std::optional<std::vector<uint32_t>> back = punycodeDecode(converted[i].mid(4));
            FUZZ_CHECK(back && *back == codePoints(labels[i]));
        }
    }

    // The counting pass and the writing pass agree, for any code points.
    std::vector<uint32_t> points(size / 4);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = uint32_t(data[4 * i]) | uint32_t(data[4 * i + 1]) << 8 | uint32_t(data[4 * i + 2]) << 16 |
                    uint32_t(data[4 * i + 3] & 0x1F) << 24;
    uint32_t length = 0;
    if (PunycodeEncode(points.data(), points.size(), nullptr, length) == TPunycodeStatus::Success) {
        std::vector<char> out(length + 1);
        uint32_t written = length;
        FUZZ_CHECK(PunycodeEncode(points.data(), points.size(), out.data(), written) ==
                   TPunycodeStatus::Success);
        FUZZ_CHECK(written == length);
    }
    return 0;
}
