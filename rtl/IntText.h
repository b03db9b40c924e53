#pragma once
// Integer text syntax of the run time: an optional sign, then decimal digits or "$" and hexadecimal
// digits. The whole text must be consumed (no blanks); a value outside the type's range fails, except
// that up to 8 (or 16) hexadecimal digits wrap to the signed type ("$FFFFFFFF" is -1).

#include <QString>

#include <cstdint>

bool TryStrToInt(const QString &s, int32_t &value);
bool TryStrToInt64(const QString &s, int64_t &value);
// Raises EConvertError "'<s>' is not a valid integer value".
int32_t StrToInt(const QString &s);
int64_t StrToInt64(const QString &s);
int32_t StrToIntDef(const QString &s, int32_t def);
int64_t StrToInt64Def(const QString &s, int64_t def);

QString IntToStr(int64_t value);
// Upper-case hexadecimal, at least `digits` digits; a negative value prints its 64-bit two's complement.
QString IntToHex(int64_t value, int digits);
