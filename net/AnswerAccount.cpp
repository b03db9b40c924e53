#include "net/AnswerAccount.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <optional>

namespace net {

namespace {

bool IsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Digits only, with blanks around them, and small enough for any offset.
std::optional<int64_t> Number(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    int64_t n = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

// The text after the unit "bytes" and at least one blank; nullopt when the value has no such unit.
std::optional<QStringView> AfterBytesUnit(QStringView value)
{
    value = value.trimmed();
    if (value.size() < 6 || value.left(5).compare(QLatin1String("bytes"), Qt::CaseInsensitive) != 0 ||
        !IsBlank(value[5]))
        return std::nullopt;
    return value.mid(6).trimmed();
}

bool Printable(const QString &value)
{
    return !value.isEmpty() && std::all_of(value.begin(), value.end(),
                                           [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

bool IsStrongEtag(const QString &etag)
{
    return Printable(etag) && !etag.startsWith(QLatin1String("W/"), Qt::CaseInsensitive);
}

// The answer's Last-Modified when it is a validator: at least a second before the answer's Date.
// A date that is the time of the answer itself (as scripts send) could name two versions.
QString StrongDate(const HttpResponseHead &head)
{
    const QString lastModified = head.Header(QStringLiteral("last-modified")).trimmed();
    const int64_t modified = ParseHttpDate(lastModified);
    const int64_t date = ParseHttpDate(head.Header(QStringLiteral("date")));
    if (modified < 0 || date < 0 || date - modified < 1 || !Printable(lastModified))
        return QString();
    return lastModified;
}

AnswerReading Misstated(AnswerReading reading, const QString &detail)
{
    reading.verdict = AnswerVerdict::Misstated;
    reading.detail = detail;
    return reading;
}

} // namespace

ContentRange ParseContentRange(const QString &value)
{
    ContentRange range;
    range.present = !value.trimmed().isEmpty();
    const auto rest = AfterBytesUnit(value);
    if (!rest)
        return range;
    const qsizetype dash = rest->indexOf(QLatin1Char('-'));
    if (dash < 0)
        return range;
    const qsizetype slash = rest->indexOf(QLatin1Char('/'), dash);
    const auto first = Number(rest->left(dash));
    const auto last = Number(rest->mid(dash + 1, slash < 0 ? -1 : slash - dash - 1));
    if (!first || !last || *last < *first)
        return range;
    int64_t total = -1;
    if (slash >= 0) {
        const QStringView complete = rest->mid(slash + 1).trimmed();
        if (complete != QLatin1String("*")) {
            const auto n = Number(complete);
            if (!n || *last >= *n)
                return range;
            total = *n;
        }
    }
    range.valid = true;
    range.first = *first;
    range.last = *last;
    range.total = total;
    return range;
}

int64_t ParseUnsatisfiedRangeTotal(const QString &value)
{
    const auto rest = AfterBytesUnit(value);
    if (!rest || !rest->startsWith(QLatin1Char('*')))
        return -1;
    const QStringView total = rest->mid(1).trimmed();
    if (!total.startsWith(QLatin1Char('/')))
        return -1;
    const auto n = Number(total.mid(1));
    return n ? *n : -1;
}

int64_t ParseHttpDate(const QString &text)
{
    static const char *const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QStringList parts = text.trimmed().split(QLatin1Char(' '));
    if (parts.size() != 6 || parts[5] != QLatin1String("GMT") || parts[0].size() != 4 ||
        !parts[0].endsWith(QLatin1Char(',')) || parts[1].size() != 2 || parts[3].size() != 4 ||
        parts[4].size() != 8)
        return -1;
    const auto dayName = std::find_if(std::begin(kDays), std::end(kDays),
                                      [&](const char *d) { return parts[0].left(3) == QLatin1String(d); });
    const auto month = std::find_if(std::begin(kMonths), std::end(kMonths),
                                    [&](const char *m) { return parts[2] == QLatin1String(m); });
    const QStringList clock = parts[4].split(QLatin1Char(':'));
    if (dayName == std::end(kDays) || month == std::end(kMonths) || clock.size() != 3)
        return -1;
    const auto day = Number(parts[1]);
    const auto year = Number(parts[3]);
    std::optional<int64_t> hms[3];
    for (int i = 0; i < 3; ++i)
        hms[i] = clock[i].size() == 2 ? Number(clock[i]) : std::nullopt;
    if (!day || !year || !hms[0] || !hms[1] || !hms[2])
        return -1;
    const QDate date(static_cast<int>(*year), static_cast<int>(month - std::begin(kMonths)) + 1,
                     static_cast<int>(*day));
    const QTime time(static_cast<int>(*hms[0]), static_cast<int>(*hms[1]), static_cast<int>(*hms[2]));
    if (!date.isValid() || !time.isValid())
        return -1;
    return QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
}

QStringList StrongValidators(const HttpResponseHead &head)
{
    QStringList tokens;
    const QString etag = head.Header(QStringLiteral("etag")).trimmed();
    if (IsStrongEtag(etag))
        tokens << QStringLiteral("etag ") + etag;
    const QString date = StrongDate(head);
    if (!date.isEmpty())
        tokens << QStringLiteral("date ") + date;
    return tokens;
}

QByteArray IfRangeValue(const HttpResponseHead &head)
{
    const QString etag = head.Header(QStringLiteral("etag")).trimmed();
    if (!etag.isEmpty())
        return IsStrongEtag(etag) ? etag.toLatin1() : QByteArray();
    return StrongDate(head).toLatin1();
}

AnswerReading ReadAnswer(const HttpResponseHead &head, const AnswerContext &context)
{
    AnswerReading reading;
    reading.validators = StrongValidators(head);
    const QString value = head.Header(QStringLiteral("content-range"));
    const ContentRange range = ParseContentRange(value);
    const int64_t length = head.contentLength; // the length the body is framed by

    // 1-3: the answer's account of its own bytes.
    if (range.present && !range.valid)
        return Misstated(
            reading,
            QStringLiteral("the answer names an impossible range (Content-Range: %1)").arg(value.trimmed()));
    if (head.statusCode == 206 && !range.present)
        return Misstated(reading, QStringLiteral("a partial answer names no range"));
    if (range.valid && length > range.last - range.first + 1)
        return Misstated(
            reading, QStringLiteral("the answer's body (Content-Length: %1) is longer than its range (%2)")
                         .arg(length)
                         .arg(value.trimmed()));

    // 4, 7: where its bytes belong.
    reading.isRange = range.valid;
    reading.bodyStart = range.valid ? range.first : 0;
    reading.total = range.valid ? range.total : length;
    if (range.valid)
        reading.bodyEnd = range.last + 1;
    else
        reading.bodyEnd = length >= 0 ? length : context.knownSize;

    // 5: the size tells another version whatever else the answer says.
    if (context.knownSize >= 0 && reading.total >= 0 && reading.total != context.knownSize) {
        reading.verdict = AnswerVerdict::Changed;
        return reading;
    }
    // 6: from where it was asked for. A whole answer to a request that named the version it asks a
    // part of is that version answered without a range (or another one, which rule 7 tells).
    if (reading.isRange ? reading.bodyStart != context.requestFrom
                        : context.requestFrom > 0 && !context.ifRangeSent) {
        reading.verdict = AnswerVerdict::RefusedResume;
        return reading;
    }
    return reading;
}

UnsatisfiedVerdict ReadUnsatisfied(const HttpResponseHead &head, const UnsatisfiedContext &context)
{
    if (context.requestFrom <= 0)
        return UnsatisfiedVerdict::Failure;
    const int64_t total = ParseUnsatisfiedRangeTotal(head.Header(QStringLiteral("content-range")));
    if (context.knownSize >= 0)
        return total >= 0 && total != context.knownSize ? UnsatisfiedVerdict::Changed
                                                        : UnsatisfiedVerdict::Failure;
    // A request at the end of the bytes held: the file may end there.
    if (!context.heldUpToRequest)
        return UnsatisfiedVerdict::Failure;
    if (total >= 0) {
        if (total == context.requestFrom)
            return UnsatisfiedVerdict::EndOfFile;
        return total < context.requestFrom ? UnsatisfiedVerdict::Changed : UnsatisfiedVerdict::Failure;
    }
    // A bare 416 ends only a file that came in parts of unknown total, right after the last one:
    // after a transfer that broke off it tells nothing.
    return context.cleanPartEnd == context.requestFrom ? UnsatisfiedVerdict::EndOfFile
                                                       : UnsatisfiedVerdict::Failure;
}

} // namespace net
