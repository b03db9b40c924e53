#pragma once
// A byte string that knows its code page, as the run time's AnsiString/RawByteString.

#include <QByteArray>

#include <cstdint>

constexpr uint16_t CP_UTF8 = 65001;
constexpr uint16_t CP_ACP = 0;

struct RawByteString
{
    QByteArray bytes;
    uint16_t codePage = CP_ACP;
};
