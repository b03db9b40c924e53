// The MD5-computing proxy stream, CalcStreamMD5 and the counting sink, against OpenSSL as the oracle.

#include "foundation/suStreamsUnit.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>

namespace {
// Seeded std::mt19937 output truncated to bytes, so the same size and seed always give the same
// data.
QByteArray randomBytes(qsizetype size, unsigned seed = 7)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(seed);
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

MD5Digest oracle(const QByteArray &bytes)
{
    MD5Digest d{};
    unsigned int size = 0;
    EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), d.data(), &size, EVP_md5(), nullptr);
    return d;
}

const MD5Digest kZero{};

// A stream that delivers at most `piece` bytes per read, and claims `extra` bytes more than it has.
class ShortStream : public TMemoryStream
{
public:
    ShortStream(const QByteArray &bytes, int32_t piece, int64_t extra = 0)
        : TMemoryStream(bytes), m_piece(piece), m_extra(extra)
    {
    }
    // m_piece caps every read. m_extra is added only to seeks from the end, so the reported size
    // is larger than the data.
    int32_t Read(void *buffer, int32_t count) override
    {
        return TMemoryStream::Read(buffer, std::min(count, m_piece));
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        if (origin == TSeekOrigin::soEnd)
            return TMemoryStream::Seek(0, TSeekOrigin::soEnd) + m_extra + offset;
        return TMemoryStream::Seek(offset, origin);
    }

private:
    int32_t m_piece;
    int64_t m_extra;
};

// Seeks to from and reads to - from bytes through ReadBuffer; the seek is what lets a test present
// positions to a proxy out of order.
void readRange(TStream &stream, int64_t from, int64_t to)
{
    QByteArray buffer(static_cast<qsizetype>(to - from), Qt::Uninitialized);
    stream.Seek(from, TSeekOrigin::soBeginning);
    stream.ReadBuffer(buffer.data(), buffer.size());
}
} // namespace

TEST(CalcStreamMD5, DigestsWholeStreamsWhateverTheirPosition)
{
    // Sizes are taken around 1 MiB, some not a multiple of it. Each stream starts halfway in, yet
    // the digest must cover the whole stream.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(1 << 20), qsizetype((1 << 20) + 1),
                                 qsizetype(3 * (1 << 20) + 7)}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = randomBytes(size);
        TMemoryStream stream(bytes);
        stream.Seek(size / 2, TSeekOrigin::soBeginning);
        const MD5Digest digest = CalcStreamMD5(stream);
        EXPECT_EQ(digest, oracle(bytes));
        EXPECT_NE(digest, kZero);
    }
    // The overload that takes ownership of a unique_ptr; an empty stream gives the empty-input
    // digest.
    EXPECT_EQ(MD5DigestToHex(CalcStreamMD5(std::make_unique<TMemoryStream>())),
              QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(CalcStreamMD5, ShortReadsAreRepeatedAndAMissingTailRaises)
{
    const QByteArray bytes = randomBytes(100000);
    // Reads are capped at 999 bytes, which does not divide 100000. The digest must still match, so
    // short reads are repeated until the data is done.
    ShortStream trickle(bytes, 999);
    EXPECT_EQ(CalcStreamMD5(trickle), oracle(bytes));

    // The stream claims 10 bytes beyond its data, so reads run dry before the claimed end. That
    // must raise EReadError with this message.
    ShortStream lying(bytes, 1 << 20, 10);
    try {
        CalcStreamMD5(lying);
        ADD_FAILURE() << "no exception";
    } catch (const EReadError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Stream read error"));
    }
}

TEST(CalcMD5Proxy, ReadModeHashesInOrderOnly)
{
    const QByteArray bytes = randomBytes(100);
    struct Case
    {
        const char *what;
        std::vector<std::pair<int, int>> reads; // [from, to)
        bool complete;
    };
    // The digest only grows when a read reaches past the furthest byte hashed so far. An
    // overlapping read adds only its new part, and a re-read inside hashed data adds nothing. A
    // gap, or a first read starting past 0, leaves the digest all zero.
    const Case cases[] = {
        {"in order", {{0, 50}, {50, 100}}, true},
        {"overlapping", {{0, 10}, {5, 15}, {15, 100}}, true},
        {"re-read inside", {{0, 30}, {10, 20}, {30, 100}}, true},
        {"gap", {{0, 10}, {20, 100}}, false},
        {"from the middle", {{50, 100}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream inner(bytes);
        TsuCalcMD5ProxyStream proxy(inner, TsuCalcMD5Mode::cmmRead);
        for (const auto &[from, to] : c.reads)
            readRange(proxy, from, to);
        EXPECT_EQ(proxy.GetDigest(), c.complete ? oracle(bytes) : kZero);
    }

    // Complete is final: reading again or reading nothing changes nothing.
    TMemoryStream inner(bytes);
    TsuCalcMD5ProxyStream proxy(inner, TsuCalcMD5Mode::cmmRead);
    readRange(proxy, 0, 100);
    char buffer[10];
    // At the end of the data a Read returns 0 bytes.
    EXPECT_EQ(proxy.Read(buffer, 10), 0);
    readRange(proxy, 40, 60);
    EXPECT_EQ(proxy.GetDigest(), oracle(bytes));
}

TEST(CalcMD5Proxy, WriteModeHashesWhatIsWritten)
{
    TMemoryStream inner;
    TsuCalcMD5ProxyStream proxy(inner, TsuCalcMD5Mode::cmmWrite);
    proxy.WriteBuffer("ab", 2);
    proxy.WriteBuffer("c", 1);
    // The first GetDigest fixes the digest of what was written so far. The later "d" reaches the
    // inner stream but not the digest.
    EXPECT_EQ(proxy.GetDigest(), oracle("abc"));
    proxy.WriteBuffer("d", 1);
    EXPECT_EQ(proxy.GetDigest(), oracle("abc"));
    EXPECT_EQ(inner.Bytes(), "abcd");

    TMemoryStream empty;
    TsuCalcMD5ProxyStream nothing(empty, TsuCalcMD5Mode::cmmWrite);
    // With nothing written, write mode gives the empty-input digest rather than read mode's zero.
    EXPECT_EQ(nothing.GetDigest(), oracle(QByteArray()));
}

TEST(ProxyStream, OwnershipOfTheInnerStream)
{
    struct Tracked : TMemoryStream
    {
        explicit Tracked(bool &alive) : alive(alive) { alive = true; }
        ~Tracked() override { alive = false; }
        bool &alive;
    };
    bool alive = false;
    {
        Tracked inner(alive);
        TsuProxyStream proxy(inner);
    }
    EXPECT_FALSE(alive); // the reference proxy left it to its scope
    bool owned = false;
    {
        // A proxy given a unique_ptr destroys the inner stream when the proxy itself is destroyed.
        TsuProxyStream proxy(std::make_unique<Tracked>(owned));
        EXPECT_TRUE(owned);
    }
    EXPECT_FALSE(owned);
}

TEST(SizeCounterStream, CountsWithoutKeepingBytes)
{
    TsuSizeCounterStream sink;
    // Only buffer[0] is 'k'; the other 99 bytes are zero.
    char buffer[100] = {'k'};
    EXPECT_EQ(sink.Write(buffer, 10), 10);
    EXPECT_EQ(sink.Seek(4, TSeekOrigin::soBeginning), 4);
    // From position 4 in a size-10 sink, the read returns the 6 remaining bytes as a count and
    // leaves the buffer untouched.
    EXPECT_EQ(sink.Read(buffer, 100), 6);
    EXPECT_EQ(buffer[0], 'k');
    // A negative count writes nothing and returns 0.
    EXPECT_EQ(sink.Write(buffer, -1), 0);
    // Shrinking the size pulls the position back to 2.
    sink.SetSize(2);
    EXPECT_EQ(sink.Position(), 2);
    EXPECT_EQ(sink.Seek(50, TSeekOrigin::soCurrent), 52); // not clamped
    // Position 52 is past size 2, so a read returns 0.
    EXPECT_EQ(sink.Read(buffer, 1), 0);
}
