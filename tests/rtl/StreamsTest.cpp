/*
 * Exercises the runtime stream and ini classes through gtest: a memory stream's read, write and
 * bounds rules, CopyFrom's count rules, file stream sharing and error messages, and an in-memory
 * ini file's lookup and save. Each test runs inside the fresh HOME the test main sets up, so files
 * made under QDir::homePath() start absent and are removed afterwards. A small subclass that caps
 * each read at three bytes checks that ReadBuffer and CopyFrom keep reading until they have all
 * they asked for.
 */
#include "rtl/Exceptions.h"
#include "rtl/MemIni.h"
#include "rtl/Streams.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <limits>

#include <sys/stat.h>

TEST(MemoryStream, ReadsWithinItsSizeAndGrowsOnWrite)
{
    TMemoryStream s;
    s.WriteBuffer("hello", 5);
    EXPECT_EQ(s.Size(), 5);
    s.SetPosition(3);
    char buf[8] = {};
    // Position 3 of a 5-byte stream leaves 2 bytes, so Read returns the short count 2 instead of
    // failing; ReadBuffer is the form that insists on the full count.
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_EQ(QByteArray(buf, 2), "lo");
    EXPECT_EQ(s.Read(buf, 8), 0);
    // A negative position reads nothing rather than raising.
    s.SetPosition(-1);
    EXPECT_EQ(s.Read(buf, 1), 0);
    s.SetPosition(7); // writing past the end fills the gap with zeros
    s.WriteBuffer("!", 1);
    // Trace: "hello" fills offsets 0 to 4, offsets 5 and 6 become zero, and "!" lands at 7, giving
    // 8 bytes.
    EXPECT_EQ(s.Bytes(), QByteArray("hello\0\0!", 8));
    s.SetPosition(0);
    // Only 8 bytes exist, so asking ReadBuffer for 9 raises EReadError.
    EXPECT_THROW(s.ReadBuffer(buf, 9), EReadError);
}

TEST(MemoryStream, WritesThatWouldEndPastTheLargestPositionAreRefused)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Each start leaves less than 4096 bytes of room below the largest int64, so position plus
    // count would overflow; the check must happen before the addition.
    for (const int64_t position : {kMax, kMax - 3, kMax - 4096 + 1}) {
        SCOPED_TRACE(position);
        TMemoryStream s(QByteArray("abc"));
        s.SetPosition(position);
        char data[4096] = {};
        // Write reports 0 written and WriteBuffer raises, and neither may change the contents or
        // the position, as the next two checks show.
        EXPECT_EQ(s.Write(data, sizeof data), 0);
        EXPECT_THROW(s.WriteBuffer(data, sizeof data), EWriteError);
        EXPECT_EQ(s.Bytes(), QByteArray("abc"));
        EXPECT_EQ(s.Position(), position);
    }
    // Ending exactly at the largest position does not overflow; it is more than memory can hold.
    TMemoryStream s;
    // kMax - 1 + 1 equals kMax and still fits in int64, so the overflow check passes and the
    // failure comes from allocation instead.
    s.SetPosition(kMax - 1);
    EXPECT_THROW(s.WriteBuffer("x", 1), EOutOfMemory);
}

TEST(Stream, CopyFromCopiesCountOrTheWholeSourceAndRaisesOnShortRead)
{
    TMemoryStream src(QByteArray("0123456789"));
    TMemoryStream dst;
    src.SetPosition(4);
    // A nonzero count copies from the source's current position: from 4, three bytes give "456".
    EXPECT_EQ(dst.CopyFrom(src, 3, 2), 3);
    EXPECT_EQ(dst.Bytes(), "456");
    TMemoryStream all;
    EXPECT_EQ(all.CopyFrom(src, 0), 10); // 0: from the start, the whole source
    EXPECT_EQ(all.Bytes(), "0123456789");
    // From position 8 only two bytes remain, so a count of 5 cannot be met and CopyFrom raises.
    src.SetPosition(8);
    TMemoryStream shortCopy;
    EXPECT_THROW(shortCopy.CopyFrom(src, 5), EReadError);
}

TEST(FileStream, CreatesOpensAndReportsFailures)
{
    const QString path = QDir::homePath() + QStringLiteral("/a.bin");
    {
        // The block closes the created file before it is reopened for reading.
        TFileStream f(path, fmCreate);
        f.WriteBuffer("abcdef", 6);
        EXPECT_EQ(f.Size(), 6);
    }
    {
        TFileStream f(path, fmOpenRead | fmShareDenyWrite);
        f.SetPosition(2);
        char buf[4];
        f.ReadBuffer(buf, 4);
        EXPECT_EQ(QByteArray(buf, 4), "cdef");
    }
    {
        // While this stream holds the file exclusively, a second exclusive open and an exclusive
        // create each fail with their own exception type.
        TFileStream held(path, fmOpenReadWrite | fmShareExclusive);
        EXPECT_THROW(TFileStream(path, fmOpenReadWrite | fmShareExclusive), EFOpenError);
        // A refused create must not truncate the file someone else holds.
        EXPECT_THROW(TFileStream(path, fmCreate | fmShareExclusive), EFCreateError);
        EXPECT_EQ(held.Size(), 6);
    }
    try {
        // The parent folder is absent, so the open fails; only the message prefix is checked, not
        // the path or reason after it.
        TFileStream f(QDir::homePath() + QStringLiteral("/missing/x"), fmOpenRead);
        FAIL();
    } catch (const EFOpenError &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot open file \""))) << e.Message().toStdString();
    }
}

TEST(MemIni, ReadsCaseInsensitivelyKeepsOtherContentAndWritesAtomically)
{
    const QString path = QDir::homePath() + QStringLiteral("/x.ini");
    // Sections and keys differ in case from the lookups below, Key is followed by a second key
    // that differs only in case, and a comment, an empty value and a value holding "=" sit among
    // CRLF line ends.
    WriteTestFile(path, "\xEF\xBB\xBF[Main]\r\nKey=1\r\nkey=2\r\n; note\r\nEmpty=\r\n\r\n[Other]\r\nA=b=c\r\n");
    TMemIniFile ini(path);
    // Lookup ignores case in both section and key; with Key and key both present, the first, 1, is
    // returned.
    EXPECT_EQ(ini.ReadString(QStringLiteral("MAIN"), QStringLiteral("KEY"), QStringLiteral("d")), QStringLiteral("1"));
    // An empty value comes back empty; only an absent key yields the default.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main"), QStringLiteral("Empty"), QStringLiteral("d")), QString());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main"), QStringLiteral("None"), QStringLiteral("d")), QStringLiteral("d"));
    // Only the first "=" splits key from value, so A reads as b=c.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Other"), QStringLiteral("a"), QString()), QStringLiteral("b=c"));
    // Writing through differently cased names replaces the first Key's value rather than adding a
    // key, as the reread shows.
    ini.WriteString(QStringLiteral("main"), QStringLiteral("KEY"), QStringLiteral("9"));
    ini.SetFileMode(0600);
    ini.UpdateFile();

    TMemIniFile again(path);
    EXPECT_EQ(again.ReadString(QStringLiteral("Main"), QStringLiteral("Key"), QString()), QStringLiteral("9"));
    // ReadSection lists keys as written and in file order, both case variants included.
    EXPECT_EQ(again.ReadSection(QStringLiteral("Main")), (QStringList{"Key", "key", "Empty"}));
    EXPECT_EQ(again.ReadSections(), (QStringList{"Main", "Other"}));
    // x.ini is the only file in the folder, so saving leaves no other file beside it.
    EXPECT_EQ(QDir::home().entryList(QDir::Files), QStringList{QStringLiteral("x.ini")});

    TMemIniFile fresh(QDir::homePath() + QStringLiteral("/new.ini"));
    fresh.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    fresh.SetFileMode(0600);
    fresh.UpdateFile();
    struct stat st {};
    ASSERT_EQ(stat((QDir::homePath() + QStringLiteral("/new.ini")).toLocal8Bit().constData(), &st), 0);
    // The mode set before UpdateFile applies to a newly created file; masking with 0777 drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TMemIniFile nowhere(QDir::homePath() + QStringLiteral("/no/such/dir/x.ini"));
    // Constructing with a path in a missing folder succeeds; the failure comes only when
    // UpdateFile tries to create the file.
    EXPECT_THROW(nowhere.UpdateFile(), EFCreateError);
}

namespace {
// Delivers at most three bytes per read, as a network stream may.
class TrickleStream : public TMemoryStream
{
public:
    using TMemoryStream::TMemoryStream;
    // Every read is capped at three bytes, so any caller that needs more must loop.
    int32_t Read(void *buffer, int32_t count) override { return TMemoryStream::Read(buffer, std::min(count, 3)); }
};
} // namespace

TEST(Stream, ReadBufferAndCopyFromGatherPiecesOfAStreamThatDeliversLittle)
{
    TrickleStream src(QByteArray("0123456789"));
    char buf[8];
    // Eight bytes arrive in reads of 3, 3 and 2, which ReadBuffer gathers.
    src.ReadBuffer(buf, 8);
    EXPECT_EQ(QByteArray(buf, 8), "01234567");
    TMemoryStream dst;
    // CopyFrom with 0 copies from the start, ten bytes in reads of 3, 3, 3 and 1.
    EXPECT_EQ(dst.CopyFrom(src, 0), 10);
    EXPECT_EQ(dst.Bytes(), "0123456789");
    EXPECT_THROW(src.ReadBuffer(buf, 1), EReadError); // at the end nothing comes
}
