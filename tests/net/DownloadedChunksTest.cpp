/*
 * Tests the downloaded-chunks list, which records the bytes held so far as 1-based inclusive
 * ranges, the position of the last update, and an optional list of versions. Pieces go in as a
 * 0-based offset and a length through UpdateRange. Snapshot, the near-position tests,
 * FirstMissingFrom and the whole-file checks read what those updates built. A map written by
 * SaveToStream or SaveToFile starts with a 12-byte header followed by one 16-byte record per
 * range. Loading a map merges its ranges back into the list, or throws EStreamReadError and keeps
 * the ranges read before the damage.
 */
#include "net/krDownloadedChunksUnit.h"

#include "foundation/nqStreamParserUtils.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>

#include <limits>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Ranges = std::vector<TDownloadedChunk>;

// The ranges a set of present bytes makes (1-based, inclusive).
Ranges RangesOf(const std::vector<bool> &present)
{
    // Runs of present bytes merge into one range, so presence at indices 0, 1 and 3 gives {1,2}
    // and {4,4}.
    Ranges out;
    for (size_t i = 0; i < present.size(); ++i) {
        if (!present[i])
            continue;
        const int64_t byte = static_cast<int64_t>(i) + 1;
        if (!out.empty() && out.back().Last + 1 == byte)
            out.back().Last = byte;
        else
            out.push_back({byte, byte});
    }
    return out;
}

// Builds the map layout by hand: an 8-byte little-endian full size, a 4-byte count, then First and
// Last as 8 bytes each per range. Two ranges make 12 + 32 = 44 bytes. Passing `count` writes a
// count that does not match the records, such as -1.
QByteArray MapBytes(int64_t fullSize, const Ranges &ranges, std::optional<int32_t> count = std::nullopt)
{
    QByteArray out(12 + 16 * static_cast<qsizetype>(ranges.size()), '\0');
    qToLittleEndian<qint64>(fullSize, out.data());
    qToLittleEndian<qint32>(count.value_or(static_cast<qint32>(ranges.size())), out.data() + 8);
    for (size_t i = 0; i < ranges.size(); ++i) {
        qToLittleEndian<qint64>(ranges[i].First, out.data() + 12 + 16 * i);
        qToLittleEndian<qint64>(ranges[i].Last, out.data() + 20 + 16 * i);
    }
    return out;
}

TEST(DownloadedChunks, MatchesAByteModelUnderRandomPieces)
{
    constexpr int64_t kSpace = 4096;
    // A fixed seed makes a failing step reproducible.
    std::mt19937 random(20261214);
    TkrDownloadedChunks list(false);
    std::vector<bool> model(kSpace, false);
    for (int step = 0; step < 10000; ++step) {
        const int64_t offset = std::uniform_int_distribution<int64_t>(0, kSpace - 1)(random);
        // Every tenth step allows pieces of up to 600 bytes, which can cover several ranges at
        // once. The other steps stay short so that gaps survive.
        const int64_t maxLen = std::min<int64_t>(kSpace - offset, step % 10 == 0 ? 600 : 40);
        const int64_t len = std::uniform_int_distribution<int64_t>(1, maxLen)(random);

        bool wasAllPresent = true;
        for (int64_t i = offset; i < offset + len; ++i)
            wasAllPresent = wasAllPresent && model[i];
        // The duplicate test is taken before the model marks the piece, because afterwards it
        // would always be true.
        EXPECT_EQ(list.CheckForFullDuplicating(offset, len), wasAllPresent);
        for (int64_t i = offset; i < offset + len; ++i)
            model[i] = true;

        // UpdateRange answers true exactly when at least one byte of the piece was not yet held.
        ASSERT_EQ(list.UpdateRange(offset, len), !wasAllPresent) << "step " << step;
        const Ranges expected = RangesOf(model);
        ASSERT_EQ(list.Snapshot(), expected) << "step " << step;
        EXPECT_EQ(list.DownloadedFromStart(),
                  !expected.empty() && expected[0].First == 1 ? expected[0].Last : 0);
        EXPECT_EQ(list.WholeFileDownloaded(kSpace),
                  expected.size() == 1 && expected[0] == (TDownloadedChunk{1, kSpace}));
        // The position is the piece's exclusive 0-based end, which is also the 1-based last byte.
        // It moves even for a duplicate piece.
        EXPECT_EQ(list.LastAttemptedToUpdateRangeEnd(), offset + len);

        if (step % 500 == 0) {
            // the map holds exactly the same ranges
            TMemoryStream map;
            list.SaveToStream(map);
            // A saved map has no padding: 12 header bytes plus 16 per range.
            ASSERT_EQ(map.Bytes().size(), 12 + 16 * static_cast<qsizetype>(expected.size()));
            map.SetPosition(0);
            TkrDownloadedChunks loaded(false);
            loaded.LoadFromStream(map);
            ASSERT_EQ(loaded.Snapshot(), expected) << "step " << step;
        }

        const int64_t probe = std::uniform_int_distribution<int64_t>(0, kSpace - 1)(random);
        int64_t firstMissing = probe;
        // The model's answer is the first absent 0-based offset at or after the probe, or kSpace
        // when every byte from the probe to the end is held.
        while (firstMissing < kSpace && model[firstMissing])
            ++firstMissing;
        EXPECT_EQ(list.FirstMissingFrom(probe), firstMissing);
    }
}

TEST(DownloadedChunks, MergesTouchingAndCoveredRanges)
{
    struct Case
    {
        std::vector<std::pair<int64_t, int64_t>> pieces;
        Ranges expected;
    };
    // Pieces are (offset, length), and ranges are 1-based. In the first case, offsets 0..99 and
    // 100..149 touch, so they merge into {1,150}. In the second case, offset 100 (byte 101) is
    // missing and splits the ranges. The third case fills that byte.
    const Case cases[] = {
        {{{0, 100}, {100, 50}}, {{1, 150}}},
        {{{0, 100}, {101, 10}}, {{1, 100}, {102, 111}}},
        {{{0, 100}, {101, 10}, {100, 1}}, {{1, 111}}},
        {{{10, 5}, {30, 5}, {50, 5}, {0, 100}}, {{1, 100}}}, // one piece covers all and the gaps
        {{{10, 5}, {30, 5}, {12, 20}}, {{11, 35}}},          // overlaps both ends
        {{{50, 10}, {10, 10}}, {{11, 20}, {51, 60}}},        // out of order
        {{{10, 10}, {5, 5}}, {{6, 20}}},                     // touching from the left
    };
    for (const Case &c : cases) {
        TkrDownloadedChunks list(false);
        for (auto [offset, len] : c.pieces)
            list.UpdateRange(offset, len);
        EXPECT_EQ(list.Snapshot(), c.expected);
    }
}

TEST(DownloadedChunks, DuplicateMovesOnlyTheDownloadPosition)
{
    TkrDownloadedChunks list(true);
    EXPECT_TRUE(list.UpdateRange(0, 1000));
    // A piece held in full changes no range but still moves the position to 110.
    EXPECT_FALSE(list.UpdateRange(100, 10));
    EXPECT_EQ(list.Snapshot(), (Ranges{{1, 1000}}));
    EXPECT_EQ(list.LastAttemptedToUpdateRangeEnd(), 110);
    EXPECT_FALSE(list.UpdateRange(5, 0)); // no bytes, no range
    EXPECT_EQ(list.Snapshot(), (Ranges{{1, 1000}}));
}

TEST(DownloadedChunks, WholeFileAndDownloadedFromStart)
{
    TkrDownloadedChunks list(false);
    // Bytes 2..1000 are held but byte 1 is not, so nothing counts as downloaded from the start
    // until offset 0 arrives.
    list.UpdateRange(1, 999);
    EXPECT_EQ(list.DownloadedFromStart(), 0);
    EXPECT_FALSE(list.WholeFileDownloaded(1000));
    list.UpdateRange(0, 1);
    EXPECT_EQ(list.DownloadedFromStart(), 1000);
    EXPECT_TRUE(list.WholeFileDownloaded(1000));
    EXPECT_FALSE(list.WholeFileDownloaded(1001));
    EXPECT_EQ(list.AsString(), QStringLiteral("1 1000\r\n"));
    // Clear drops the ranges but keeps the full size.
    list.SetFullSize(1000);
    list.Clear();
    EXPECT_TRUE(list.Snapshot().empty());
    EXPECT_EQ(list.FullSize(), 1000);
}

TEST(DownloadedChunks, NearWindowAroundTheDownloadPosition)
{
    TkrDownloadedChunks list(false);
    // The window reaches 307,200 bytes ahead of the position, E + 307,200 exclusive, so 1,307,199
    // is near and 1,307,200 is not. Behind the position, an offset is near only if it lies in the
    // held bytes that end at the position.
    list.UpdateRange(999990, 10); // position E = 1,000,000; range [999991, 1000000]
    ASSERT_EQ(list.LastAttemptedToUpdateRangeEnd(), 1000000);
    EXPECT_TRUE(list.IsRequestedOffsetNearLastUpdatedBlock(1307199));
    EXPECT_FALSE(list.IsRequestedOffsetNearLastUpdatedBlock(1307200));
    EXPECT_TRUE(list.IsRequestedOffsetNearLastUpdatedBlock(999999));
    EXPECT_FALSE(list.IsRequestedOffsetNearLastUpdatedBlock(500000));
    list.UpdateRange(500000, 499990); // now one range spans 500,001 .. 1,000,000
    // Offset 500,000 is byte 500,001, the first byte of the merged range, so it is near. Offset
    // 499,999 is one byte before it, so it is not.
    EXPECT_TRUE(list.IsRequestedOffsetNearLastUpdatedBlock(500000));
    EXPECT_FALSE(list.IsRequestedOffsetNearLastUpdatedBlock(499999));

    TkrDownloadedChunks fresh(false), far(true);
    // A list built with false behaves as if the position were 0. The list built with true, and a
    // list after EraseNearAttribute, are never near, even at 0.
    EXPECT_TRUE(fresh.IsRequestedOffsetNearLastUpdatedBlock(307199));
    EXPECT_FALSE(fresh.IsRequestedOffsetNearLastUpdatedBlock(307200));
    EXPECT_FALSE(far.IsRequestedOffsetNearLastUpdatedBlock(0));
    fresh.EraseNearAttribute();
    EXPECT_FALSE(fresh.IsRequestedOffsetNearLastUpdatedBlock(0));
}

TEST(DownloadedChunks, NearTestsAtTheEndsOfTheOffsetRange)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    TkrDownloadedChunks list(false);
    // Offsets kMax-101..kMax-2 are bytes kMax-100..kMax-1, so the window ahead of the position
    // runs past the int64 limit. These cases check that the near test still answers without
    // wrapping around.
    list.UpdateRange(kMax - 101, 100); // range [max - 100, max - 1]; position max - 1
    ASSERT_EQ(list.LastAttemptedToUpdateRangeEnd(), kMax - 1);
    const struct
    {
        int64_t offset;
        bool near;
    } cases[] = {
        {kMax - 1, true},                       // at the position: ahead of it, inside the window
        {kMax, true},        {kMax - 50, true}, // behind, present up to the position
        {kMax - 200, false}, {0, false},        {std::numeric_limits<int64_t>::min(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list.IsRequestedOffsetNearLastUpdatedBlock(c.offset), c.near) << c.offset;

    TkrDownloadedChunks far(true);
    EXPECT_FALSE(far.IsRequestedOffsetNearLastUpdatedBlock(kMax));
}

TEST(DownloadedChunks, ADamagedMapLeavesNoDownloadPosition)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The ranges read first end at kMax-1. These cases check that the loading throw leaves the
    // position at FarPosition instead of moving it there.
    const QByteArray whole = MapBytes(0, {{1, 10}, {kMax - 100, kMax - 1}, {20, 30}});
    for (const QByteArray &bytes :
         {whole.left(whole.size() - 3), MapBytes(0, {{kMax - 100, kMax - 1}, {5, 1}})}) {
        TMemoryStream stream(bytes);
        TkrDownloadedChunks list(false);
        EXPECT_THROW(list.LoadFromStream(stream), EStreamReadError);
        EXPECT_EQ(list.LastAttemptedToUpdateRangeEnd(), TkrDownloadedChunks::FarPosition);
        EXPECT_FALSE(list.IsRequestedOffsetNearLastUpdatedBlock(kMax - 1));
        EXPECT_FALSE(list.IsRequestedOffsetNearLastUpdatedBlock(0));
    }
}

TEST(DownloadedChunks, MapRoundTripAndLayout)
{
    TkrDownloadedChunks list(false);
    list.SetFullSize(5000);
    list.UpdateRange(0, 100);
    list.UpdateRange(200, 50);
    TMemoryStream stream;
    list.SaveToStream(stream);
    EXPECT_EQ(stream.Bytes(), MapBytes(5000, {{1, 100}, {201, 250}}));

    TkrDownloadedChunks empty(false);
    TMemoryStream emptyStream;
    empty.SaveToStream(emptyStream);
    EXPECT_EQ(emptyStream.Bytes().size(), 12);

    TkrDownloadedChunks loaded(false);
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.Snapshot(), list.Snapshot());
    EXPECT_EQ(loaded.FullSize(), 5000);
    // A fresh list is near at 0, but a loaded one has no position, so it is not near.
    EXPECT_FALSE(loaded.IsRequestedOffsetNearLastUpdatedBlock(0)); // loading leaves no position
}

// The versions the bytes are of follow the ranges; a tail that is not whole names none and leaves
// the ranges as they are.
TEST(DownloadedChunks, VersionsFollowTheRangesInTheMap)
{
    TkrDownloadedChunks list(false);
    list.SetFullSize(5000);
    list.UpdateRange(0, 100);
    const QStringList versions = {"etag \"a\"\ndate Mon, 14 Dec 2026 10:00:00 GMT", "etag \"b\""};
    list.SetVersions(versions);
    TMemoryStream stream;
    list.SaveToStream(stream);
    const QByteArray bytes = stream.Bytes();
    EXPECT_TRUE(bytes.startsWith(MapBytes(5000, {{1, 100}})));
    // The cuts are: the whole map, one byte short, 4 bytes past the single range, and 2 bytes past
    // it. Only the whole map yields the versions. A cut in the versions tail does not throw, and
    // the ranges load anyway.
    for (qsizetype cut : {bytes.size(), bytes.size() - 1, qsizetype(12 + 16 + 4), qsizetype(12 + 16 + 2)}) {
        SCOPED_TRACE(cut);
        TMemoryStream part(bytes.left(cut));
        TkrDownloadedChunks loaded(false);
        loaded.LoadFromStream(part);
        EXPECT_EQ(loaded.Snapshot(), list.Snapshot());
        EXPECT_EQ(loaded.Versions(), cut == bytes.size() ? versions : QStringList());
    }
    list.Clear();
    // Clear empties the versions as well as the ranges.
    EXPECT_TRUE(list.Versions().isEmpty());
}

TEST(DownloadedChunks, SavingWritesNoFileThroughALink)
{
    TempHome home;
    const QString map = home.file(QStringLiteral("x.map"));
    const QString victim = home.file(QStringLiteral("victim"));
    WriteTestFile(victim, "precious");
    // The temporary file name next to the map is a link to another file. Saving must leave that
    // file's contents as they were, and the map must still load.
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(map + ".tmp").constData()),
              0);
    TkrDownloadedChunks list(false);
    list.UpdateRange(0, 10);
    list.SaveToFile(map);
    EXPECT_EQ(ReadTestFile(victim), "precious");
    TkrDownloadedChunks loaded(false);
    loaded.LoadFromFile(map);
    EXPECT_EQ(loaded.Snapshot(), (Ranges{{1, 10}}));
}

TEST(DownloadedChunks, LoadingMergesUnsortedAndOverlappingRanges)
{
    // The records are unsorted and overlap. Loading sorts and merges them: {1,10} and {5,20}
    // become {1,20}, and {50,60} touches {61,70}.
    TMemoryStream stream(MapBytes(0, {{50, 60}, {1, 10}, {5, 20}, {61, 70}}));
    TkrDownloadedChunks list(false);
    list.LoadFromStream(stream);
    EXPECT_EQ(list.Snapshot(), (Ranges{{1, 20}, {50, 70}}));
}

TEST(DownloadedChunks, DamagedMapsRaiseAndKeepWhatWasRead)
{
    const QByteArray whole = MapBytes(900, {{1, 10}, {21, 30}});
    struct Case
    {
        const char *name;
        QByteArray bytes;
        Ranges kept;
    };
    // Each case keeps the ranges read before the damaged one. "Cut inside the count" is 10 bytes,
    // which covers the size but not the count, so nothing is kept. In the last case, Last = int64
    // max is rejected, so the record after it is never read.
    const Case cases[] = {
        {"cut inside the second range", whole.left(whole.size() - 5), {{1, 10}}},
        {"cut inside the count", whole.left(10), {}},
        {"negative length", MapBytes(0, {{1, 10}, {40, 30}}), {{1, 10}}},
        {"first byte 0", MapBytes(0, {{0, 10}}), {}},
        {"negative count", MapBytes(0, {}, -1), {}},
        {"negative size", MapBytes(-1, {{1, 10}}), {}},
        {"last byte beyond any file",
         MapBytes(0, {{1, 10}, {20, std::numeric_limits<int64_t>::max()}, {12, 15}}),
         {{1, 10}}},
    };
    for (const Case &c : cases) {
        TMemoryStream stream(c.bytes);
        TkrDownloadedChunks list(false);
        try {
            list.LoadFromStream(stream);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EStreamReadError &e) {
            // The message carries no file name because the map comes from a stream.
            EXPECT_EQ(e.Message(), QStringLiteral("File  is corrupted.")) << c.name;
        }
        EXPECT_EQ(list.Snapshot(), c.kept) << c.name;
    }
}

TEST(DownloadedChunks, ReadersAndAWriterRunTogether)
{
    TkrDownloadedChunks list(false);
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&list, &done, r] {
            int64_t i = r;
            while (!done.load()) {
                list.CheckForFullDuplicating(i % 100000, 10);
                list.IsRequestedOffsetNearLastUpdatedBlock(i % 100000);
                list.FirstMissingFrom(i % 100000);
                // Stepping by the prime 7,919 spreads each reader's probes across the space while
                // the writer fills it.
                i += 7919;
                std::this_thread::yield();
            }
        });
    for (int64_t offset = 0; offset < 100000; offset += 100)
        list.UpdateRange((offset * 37) % 100000, 100);
    done.store(true);
    for (std::thread &t : readers)
        t.join();
    EXPECT_TRUE(list.WholeFileDownloaded(100000));
}

} // namespace
