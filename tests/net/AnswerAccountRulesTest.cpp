// The rules the download worker checks an answer's account of itself by: its range, its length, the
// total, and what a 416 may say.

#include "net/AnswerAccount.h"

#include <gtest/gtest.h>

namespace {

using net::AnswerVerdict;
using net::UnsatisfiedVerdict;

// Table tests for the answer rules: how a Content-Range value and an unsatisfied-range total are
// parsed, which validators an answer offers and the If-Range value that follows from them, the
// verdict ReadAnswer gives a response head for a request context and where its body bytes go, and
// what ReadUnsatisfied makes of a 416. Each test walks a list of cases under SCOPED_TRACE, so a
// failure names its row. Head builds the response heads, and kOld is the answer's own Date line
// that most validator cases share.
const char *const kOld = "Date: Tue, 15 Dec 2026 10:00:00 GMT";

// Builds the response head for one case; a length of -1 means the answer has no Content-Length,
// and the cases of unknown size rely on that.
net::HttpResponseHead Head(int status, QStringList lines, int64_t length = -1)
{
    net::HttpResponseHead head;
    head.statusCode = status;
    head.headerLines = std::move(lines);
    head.contentLength = length;
    return head;
}

TEST(AnswerAccountRules, ContentRangeValues)
{
    struct Case
    {
        const char *value;
        bool valid;
        int64_t first, last, total;
    };
    // Each row is a header value and what it must parse to; first and last are zero-based and
    // inclusive, so 100-199/200 covers the final hundred bytes of a 200-byte total. Invalid rows
    // check only the flag, so their numbers are never compared.
    const Case cases[] = {
        {"bytes 100-199/200", true, 100, 199, 200},
        {"  BYTES   0-9/*", true, 0, 9, -1},
        {"bytes\t0-9 / 10", true, 0, 9, 10},
        {"bytes 0-9", true, 0, 9, -1}, // no complete length: unknown
        // What contradicts itself or can't be read.
        {"bytes 0-49999/0", false, -1, -1, -1},
        {"bytes 0-99/100x", false, -1, -1, -1},
        {"bytes 10-9/100", false, -1, -1, -1},
        {"bytes 0-100/100", false, -1, -1, -1},
        {"bytes */100", false, -1, -1, -1},
        {"bytes=5-9/10", false, -1, -1, -1},
        {"items 1-2/3", false, -1, -1, -1},
        {"bytes x-9/10", false, -1, -1, -1},
        {"bytes 5-/10", false, -1, -1, -1},
        {"bytes 1-2/-3", false, -1, -1, -1},
        {"bytes +1-2/3", false, -1, -1, -1},
        {"bytes 0-9999999999999999999/*", false, -1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const net::ContentRange r = net::ParseContentRange(QString::fromLatin1(c.value));
        // Every value in the table has some text, so each one counts as present whether it is
        // valid or not; only the blank value below reads as absent.
        EXPECT_TRUE(r.present);
        EXPECT_EQ(r.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.last, c.last);
            EXPECT_EQ(r.total, c.total);
        }
    }
    EXPECT_FALSE(net::ParseContentRange(QStringLiteral("  ")).present);

    // Only the unsatisfied form, an asterisk followed by a total, yields a number; an unknown or
    // negative total, and an ordinary range, both give -1.
    for (const auto &[value, total] :
         {std::pair{"bytes */5000", 5000}, std::pair{" Bytes * / 7 ", 7}, std::pair{"bytes */*", -1},
          std::pair{"bytes */-1", -1}, std::pair{"bytes 0-1/5", -1}})
        EXPECT_EQ(net::ParseUnsatisfiedRangeTotal(QString::fromLatin1(value)), total) << value;
}

// A date tells a version only when it lies a second or more before the answer's own date; a weak
// tag never does, and a request never names a version by a date while the answer has a tag.
TEST(AnswerAccountRules, ValidatorsAndIfRange)
{
    EXPECT_EQ(net::ParseHttpDate(QStringLiteral("Tue, 15 Dec 2026 10:00:00 GMT")), 1797328800);
    // Only the fixed GMT form with real calendar values is read; another zone name, the older
    // forms, an impossible day or hour, and empty text all give -1.
    for (const char *bad :
         {"Tue, 15 Dec 2026 10:00:00 UTC", "Tuesday, 15-Dec-26 10:00:00 GMT", "Tue Dec 15 10:00:00 2026",
          "Tue, 31 Feb 2026 10:00:00 GMT", "Tue, 15 Dec 2026 25:00:00 GMT", ""})
        EXPECT_EQ(net::ParseHttpDate(QString::fromLatin1(bad)), -1) << bad;

    const QString lm = QStringLiteral("Last-Modified: Mon, 14 Dec 2026 10:00:00 GMT");
    struct Case
    {
        const char *name;
        QStringList lines;
        QStringList validators;
        QByteArray ifRange;
    };
    // Validators come back as lines of kind and value. If-Range prefers the strong tag and
    // otherwise falls back to the date. It is empty when the answer has only a weak tag, no usable
    // date, or nothing at all.
    const Case cases[] = {
        {"strong tag and date",
         {"ETag: \"a\"", lm, kOld},
         {"etag \"a\"", "date Mon, 14 Dec 2026 10:00:00 GMT"},
         "\"a\""},
        {"date alone", {lm, kOld}, {"date Mon, 14 Dec 2026 10:00:00 GMT"}, "Mon, 14 Dec 2026 10:00:00 GMT"},
        {"weak tag and date", {"ETag: W/\"a\"", lm, kOld}, {"date Mon, 14 Dec 2026 10:00:00 GMT"}, ""},
        {"date of the answer itself", {"Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT", kOld}, {}, ""},
        {"date under a second before",
         {"Last-Modified: Tue, 15 Dec 2026 09:59:59 GMT", kOld},
         {"date Tue, 15 Dec 2026 09:59:59 GMT"},
         "Tue, 15 Dec 2026 09:59:59 GMT"},
        {"no Date", {lm}, {}, ""},
        {"Date before Last-Modified", {lm, "Date: Sun, 13 Dec 2026 10:00:00 GMT"}, {}, ""},
        {"none", {}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Status 200 with no length, so only the header lines decide the validators and the
        // If-Range value.
        const auto head = Head(200, c.lines);
        EXPECT_EQ(net::StrongValidators(head), c.validators);
        EXPECT_EQ(net::IfRangeValue(head), c.ifRange);
    }
}

TEST(AnswerAccountRules, WhatAnAnswerSaysOfItself)
{
    struct Case
    {
        const char *name;
        net::HttpResponseHead head;
        net::AnswerContext context;
        AnswerVerdict verdict;
        // Where the body goes is checked only for taken answers; other verdicts leave these at -1
        // and they are not compared.
        int64_t bodyStart = -1, bodyEnd = -1, total = -1;
    };
    // Each context row gives the offset asked from, the size already known (-1 for none), and
    // whether the request named its version. For example, the same whole 200 is taken from byte
    // zero when the version was named, but refused when it answers a plain resume from 100.
    const Case cases[] = {
        // Misstated: the range is impossible, missing or shorter than the body.
        {"total below the last byte",
         Head(206, {"Content-Range: bytes 0-49999/0"}, 50000),
         {0, -1, false},
         AnswerVerdict::Misstated},
        {"206 without a range",
         Head(206, {"Content-Type: multipart/byteranges; boundary=x"}, 50132),
         {0, -1, false},
         AnswerVerdict::Misstated},
        {"200 with a broken range",
         Head(200, {"Content-Range: bytes 9-0/10"}, 10),
         {0, -1, false},
         AnswerVerdict::Misstated},
        {"body longer than its range",
         Head(206, {"Content-Range: bytes 1000-1999/50000"}, 2000),
         {1000, 50000, true},
         AnswerVerdict::Misstated},
        // Taken, and where its bytes go.
        {"first range",
         Head(206, {"Content-Range: bytes 0-49999/50000"}, 50000),
         {0, -1, false},
         AnswerVerdict::Take,
         0,
         50000,
         50000},
        {"short range body: a short transfer later",
         Head(206, {"Content-Range: bytes 0-49999/50000"}, 100),
         {0, -1, false},
         AnswerVerdict::Take,
         0,
         50000,
         50000},
        {"part of unknown total",
         Head(206, {"Content-Range: bytes 10-19/*"}),
         {10, -1, false},
         AnswerVerdict::Take,
         10,
         20,
         -1},
        {"whole answer", Head(200, {}, 700), {0, -1, false}, AnswerVerdict::Take, 0, 700, 700},
        {"whole answer of no length", Head(200, {}), {0, 900, false}, AnswerVerdict::Take, 0, 900, -1},
        {"whole answer to a request that named its version",
         Head(200, {"ETag: \"a\""}, 50000),
         {30000, 50000, true},
         AnswerVerdict::Take,
         0,
         50000,
         50000},
        // Another version by its size.
        {"another total",
         Head(206, {"Content-Range: bytes 100-199/300"}, 100),
         {100, 200, true},
         AnswerVerdict::Changed},
        {"another length", Head(200, {"ETag: \"a\""}, 300), {100, 200, true}, AnswerVerdict::Changed},
        // Refused resumes.
        {"range from elsewhere",
         Head(206, {"Content-Range: bytes 0-199/200"}, 200),
         {100, 200, false},
         AnswerVerdict::RefusedResume},
        {"whole answer to a plain resume",
         Head(200, {}, 200),
         {100, 200, false},
         AnswerVerdict::RefusedResume},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const net::AnswerReading r = net::ReadAnswer(c.head, c.context);
        EXPECT_EQ(r.verdict, c.verdict) << r.detail.toStdString();
        // A detail text comes with exactly the misstated verdicts: a refusal or a change never
        // carries one, and a misstatement always explains itself.
        EXPECT_EQ(r.detail.isEmpty(), c.verdict != AnswerVerdict::Misstated);
        // A taken body spans [bodyStart, bodyEnd): bytes 10-19 give 10 and 20. A 200 with no
        // length takes its end from the known size, 900 in that case, while its total stays
        // unknown.
        if (c.verdict == AnswerVerdict::Take) {
            EXPECT_EQ(r.bodyStart, c.bodyStart);
            EXPECT_EQ(r.bodyEnd, c.bodyEnd);
            EXPECT_EQ(r.total, c.total);
        }
    }
}

TEST(AnswerAccountRules, WhatA416Says)
{
    struct Case
    {
        const char *name;
        const char *range; // its Content-Range, if any
        net::UnsatisfiedContext context;
        UnsatisfiedVerdict verdict;
    };
    // By the case names, each context row holds the offset asked from, the size known before,
    // whether the bytes up to that offset are held, and where the last part ended. A bare 416
    // means end of file only when a clean part ended exactly at the offset. A stated total must
    // equal that offset, and a smaller total means the content changed.
    const Case cases[] = {
        {"at the first byte", "bytes */0", {0, -1, false, -1}, UnsatisfiedVerdict::Failure},
        {"bare, after a clean part", nullptr, {5000, -1, true, 5000}, UnsatisfiedVerdict::EndOfFile},
        {"bare, after a broken whole answer", nullptr, {50000, -1, true, -1}, UnsatisfiedVerdict::Failure},
        {"bare, after a part that ended elsewhere",
         nullptr,
         {5000, -1, true, 4000},
         UnsatisfiedVerdict::Failure},
        {"total at the offset", "bytes */50000", {50000, -1, true, -1}, UnsatisfiedVerdict::EndOfFile},
        {"total below the bytes held", "bytes */40000", {50000, -1, true, -1}, UnsatisfiedVerdict::Changed},
        {"total past the offset", "bytes */60000", {50000, -1, true, -1}, UnsatisfiedVerdict::Failure},
        {"offset not held", "bytes */50000", {50000, -1, false, 50000}, UnsatisfiedVerdict::Failure},
        {"known size, same total", "bytes */50000", {100, 50000, true, -1}, UnsatisfiedVerdict::Failure},
        {"known size, other total", "bytes */40000", {100, 50000, true, -1}, UnsatisfiedVerdict::Changed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        // A null range stands for a bare 416, one with no Content-Range line at all.
        if (c.range)
            lines << QStringLiteral("Content-Range: ") + QLatin1String(c.range);
        EXPECT_EQ(net::ReadUnsatisfied(Head(416, lines), c.context), c.verdict);
    }
}

} // namespace
