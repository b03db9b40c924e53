// IStream-style streams: adapters, windows, file streams and the fixed memory stream.

#include "foundation/suStreamsUnit.h"
#include "tests/support/CyclicBytes.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// An IStream over a 1000-byte patterned memory stream.
std::shared_ptr<IStream> memoryIStream(int size = 1000)
{
    // Puts the patterned bytes behind TsuStreamAdapter, so the window tests have an IStream to
    // read from.
    return std::make_shared<TsuStreamAdapter>(std::make_unique<TMemoryStream>(CyclicBytes(size)));
}

QString tempPath(const QString &name)
{
    return QString::fromLocal8Bit(qgetenv("TMPDIR")) + QLatin1Char('/') + name;
}

// Every read raises EReadError with a fixed text, every write raises EWriteError, and seeks from
// the end raise EStreamError; other seeks just return the offset. It shows how failures cross the
// IStream boundary.
class ThrowingStream : public TStream
{
public:
    int32_t Read(void *, int32_t) override { throw EReadError(QStringLiteral("Connection reset by peer")); }
    int32_t Write(const void *, int32_t) override { throw EWriteError(); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        if (origin == TSeekOrigin::soEnd)
            throw EStreamError(QStringLiteral("size unknown"));
        return offset;
    }
};
} // namespace

TEST(PartIStream, ReadsAndWritesAreCutAtTheWindowEnd)
{
    auto inner = memoryIStream();
    TsuPartIStream window(inner, 100, 10);
    char buffer[64];
    // Setting done to 99 first proves that Read overwrites it.
    uint32_t done = 99;
    // The window covers inner bytes 100..110, so 64 asked gives 10, and the window answers S_OK
    // where the adapter answers S_FALSE for a short read.
    EXPECT_EQ(window.Read(buffer, 64, &done), S_OK); // the inner read of 10 bytes is complete
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(QByteArray(buffer, 10), CyclicBytes(1000).mid(100, 10));
    uint64_t position = 0;
    EXPECT_EQ(window.Seek(0, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position, 10u);
    EXPECT_EQ(window.Read(buffer, 64, &done), S_OK);
    EXPECT_EQ(done, 0u);

    ASSERT_EQ(window.Seek(5, STREAM_SEEK_SET, nullptr), S_OK);
    std::memset(buffer, 'w', 20);
    EXPECT_EQ(window.Write(buffer, 20, &done), S_OK);
    // Offset 5 plus 5 bytes reaches the window end at 10, so only 5 of the 20 bytes are written.
    EXPECT_EQ(done, 5u);
    TsuOleStream whole(inner);
    whole.Seek(0, TSeekOrigin::soBeginning);
    const QByteArray after = whole.ReadAll();
    EXPECT_EQ(after.mid(100, 10), CyclicBytes(1000).mid(100, 5) + "wwwww");
    EXPECT_EQ(after.mid(110), CyclicBytes(1000).mid(110)); // nothing past the window

    // A null buffer is refused before the inner stream is touched, for reads and writes alike.
    EXPECT_EQ(window.Read(nullptr, 1, &done), STG_E_INVALIDPOINTER);
    EXPECT_EQ(window.Write(nullptr, 1, &done), STG_E_INVALIDPOINTER);
}

// Each case starts a fresh 10-byte window at 3; positions 0 to 10 are valid, and a refused seek
// leaves the position at 3.
TEST(PartIStream, SeekTable)
{
    struct Case
    {
        int64_t move;
        uint32_t origin;
        HRESULT result;
        uint64_t position; // after the call (the window starts at 3)
    };
    const Case cases[] = {
        {0, STREAM_SEEK_END, S_OK, 10},
        {-4, STREAM_SEEK_END, S_OK, 6},
        {-1, STREAM_SEEK_SET, STG_E_SEEKERROR, 3},
        {11, STREAM_SEEK_SET, STG_E_SEEKERROR, 3},
        {10, STREAM_SEEK_SET, S_OK, 10},
        {2, STREAM_SEEK_CUR, S_OK, 5},
        {INT64_MAX, STREAM_SEEK_CUR, STG_E_SEEKERROR, 3},
        {INT64_MIN, STREAM_SEEK_END, STG_E_SEEKERROR, 3},
        {0, 3, STG_E_INVALIDFUNCTION, 3},
        {0, 0xFFFFFFFFu, STG_E_INVALIDFUNCTION, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.move << " origin " << c.origin);
        TsuPartIStream window(memoryIStream(), 100, 10);
        ASSERT_EQ(window.Seek(3, STREAM_SEEK_SET, nullptr), S_OK);
        EXPECT_EQ(window.Seek(c.move, c.origin, nullptr), c.result);
        uint64_t position = 0;
        window.Seek(0, STREAM_SEEK_CUR, &position);
        EXPECT_EQ(position, c.position);
    }
}

TEST(PartIStream, SizeGoesThroughSeekAndUnsupportedCallsAnswerNotImplemented)
{
    auto window = std::make_shared<TsuPartIStream>(memoryIStream(), 100, 10);
    TStatStg stat;
    // The window offers no Stat, SetSize or Commit.
    EXPECT_EQ(window->Stat(&stat, 0), E_NOTIMPL);
    EXPECT_EQ(window->SetSize(1), E_NOTIMPL);
    EXPECT_EQ(window->Commit(0), E_NOTIMPL);
    TsuOleStream stream(window);
    stream.Seek(4, TSeekOrigin::soBeginning);
    // The size comes from seeking to the end, and the position is back at 4 afterwards.
    EXPECT_EQ(stream.Size(), 10);
    EXPECT_EQ(stream.Position(), 4);
}

// Cutting the length 2^32 + 10 to 32 bits would leave 10, and the read would shrink to 10 bytes; a
// return of 100 shows the clamp is done in 64 bits.
TEST(PartIStream, WindowsLargerThan4GBClampIn64Bits)
{
    // The window claims more than 4 GB; a read of 100 bytes must ask the inner stream for 100.
    TsuPartIStream window(memoryIStream(), 0, (int64_t(1) << 32) + 10);
    char buffer[100];
    uint32_t done = 0;
    EXPECT_EQ(window.Read(buffer, sizeof buffer, &done), S_OK);
    EXPECT_EQ(done, 100u);
}

TEST(PartIStream, CloneStartsAtZeroAndLeavesTheOriginal)
{
    const QString path = tempPath(QStringLiteral("data.bin"));
    WriteTestFile(path, CyclicBytes(1000));
    auto window =
        std::make_shared<TsuPartIStream>(std::make_shared<TsuIFileStream>(path, fmOpenRead), 100, 10);
    ASSERT_EQ(window->Seek(7, STREAM_SEEK_SET, nullptr), S_OK);
    std::shared_ptr<IStream> clone;
    ASSERT_EQ(window->Clone(&clone), S_OK);
    ASSERT_NE(clone, nullptr);
    // The clone starts at window offset 0 and reads all 10 bytes, while the original stays at 7
    // and reads only 107..110.
    EXPECT_EQ(TsuOleStream(clone).ReadAll(), CyclicBytes(1000).mid(100, 10));
    uint64_t position = 0;
    window->Seek(0, STREAM_SEEK_CUR, &position);
    EXPECT_EQ(position, 7u);
    EXPECT_EQ(TsuOleStream(window).ReadAll(), CyclicBytes(1000).mid(107, 3));

    // A window over a stream that cannot be cloned answers S_FALSE and gives nothing.
    TsuPartIStream memoryWindow(memoryIStream(), 0, 10);
    // The memory adapter cannot be cloned, so the window answers S_FALSE and sets clone back to
    // null.
    EXPECT_EQ(memoryWindow.Clone(&clone), S_FALSE);
    EXPECT_EQ(clone, nullptr);
}

TEST(StreamAdapter, ReadAndSeekAnswers)
{
    auto adapter = std::make_shared<TsuStreamAdapter>(std::make_unique<TMemoryStream>(CyclicBytes(100)));
    ASSERT_EQ(adapter->Seek(60, STREAM_SEEK_SET, nullptr), S_OK);
    char buffer[100];
    uint32_t done = 0;
    // From 60 only 40 of the 100 bytes remain; the adapter answers S_FALSE for the short read.
    EXPECT_EQ(adapter->Read(buffer, 100, &done), S_FALSE);
    EXPECT_EQ(done, 40u);
    done = 77;
    EXPECT_EQ(adapter->Read(nullptr, 10, &done), STG_E_INVALIDPOINTER);
    // A refused read leaves done untouched.
    EXPECT_EQ(done, 77u);
    EXPECT_EQ(adapter->Seek(0, 3, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(adapter->Seek(0, 0xFFFFFFFFu, nullptr), STG_E_INVALIDFUNCTION);

    TOleStream stream(adapter);
    stream.Seek(60, TSeekOrigin::soBeginning);
    EXPECT_EQ(stream.Read(buffer, 100), 40); // a short read is no failure
    // A negative count returns 0 and is never passed on as an unsigned request.
    EXPECT_EQ(stream.Read(buffer, -1), 0);   // never a 4 GB request
    EXPECT_EQ(stream.Position(), 100);
}

TEST(StreamAdapter, FailuresKeepTheirTextThroughWindowsAndTStreams)
{
    auto adapter = std::make_shared<TsuStreamAdapter>(std::make_unique<ThrowingStream>());
    char buffer[4];
    // The adapter turns the raised read error into E_FAIL, and a raised seek error into
    // STG_E_INVALIDPOINTER.
    EXPECT_EQ(adapter->Read(buffer, 4, nullptr), E_FAIL);
    EXPECT_EQ(adapter->Seek(0, STREAM_SEEK_END, nullptr), STG_E_INVALIDPOINTER);

    struct Case
    {
        const char *what;
        std::shared_ptr<IStream> stream;
    };
    const Case cases[] = {{"adapter", adapter}, {"window", std::make_shared<TsuPartIStream>(adapter, 0, 10)}};
    // The error code and the text of the raised exception reach the TStream caller whether it
    // reads the adapter directly or through a window.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TsuOleStream stream(c.stream);
        try {
            stream.Read(buffer, 4);
            ADD_FAILURE() << "no exception";
        } catch (const EOleSysError &e) {
            EXPECT_EQ(e.ErrorCode(), E_FAIL);
            EXPECT_EQ(e.Message(), QStringLiteral("Connection reset by peer"));
        }
    }
    // A failure without recorded text carries the system's text for the code.
    EOleSysError plain(QString(), STG_E_SEEKERROR, 0);
    EXPECT_EQ(plain.Message(), SysErrorMessage(STG_E_SEEKERROR));
    EXPECT_FALSE(plain.Message().isEmpty());
    TsuPartIStream window(memoryIStream(), 0, 10);
    try {
        // OleCheck raises EOleSysError for the failing HRESULT; no text was recorded, so the
        // system text is used.
        OleCheck(window.Seek(11, STREAM_SEEK_SET, nullptr));
        ADD_FAILURE() << "no exception";
    } catch (const EOleSysError &e) {
        EXPECT_EQ(e.ErrorCode(), STG_E_SEEKERROR);
        EXPECT_EQ(e.Message(), SysErrorMessage(STG_E_SEEKERROR));
    }
}

TEST(IFileStream, ClonesShareTheFileWithTheirOwnPositions)
{
    const QString path = tempPath(QStringLiteral("f.bin"));
    WriteTestFile(path, CyclicBytes(300));
    auto file = std::make_shared<TsuIFileStream>(path, fmOpenRead | fmShareDenyWrite);
    std::shared_ptr<IStream> clone;
    ASSERT_EQ(file->Clone(&clone), S_OK);
    // Each handle keeps its own position over the one file: after 50 bytes are read through the
    // first, the clone is still at 0.
    TsuOleStream a(file), b(clone);
    char buffer[50];
    ASSERT_EQ(a.Read(buffer, 50), 50);
    EXPECT_EQ(b.Position(), 0);
    ASSERT_EQ(b.Read(buffer, 20), 20);
    EXPECT_EQ(QByteArray(buffer, 20), CyclicBytes(300).left(20));
    EXPECT_EQ(a.Position(), 50);
    EXPECT_EQ(a.Size(), 300);
    // Seeking past the end is allowed; reading there gives nothing.
    EXPECT_EQ(a.Seek(1000, TSeekOrigin::soBeginning), 1000);
    EXPECT_EQ(a.Read(buffer, 50), 0);

    try {
        TsuIFileStream missing(tempPath(QStringLiteral("missing.bin")), fmOpenRead);
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError &e) {
        // Only the start of the message is fixed; what follows the file name may vary.
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("Cannot open file \"%1\".").arg(tempPath(QStringLiteral("missing.bin")))))
            << e.Message().toStdString();
    }
}

// The stream writes into the caller's fixed 8-byte block; a write that does not fit whole is
// refused with EStreamError.
TEST(InMemoryStream, WritesNeverGrowTheBlock)
{
    char block[8] = {};
    TsuInMemoryStream stream(block, 8, false);
    // A write of zero bytes succeeds and writes nothing.
    EXPECT_EQ(stream.Write("", 0), 0);
    EXPECT_EQ(stream.Write("abcdefgh", 8), 8);
    EXPECT_EQ(QByteArray(block, 8), "abcdefgh");
    try {
        stream.Write("i", 1);
        ADD_FAILURE() << "no exception";
    } catch (const EStreamError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Stream write error"));
    }
    // The refused write left the position at 8.
    EXPECT_EQ(stream.Position(), 8);
    stream.Seek(6, TSeekOrigin::soBeginning);
    // From 6, three bytes would end one past the block, so none of them are written.
    EXPECT_THROW(stream.Write("xyz", 3), EStreamError);
    EXPECT_EQ(QByteArray(block, 8), "abcdefgh"); // nothing of a refused write
    // A negative count writes nothing and returns 0.
    EXPECT_EQ(stream.Write("xyz", -3), 0);
    stream.Seek(0, TSeekOrigin::soBeginning);
    char out[16];
    EXPECT_EQ(stream.Read(out, 16), 8);
}
