// The Content-Range value of a response, as the download worker reads it: a range it takes is
// never negative, never ends before it starts and never ends at or past its total. Where the value
// is the standard form ("bytes" first-last/(complete | "*"), digits only, blanks around its parts),
// it is taken exactly when first <= last < complete, with the numbers a reading of that form of its
// own gives; other values may be taken leniently, but never give what the standard form refuses
// (a "*" read as a size). The "*/T" of a 416 is -1 or not negative.

#include "fuzz/FuzzSupport.h"
#include "net/AnswerAccount.h"

#include <cctype>
#include <optional>
#include <string_view>

namespace {
struct Range
{
    int64_t first;
    int64_t last;
    int64_t total; // -1 for "*"
};

void skipBlanks(std::string_view &s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
}

// Digits only, and within int64.
std::optional<int64_t> number(std::string_view s)
{
    skipBlanks(s);
    if (s.empty() || s.size() > 18)
        return std::nullopt;
    int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<Range> standardForm(std::string_view s)
{
    skipBlanks(s);
    if (s.size() < 6)
        return std::nullopt;
    for (size_t i = 0; i < 5; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != "bytes"[i])
            return std::nullopt;
    if (s[5] != ' ')
        return std::nullopt;
    s.remove_prefix(6);
    const size_t dash = s.find('-');
    const size_t slash = s.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = number(s.substr(0, dash));
    const auto last = number(s.substr(dash + 1, slash - dash - 1));
    std::string_view complete = s.substr(slash + 1);
    skipBlanks(complete);
    if (!first || !last)
        return std::nullopt;
    if (complete == "*")
        return Range{*first, *last, -1};
    const auto total = number(complete);
    if (!total)
        return std::nullopt;
    return Range{*first, *last, *total};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QByteArray bytes = fuzz::Bytes(data, size);
    const QString value = QString::fromLatin1(bytes);
    const net::ContentRange range = net::ParseContentRange(value);
    FUZZ_CHECK(!range.valid || range.present);
    if (range.valid) {
        FUZZ_CHECK(range.first >= 0 && range.first <= range.last);
        FUZZ_CHECK(range.total == -1 || range.last < range.total);
    }
    FUZZ_CHECK(net::ParseUnsatisfiedRangeTotal(value) >= -1);

    if (const auto standard = standardForm(std::string_view(bytes.constData(), size_t(bytes.size())))) {
        const bool possible =
            standard->first <= standard->last && (standard->total == -1 || standard->last < standard->total);
        FUZZ_CHECK(range.valid == possible);
        if (possible) {
            FUZZ_CHECK(range.first == standard->first && range.last == standard->last);
            FUZZ_CHECK(range.total == standard->total);
        }
    }
    // A size given as "*" is unknown, whatever comes before it.
    const qsizetype slash = bytes.indexOf('/');
    if (slash >= 0 && bytes.mid(slash + 1).trimmed() == "*")
        FUZZ_CHECK(range.total == -1);
    return 0;
}
