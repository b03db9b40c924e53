#pragma once
// Host names with non-ASCII letters in their ASCII form: the Punycode encoder of RFC 3492 (base 36,
// tmin 1, tmax 26, skew 38, damp 700, initial bias 72, initial n 128, lower-case digits, no case
// flags) and the "xn--" conversion of each label.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

enum class TPunycodeStatus { Success, BigOutput, Overflow };

// Encodes `input` (code points). With `output` null it only counts: `outputLength` receives the
// length the output needs. Otherwise `outputLength` gives the room in `output` and receives the
// length written. Sizes and counters are unsigned 32-bit with the RFC's overflow checks.
TPunycodeStatus PunycodeEncode(const uint32_t *input, size_t inputLength, char *output,
                               uint32_t &outputLength);

// Splits `host` at every "." and turns each label with a character of code 128 or more into
// "xn--" + its Punycode form; a label of ASCII only, an empty label and a label whose encoding
// overflows stay as they are (in UTF-8). Characters outside the Basic Multilingual Plane are encoded
// as whole code points; an unpaired surrogate counts as the code point of its unit. No other
// normalisation is made (callers lower-case the host first).
QByteArray HostToAscii(const QString &host);
