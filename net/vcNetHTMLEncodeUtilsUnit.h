#pragma once
// Finding the character set of an HTTP response body and turning the body into text: from the
// Content-Type header, else from the page's own <meta> elements, else ISO-8859-1.
// `responseHeaders` is the response's header lines as one comma-separated text (HttpHeaderText.h).

#include "rtl/Streams.h"

#include <QByteArray>
#include <QString>

// True for a text/* type whose subtype is not xml, xml-external-parsed-entity or *+xml; `charset`
// then gets the type's charset parameter (empty when it has none). Otherwise false, `charset` empty.
bool IsTextContentType(const QString &contentType, QString &charset);

// `text` is a body already read as ISO-8859-1 (one character per byte). When the header names a
// text type without a charset and the page names one, the body is decoded again in that charset
// and `charset` tells which; otherwise `text` comes back unchanged (with the header's charset).
QString DecodeHttpBody(const QString &text, const QString &responseHeaders, QString &charset);

// The raw bytes of an error page as text: in the header's charset, else (for a text type) in the
// page's charset, else as ISO-8859-1. `charset` is the charset named by the header or the page.
QString DecodeHttpBodyBytes(const QByteArray &body, const QString &responseHeaders, QString &charset);

// The body's bytes as text, or empty when the header names no text type. `charset` is the header's
// charset, else the page's, else "ISO-8859-1". Moves the stream's position.
QString DecodeHttpBodyStream(TStream &body, const QString &responseHeaders, QString &charset);

namespace net {
// The page charset of an HTML body: the charset of a text Content-Type declared by a
// <meta http-equiv>, else the value of a <meta charset>; empty when it names none.
QString PageCharset(const QByteArray &body);
// `bytes` decoded in `charset`; invalid sequences become U+FFFD; an unknown charset decodes as
// ISO-8859-1.
QString DecodeCharset(const QByteArray &bytes, const QString &charset);
} // namespace net
