#pragma once
// Links of the product's scheme turned into the http or https address of the file they name.
//
//   velcrest:[/...]h|rest   -> http://rest
//   velcrest:[/...]s|rest   -> https://rest
//   velcrest:[/...]rest     -> http://rest     (no letter and bar at the start of rest)
//   velcrest:[/...]x|rest   -> ""              (any other letter)
//
// The scheme and the type letter match in any case. Text is UTF-16 and is walked by code unit.

#include <QString>

// `s` with its unsafe characters percent-encoded, but only when `s` holds a "." with a "/" at or
// after it. Unsafe: U+0000..U+0020, " < > \ ^ ` { | } and everything from U+0080 on; each becomes
// its UTF-8 bytes as %XX (upper-case hexadecimal). A surrogate pair is one character; a lone half
// becomes the bytes of U+FFFD.
QString EscapeUrl(const QString &s);
// The same escaping whatever the dots and slashes of `s`.
QString EscapeUrlCharacters(const QString &s);

// The address of a link of the scheme (see above), with its unsafe characters escaped (as
// EscapeUrlCharacters does); "" for an unknown type letter. Raises
// EConvertError for a "%" that does not start a valid escape.
QString LinkToUrl(const QString &link);

// `url` with its host lower-cased and, where it holds non-ASCII letters, in its xn-- form; letters
// escaped as their UTF-8 bytes (%D0%BF, as LinkToUrl leaves them) count as the letters. The first
// occurrence of the host text (same case) is replaced; without a host the address is unchanged.
QString UrlHostToAscii(const QString &url);

// The decoding step of LinkToUrl: %uXXXX gives that UTF-16 unit, %XX that byte, every other
// character its low eight bits; the bytes are then read as UTF-8 (invalid sequences give U+FFFD).
// "+" stays "+". Raises EConvertError for a "%" not followed by two hexadecimal digits or by "u"
// and four.
QString UrlDecode(const QString &s);

// The host of an address "scheme://[user[:password]@]host[:port]/...", "[v6]" without brackets;
// empty when it has no "://".
QString UriHost(const QString &url);
