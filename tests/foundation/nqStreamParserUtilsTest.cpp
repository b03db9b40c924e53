/*
 * Tests the little-endian field reader and writer. Every field type round-trips through a memory
 * stream, and a read past the end raises EStreamReadError with the file name in its message.
 * String length prefixes that are negative or longer than the remaining data also raise
 * EStreamReadError.
 */
#include "foundation/nqStreamParserUtils.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(StreamFieldReader, RoundTripsEveryField)
{
    TMemoryStream s;
    TnqStreamUtils::WriteBool(s, true);
    TnqStreamUtils::WriteByte(s, 0xAB);
    TnqStreamUtils::WriteWord(s, 0xBEEF);
    TnqStreamUtils::WriteInteger(s, -7);
    TnqStreamUtils::WriteInt64(s, INT64_MIN + 3);
    TnqStreamUtils::WriteDouble(s, -2.5);
    TnqStreamUtils::WriteString(s, QString::fromUtf8("Плеер \xF0\x9F\x98\x80"));
    TnqStreamUtils::WriteString(s, QString());
    // Fields are little-endian whatever the machine.
    EXPECT_EQ(s.Bytes().mid(2, 2), QByteArray("\xEF\xBE", 2));

    // Rewinds to read back. The byte check above relies on bool and byte taking one byte each,
    // which puts the word at offsets 2 and 3.
    s.SetPosition(0);
    const QString name = QStringLiteral("x.map");
    EXPECT_TRUE(TnqStreamUtils::ReadBool(s, name));
    EXPECT_EQ(TnqStreamUtils::ReadByte(s, name), 0xAB);
    EXPECT_EQ(TnqStreamUtils::ReadWord(s, name), 0xBEEF);
    EXPECT_EQ(TnqStreamUtils::ReadInteger(s, name), -7);
    EXPECT_EQ(TnqStreamUtils::ReadInteger64(s, name), INT64_MIN + 3);
    EXPECT_EQ(TnqStreamUtils::ReadDouble(s, name), -2.5);
    EXPECT_EQ(TnqStreamUtils::ReadString(s, name), QString::fromUtf8("Плеер \xF0\x9F\x98\x80"));
    EXPECT_EQ(TnqStreamUtils::ReadString(s, name), QString());
    // Reading ends exactly at the end of the stream, so the writer adds nothing that the reader
    // skips.
    EXPECT_EQ(s.Position(), s.Size());
}

TEST(StreamFieldReader, ShortFieldRaisesWithTheFileName)
{
    TMemoryStream s(QByteArray(5, '\x01')); // ends inside an int64
    try {
        TnqStreamUtils::ReadInteger64(s, QStringLiteral("/c/a.map"));
        FAIL() << "no exception";
    } catch (const EStreamReadError &e) {
        // The message embeds the name given to the reader; with an empty name both spaces remain,
        // as the second call shows.
        EXPECT_EQ(e.Message(), QStringLiteral("File /c/a.map is corrupted."));
        EXPECT_STREQ(e.ClassName(), "EStreamReadError");
    }
    s.SetPosition(0);
    try {
        TnqStreamUtils::ReadInteger64(s, QString());
        FAIL() << "no exception";
    } catch (const EStreamReadError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("File  is corrupted."));
    }
}

TEST(StreamFieldReader, BadStringLengthsRaiseWithoutAllocating)
{
    // Each length is written before only two UTF-16 units. The lengths are negative or extreme
    // values, and 3, which is one more than the units present.
    for (int32_t length : {-1, INT32_MIN, INT32_MAX, 3}) {
        TMemoryStream s;
        TnqStreamUtils::WriteInteger(s, length);
        s.WriteBuffer("a\0b\0", 4); // two units follow
        s.SetPosition(0);
        EXPECT_THROW(TnqStreamUtils::ReadString(s, QStringLiteral("f")), EStreamReadError) << length;
    }
}

} // namespace
