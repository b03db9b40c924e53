#pragma once
// The enciphered text form of strings: "!" + S + "!" padded with spaces to a whole number of 8 UTF-16
// code units, AES-128 enciphered block by block (ECB) over its UTF-16LE bytes, and written as Base64
// with CR LF after every 76th character. The configuration entries of protected files and the player
// version files are stored in this form.
//
// The built-in key is the product setting `CipherKey` (32 hexadecimal digits). The string routines
// never raise: any failure, a missing key included, gives ''.

#include "foundation/suAESUnit.h"

#include <QByteArray>
#include <QString>

QString EncryptString(const QString &s);
QString DecryptString(const QString &s);
QString EncryptStringWithKey(const QString &s, const TAESKey &key);
QString DecryptStringWithKey(const QString &s, const TAESKey &key);

// The built-in key; false when the product setting is missing or not 32 hexadecimal digits.
bool BuiltInCipherKey(TAESKey &key);

// Base64 of the UTF-16LE bytes of `s`, and back. Base64ToString skips every character outside the
// Base64 alphabet ("=" and line breaks included), keeps whole bytes and drops a last odd byte;
// a text that decodes to exactly one byte raises EConvertError.
QString StringToBase64(const QString &s);
QString Base64ToString(const QString &s);

// The byte forms of the two routines above.
QString BytesToBase64(const QByteArray &bytes);
QByteArray Base64ToBytes(const QString &s);

// UTF-16LE bytes of a string, two per code unit, and back (a last odd byte is dropped).
QByteArray StringToUtf16LE(const QString &s);
QString Utf16LEToString(const QByteArray &bytes);
