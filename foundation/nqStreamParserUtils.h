#pragma once
// Typed little-endian fields of binary files. Readers raise EStreamReadError ("File <name> is
// corrupted.") when the stream ends inside a field; writers do not check.

#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

#include <QString>

#include <cstdint>

class EStreamReadError : public Exception
{
public:
    explicit EStreamReadError(const QString &fileName, Notify notify = Notify::Yes);
    const char *ClassName() const override { return "EStreamReadError"; }
    [[noreturn]] void Raise() const override { throw *this; }
};

class TnqStreamUtils
{
public:
    static bool ReadBool(TStream &stream, const QString &fileName);
    static uint8_t ReadByte(TStream &stream, const QString &fileName);
    static uint16_t ReadWord(TStream &stream, const QString &fileName);
    static int32_t ReadInteger(TStream &stream, const QString &fileName);
    static int64_t ReadInteger64(TStream &stream, const QString &fileName);
    static double ReadDouble(TStream &stream, const QString &fileName);
    // A signed 32-bit length in UTF-16 code units, then the units. A negative length or one longer
    // than the rest of the stream raises like a short read.
    static QString ReadString(TStream &stream, const QString &fileName);

    static void WriteBool(TStream &stream, bool value);
    static void WriteByte(TStream &stream, uint8_t value);
    static void WriteWord(TStream &stream, uint16_t value);
    static void WriteInteger(TStream &stream, int32_t value);
    static void WriteInt64(TStream &stream, int64_t value);
    static void WriteDouble(TStream &stream, double value);
    static void WriteString(TStream &stream, const QString &value);
};
