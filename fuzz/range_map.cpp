// The range map of a cache entry. Whatever a map holds, the list stays sorted and disjoint, its
// queries stay in range, and a map that loads whole saves back to the same list and versions.

#include "fuzz/FuzzSupport.h"
#include "net/krDownloadedChunksUnit.h"
#include "rtl/Exceptions.h"

#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {
void checkShape(const std::vector<TDownloadedChunk> &ranges)
{
    for (size_t i = 0; i < ranges.size(); ++i) {
        FUZZ_CHECK(ranges[i].First >= 1 && ranges[i].First <= ranges[i].Last);
        if (i > 0)
            FUZZ_CHECK(ranges[i - 1].Last < ranges[i].First);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QByteArray bytes = fuzz::Bytes(data, size);
    TkrDownloadedChunks list(size % 2 == 0);
    TMemoryStream stream(bytes);
    bool loaded = true;
    try {
        list.LoadFromStream(stream);
    } catch (const Exception &) {
        loaded = false;
    }
    const std::vector<TDownloadedChunk> ranges = list.Snapshot();
    checkShape(ranges);

    // Queries at the ends of every range, at the ends of the offsets and at the input's last word. An
    // offset names byte offset + 1, so the last offset is one below the largest integer.
    constexpr int64_t kLastOffset = std::numeric_limits<int64_t>::max() - 1;
    std::vector<int64_t> offsets = {0, 1, kLastOffset, TkrDownloadedChunks::NearWindow};
    if (size >= 8)
        offsets.push_back(std::clamp<int64_t>(qFromLittleEndian<int64_t>(data + size - 8), 0, kLastOffset));
    for (size_t i = 0; i < ranges.size() && i < 16; ++i) {
        offsets.push_back(ranges[i].First - 1);
        offsets.push_back(ranges[i].Last - 1);
        offsets.push_back(ranges[i].Last);
    }
    for (int64_t offset : offsets) {
        list.IsRequestedOffsetNearLastUpdatedBlock(offset);
        const int64_t missing = list.FirstMissingFrom(offset);
        FUZZ_CHECK(missing >= offset);
        TDownloadedChunk range;
        FUZZ_CHECK(!list.FindContainingRange(missing, range));
        if (list.FindContainingRange(offset, range))
            FUZZ_CHECK(range.First <= offset + 1 && offset + 1 <= range.Last);
    }
    const int64_t fromStart = list.DownloadedFromStart();
    FUZZ_CHECK(fromStart == 0 || list.FirstMissingFrom(0) == fromStart);
    list.WholeFileDownloaded(list.FullSize());

    if (loaded) {
        TMemoryStream saved;
        list.SaveToStream(saved);
        saved.Seek(0, TSeekOrigin::soBeginning);
        TkrDownloadedChunks again(true);
        again.LoadFromStream(saved); // what the list wrote it must read: no catch
        FUZZ_CHECK(again.Snapshot() == ranges);
        FUZZ_CHECK(again.FullSize() == list.FullSize());
        FUZZ_CHECK(again.Versions() == list.Versions());
    }
    return 0;
}
