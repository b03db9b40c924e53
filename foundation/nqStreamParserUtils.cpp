/*
 * Reads and writes fixed-size binary fields by copying each value's in-memory bytes, which the
 * static_assert limits to little-endian hosts. Every reader goes through readField, which raises
 * EStreamReadError naming the file when fewer bytes arrive than the field's size. Writers ignore
 * the count that Write returns. ReadString and WriteString share one layout: an int32 count of
 * UTF-16 units, followed by twice that many bytes.
 */
#include "foundation/nqStreamParserUtils.h"

#include <algorithm>

#include "rtl/Format.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "fields are stored in little-endian order");

// The base is always built with Notify::No, and Created runs from the body only when the caller
// asked for Notify::Yes.
EStreamReadError::EStreamReadError(const QString &fileName, Notify notify)
    : Exception(Format("File %s is corrupted.", {fileName}), Notify::No)
{
    if (notify == Notify::Yes)
        Created();
}

namespace {

template <typename T> T readField(TStream &stream, const QString &fileName)
{
    T value{};
    // A short read, including one at the end of the stream, throws rather than returning a partly
    // filled value.
    if (stream.Read(&value, sizeof value) != int32_t(sizeof value))
        throw EStreamReadError(fileName);
    return value;
}

template <typename T> void writeField(TStream &stream, T value)
{
    stream.Write(&value, sizeof value);
}

} // namespace

bool TnqStreamUtils::ReadBool(TStream &stream, const QString &fileName)
{
    // Any nonzero byte reads as true, while WriteBool writes only 0 or 1.
    return readField<uint8_t>(stream, fileName) != 0;
}

uint8_t TnqStreamUtils::ReadByte(TStream &stream, const QString &fileName)
{
    return readField<uint8_t>(stream, fileName);
}

uint16_t TnqStreamUtils::ReadWord(TStream &stream, const QString &fileName)
{
    return readField<uint16_t>(stream, fileName);
}

int32_t TnqStreamUtils::ReadInteger(TStream &stream, const QString &fileName)
{
    return readField<int32_t>(stream, fileName);
}

int64_t TnqStreamUtils::ReadInteger64(TStream &stream, const QString &fileName)
{
    return readField<int64_t>(stream, fileName);
}

double TnqStreamUtils::ReadDouble(TStream &stream, const QString &fileName)
{
    return readField<double>(stream, fileName);
}

QString TnqStreamUtils::ReadString(TStream &stream, const QString &fileName)
{
    const int32_t length = readField<int32_t>(stream, fileName);
    if (length == 0)
        return {};
    // Check the length against what is left before allocating anything for it.
    const int64_t left = stream.Size() - stream.Position();
    // Multiplying in 64 bits keeps a length near INT32_MAX from overflowing. Example: length 5
    // needs 10 bytes, so with 8 left it throws.
    if (length < 0 || int64_t(length) * 2 > left)
        throw EStreamReadError(fileName);
    QString text(length, Qt::Uninitialized);
    // Read in pieces: the byte count of a long string does not fit one 32-bit read.
    auto *p = reinterpret_cast<char *>(text.data());
    int64_t remaining = int64_t(length) * 2;
    while (remaining > 0) {
        // Pieces of at most 2^30 bytes keep each count within int32_t; a string of 2^30 units
        // (2^31 bytes) takes two pieces.
        const int32_t piece = int32_t(std::min<int64_t>(remaining, 1 << 30));
        if (stream.Read(p, piece) != piece)
            throw EStreamReadError(fileName);
        p += piece;
        remaining -= piece;
    }
    return text;
}

void TnqStreamUtils::WriteBool(TStream &stream, bool value)
{
    writeField<uint8_t>(stream, value ? 1 : 0);
}

void TnqStreamUtils::WriteByte(TStream &stream, uint8_t value)
{
    writeField(stream, value);
}

void TnqStreamUtils::WriteWord(TStream &stream, uint16_t value)
{
    writeField(stream, value);
}

void TnqStreamUtils::WriteInteger(TStream &stream, int32_t value)
{
    writeField(stream, value);
}

void TnqStreamUtils::WriteInt64(TStream &stream, int64_t value)
{
    writeField(stream, value);
}

void TnqStreamUtils::WriteDouble(TStream &stream, double value)
{
    writeField(stream, value);
}

void TnqStreamUtils::WriteString(TStream &stream, const QString &value)
{
    // The prefix counts UTF-16 units, not bytes, matching what ReadString expects.
    writeField<int32_t>(stream, int32_t(value.size()));
    if (!value.isEmpty())
        stream.Write(value.constData(), int32_t(value.size() * 2));
}
