#pragma once
// What an answer to one of the download worker's requests says of itself (the range it names, its
// length, the file's total, the version of the file it is of), checked against what the worker
// already knows. Pure rules on the answer's head; the worker acts on the verdict.
//
// The rules for a 2xx answer, in the order they apply:
//  1. A Content-Range is "bytes first-last/complete" (complete a number or "*"; a value without it
//     counts as "*") with first <= last < complete. Any other value is misstated.
//  2. A 206 names its range: one without a Content-Range (a multipart answer among them) is
//     misstated.
//  3. A range whose Content-Length is over last - first + 1 bytes is misstated.
//  4. The body's first byte belongs where its range starts; a whole answer's at the first byte.
//  5. Another total than the known size, or a whole answer of another length, is another version.
//  6. A range from another offset than the request's is a refused resume, and so is a whole answer
//     to a request from past the first byte that named no version (If-Range).
//  7. The body ends at its range's end, else at a whole answer's length, else at the known size.
//
// Which version the answer's bytes are of is told by FileVersion.h from its validators: strong
// entity tags and Last-Modified dates at least a second before the answer's Date (weak tags and
// other dates never tell a version).
//
// A 416 gives the size only where it can: at the end of a part "bytes N-M/*" that ended cleanly
// at the offset asked for, or when its "*/T" names that offset as the size. A total below the
// bytes held, or another than the known size, is another version; any other 416 is a failure.

#include "net/HttpClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace net {

// A Content-Range value. `present` when the header is there at all; `valid` when it is a range as
// rule 1 reads it, and then `first` and `last` (0-based, inclusive) and `total` (-1 for "*").
struct ContentRange
{
    bool present = false;
    bool valid = false;
    int64_t first = -1;
    int64_t last = -1;
    int64_t total = -1;
};

ContentRange ParseContentRange(const QString &value);
// The T of the form "bytes */T" that a 416 carries; -1 for any other value.
int64_t ParseUnsatisfiedRangeTotal(const QString &value);
// Seconds since 1970 of an HTTP date in its one current form ("Sun, 06 Nov 1994 08:49:37 GMT");
// -1 when the text is not such a date.
int64_t ParseHttpDate(const QString &text);

// The answer's validators, as tokens that compare equal exactly when they name the same
// version: "etag <tag>" and "date <Last-Modified>".
QStringList StrongValidators(const HttpResponseHead &head);
// What a request may carry as If-Range to ask for the version this answer names: its strong
// entity tag, else (when it has no tag at all) its Last-Modified when that is a validator; empty
// when neither is.
QByteArray IfRangeValue(const HttpResponseHead &head);

// What the worker knows when an answer's head arrives.
struct AnswerContext
{
    int64_t requestFrom = 0;
    int64_t knownSize = -1; // -1 while unknown
    bool ifRangeSent = false;
};

enum class AnswerVerdict {
    Take,          // the body's bytes belong from bodyStart
    Misstated,     // the answer contradicts itself: refused, nothing of it is kept
    RefusedResume, // the answer is not from the offset asked for
    Changed,       // the answer is of another version of the file
};

struct AnswerReading
{
    AnswerVerdict verdict = AnswerVerdict::Take;
    QString detail;         // what is misstated
    bool isRange = false;   // names a range; else a whole answer
    int64_t bodyStart = -1; // where the body's first byte belongs
    int64_t bodyEnd = -1;   // where the body must end (exclusive); -1 when nothing names it
    int64_t total = -1;     // the file's size as the answer states it; -1 when it states none
    QStringList validators; // StrongValidators of the answer
};

// The rules above for an answer with a 2xx status.
AnswerReading ReadAnswer(const HttpResponseHead &head, const AnswerContext &context);

// A 416 to a request from `requestFrom`.
enum class UnsatisfiedVerdict { Failure, EndOfFile, Changed };
struct UnsatisfiedContext
{
    int64_t requestFrom = 0;
    int64_t knownSize = -1;
    bool heldUpToRequest = false; // the cache holds the byte before requestFrom
    int64_t cleanPartEnd = -1;    // where the last part "bytes N-M/*" ended cleanly; -1: none did
};
UnsatisfiedVerdict ReadUnsatisfied(const HttpResponseHead &head, const UnsatisfiedContext &context);

} // namespace net
