// The read-only proxy streams: the block cache against the bytes it caches, the read logger, the
// reference check, patches and the in-order guard.

#include "foundation/suStreamsUnitProxies.h"
#include "tests/support/CyclicBytes.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace {

// A memory stream that counts the reads made on it.
class CountingStream : public TMemoryStream
{
public:
    // The optional flag lets a test see when a proxy deletes a stream it owns; the destructor sets
    // it, so the bool must outlive the stream.
    explicit CountingStream(const QByteArray &bytes, bool *destroyed = nullptr)
        : TMemoryStream(bytes), m_destroyed(destroyed)
    {
    }
    ~CountingStream() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    // Counts every call, including calls that return nothing, then reads as a memory stream would;
    // tests compare the count before and after a read to prove the read was answered from the
    // cache.
    int32_t Read(void *buffer, int32_t count) override
    {
        ++reads;
        return TMemoryStream::Read(buffer, count);
    }
    int reads = 0;

private:
    bool *m_destroyed;
};

// Seeks to the absolute position, then shrinks the buffer to the count the read returned, so a
// read that runs past the end gives a shorter or empty array that compares directly with
// QByteArray::mid.
QByteArray readAt(TStream &stream, int64_t position, int32_t count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    stream.Seek(position, TSeekOrigin::soBeginning);
    bytes.resize(stream.Read(bytes.data(), count));
    return bytes;
}

// Builds a path inside the directory named by the TMPDIR environment variable.
QString tempPath(const QString &name)
{
    return QString::fromLocal8Bit(qgetenv("TMPDIR")) + QLatin1Char('/') + name;
}

// Returns the message of an Exception the call raises, or the fixed text "<no exception>", so one
// string comparison checks both outcomes; exceptions of other types pass through.
QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}
} // namespace

TEST(ReadOnlyProxyStream, WritesRaiseAndReadsPassThrough)
{
    TMemoryStream inner(CyclicBytes(100));
    TsuReadOnlyProxyStream proxy(inner);
    EXPECT_EQ(messageOf([&] { proxy.Write("x", 1); }), QStringLiteral("Stream write error"));
    EXPECT_THROW(proxy.Write("x", 1), EStreamError);
    // Only 10 of the 20 bytes exist after position 90, so the read returns the last 10.
    EXPECT_EQ(readAt(proxy, 90, 20), CyclicBytes(100).mid(90));
    EXPECT_EQ(proxy.Size(), 100);
    // The refused writes left the inner bytes as they were.
    EXPECT_EQ(inner.Bytes(), CyclicBytes(100));
}

TEST(CacheProxyStream, AnswersEveryReadWithTheInnerBytes)
{
    const QByteArray bytes = CyclicBytes(100000);
    CountingStream inner(bytes);
    TsuCacheProxyStream cache(inner);
    // Here 1000 + 64 leaves the proxy at 1064, the position checked below.
    EXPECT_EQ(readAt(cache, 1000, 64), bytes.mid(1000, 64)); // the block size becomes 64
    EXPECT_EQ(cache.BlockSize(), 64);
    EXPECT_EQ(cache.Position(), 1064);
    std::mt19937 random(3);
    for (int i = 0; i < 3000; ++i) {
        // Positions reach 100999, so some reads start past the 100000-byte end.
        const int64_t position = random() % 101000; // also past the end
        const int32_t count = static_cast<int32_t>(random() % 300);
        ASSERT_EQ(readAt(cache, position, count), bytes.mid(position, count)) << position << " " << count;
        // A read stops at the end and never moves back, so the position is min(position + count,
        // max(position, size)); for example 99990 + 50 gives 100000, and 100500 + 10 stays at
        // 100500.
        ASSERT_EQ(cache.Position(), std::min<int64_t>(position + count, std::max<int64_t>(position, 100000)));
    }
}

TEST(CacheProxyStream, CachedHeadsAndTailsAreNotReadAgain)
{
    const QByteArray bytes = CyclicBytes(10000);
    CountingStream inner(bytes);
    TsuCacheProxyStream cache(inner);
    EXPECT_EQ(readAt(cache, 400, 16), bytes.mid(400, 16));
    const int reads = inner.reads;
    // 404..412 lies inside the cached 400..416, so the inner stream is not read.
    EXPECT_EQ(readAt(cache, 404, 8), bytes.mid(404, 8)); // inside the block
    EXPECT_EQ(inner.reads, reads);
    // 390..410: bytes 400..410 come from the cached block, and only 390..400 are read from the
    // inner stream.
    EXPECT_EQ(readAt(cache, 390, 20), bytes.mid(390, 20)); // tail from the block, head read on
    EXPECT_EQ(readAt(cache, 392, 24), bytes.mid(392, 24)); // all cached by now
    const int before = inner.reads;
    EXPECT_EQ(readAt(cache, 390, 26), bytes.mid(390, 26));
    EXPECT_EQ(inner.reads, before);
    // A read from the cache moved the proxy, not the inner stream: moves from the current position
    // start at the proxy's.
    EXPECT_EQ(cache.Seek(-6, TSeekOrigin::soCurrent), 410);

    // A first read of a huge count does not make the blocks huge.
    CountingStream big(CyclicBytes(3 << 20));
    TsuCacheProxyStream capped(big);
    QByteArray all(3 << 20, Qt::Uninitialized);
    // One 3 MB read still returns every byte, though the block size it sets is capped.
    EXPECT_EQ(capped.Read(all.data(), all.size()), all.size());
    EXPECT_EQ(all, CyclicBytes(3 << 20));
    EXPECT_EQ(capped.BlockSize(), TsuCacheProxyStream::MaxBlockSize);
}

// Each read is logged as "position,count" with the count asked for, not the count returned; the
// last line is 196,16 although only 4 bytes were left.
TEST(ReadMapGeneratorProxyStream, LogsEveryReadWhenClosed)
{
    const QString path = tempPath(QStringLiteral("reads.map"));
    TMemoryStream inner(CyclicBytes(200));
    {
        TsuReadMapGeneratorProxyStream proxy(inner, path);
        char buffer[16];
        proxy.Read(buffer, 10);
        proxy.Read(buffer, 5);
        proxy.Seek(180, TSeekOrigin::soBeginning);
        EXPECT_EQ(proxy.Read(buffer, 16), 16);
        EXPECT_EQ(proxy.Read(buffer, 16), 4);
        EXPECT_FALSE(QFile::exists(path)); // written whole, once closed
    }
    EXPECT_EQ(ReadTestFile(path), QByteArray("0,10\n10,5\n180,16\n196,16\n"));

    const QString missingFolder = tempPath(QStringLiteral("no-such-folder/reads.map"));
    // Constructing the proxy with a file in a folder that does not exist raises EFCreateError.
    EXPECT_THROW(TsuReadMapGeneratorProxyStream(inner, missingFolder), EFCreateError);
}

// Each case reads the same range from the inner stream and the reference stream and compares
// sizes, then bytes.
TEST(CheckByEtalonProxyStream, DifferencesRaiseWithThePlaceOfTheRead)
{
    QByteArray differentByte = CyclicBytes(100);
    differentByte[7] = 'x';
    struct Case
    {
        QByteArray etalon;
        int64_t position;
        int32_t count;
        QString error;
    } cases[] = {
        {CyclicBytes(100), 90, 20, QString()},
        {CyclicBytes(50), 40, 20,
         QStringLiteral("Error read result size at Pos: 40, Count: 20, Readed 20, EtalonReaded 10")},
        {differentByte, 4, 4, QStringLiteral("Error compare read buff at Pos: 4, Count: 4 ")},
        {differentByte, 8, 4, QString()},
    };
    for (const Case &c : cases) {
        bool destroyed = false;
        {
            TMemoryStream inner(CyclicBytes(100));
            TsuCheckByEtalonProxyStream proxy(inner, std::make_unique<CountingStream>(c.etalon, &destroyed));
            const QString error = messageOf([&] { readAt(proxy, c.position, c.count); });
            EXPECT_EQ(error, c.error.isEmpty() ? QStringLiteral("<no exception>") : c.error);
        }
        EXPECT_TRUE(destroyed); // an owned reference stream goes with the proxy
    }
}

// For each position the patch with the latest start at or before it supplies the byte; a patch
// ends at its own length or at the end of the inner stream.
TEST(PatchedProxyStream, PatchesReplaceTheBytesFromTheirStartOn)
{
    bool destroyed = false;
    TMemoryStream referenced(QByteArray("pq"));
    QByteArray expected = CyclicBytes(100);
    {
        TsuPatchedProxyStream proxy(std::make_unique<TMemoryStream>(CyclicBytes(100)));
        proxy.AddPatch(10, std::make_unique<CountingStream>(QByteArray("XYZ"), &destroyed));
        // From 11 on this patch covers the "YZ" of the patch at 10, so only 'X' of that one is
        // left: 10..12 read "Xpq".
        proxy.AddPatch(11, referenced);                                           // a later start covers
        proxy.AddPatch(97, std::make_unique<TMemoryStream>(QByteArray("12345"))); // cut at the end
        proxy.AddPatch(-2, std::make_unique<TMemoryStream>(QByteArray("mno")));   // only its last byte
        proxy.AddPatch(60, std::make_unique<TMemoryStream>(QByteArray("first")));
        proxy.AddPatch(60, std::make_unique<TMemoryStream>(QByteArray("AB"))); // replaces it
        // Six patches were added, but the second patch at 60 took the place of the first, leaving
        // 5.
        EXPECT_EQ(proxy.PatchCount(), 5);
        expected.replace(10, 3, "Xpq");
        expected.replace(97, 3, "123");
        expected[0] = 'o';
        expected.replace(60, 2, "AB");
        // Read in pieces that start and end inside patches.
        QByteArray all;
        proxy.Seek(0, TSeekOrigin::soBeginning);
        // Reads of 7 bytes start at 0, 7, 14, ..., so they cross patch starts at 10, 60 and 97.
        char buffer[7];
        for (int32_t n; (n = proxy.Read(buffer, 7)) > 0;)
            all.append(buffer, n);
        EXPECT_EQ(all, expected);
        EXPECT_EQ(readAt(proxy, 11, 1), QByteArray("p"));
        EXPECT_EQ(proxy.Position(), 12);
    }
    EXPECT_TRUE(destroyed);
    // A patch passed by reference is not owned: it outlives the proxy and its bytes are unchanged.
    EXPECT_EQ(referenced.Bytes(), QByteArray("pq"));
}

// Reads are refused unless they start at the expected position; seeks themselves raise nothing.
TEST(StreamingReadOnlyProxyStream, ReadsOnlyInOrder)
{
    TMemoryStream inner(CyclicBytes(100));
    inner.Seek(10, TSeekOrigin::soBeginning);
    // With no start given, the expected position is the inner stream's position, here 10, so 10 +
    // 30 gives 40.
    TsuStreamingReadOnlyProxyStream proxy(inner);
    char buffer[30];
    EXPECT_EQ(proxy.Read(buffer, 30), 30);
    EXPECT_EQ(proxy.ExpectedPosition(), 40);
    proxy.Seek(5, TSeekOrigin::soBeginning);
    EXPECT_EQ(messageOf([&] { proxy.Read(buffer, 1); }),
              QStringLiteral("This stream support only streaming read mode"));
    proxy.Seek(40, TSeekOrigin::soBeginning);
    EXPECT_EQ(proxy.Read(buffer, 30), 30);

    // Each read moves the expected position by the count returned, so it stops at 10 at the end of
    // the stream.
    TsuStreamingReadOnlyProxyStream fromStart(std::make_unique<TMemoryStream>(CyclicBytes(10)), 0);
    EXPECT_EQ(fromStart.Read(buffer, 30), 10);
    EXPECT_EQ(fromStart.Read(buffer, 30), 0);
    EXPECT_EQ(fromStart.ExpectedPosition(), 10);
}
