// The container reader on any bytes: the integrity walk and lookups never fail other than with the
// reader's own errors, and every entry found is a window inside the container that reads exactly the
// bytes at its offset.

#include "fuzz/FuzzSupport.h"
#include "player/vcvcpResourceStorageUnit.h"

#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QByteArray bytes = fuzz::Bytes(data, size);
    const char *const names[] = {"config", "VIDEO", "video.sign", "", "5d1f0c3a9e7b42d68a0f3c5e7b9d1f24.zip"};
    // Over bytes whose size is not known yet (a remote answer still arriving) a lookup finds every
    // entry that it finds once the size is known, at the same offset.
    std::vector<QString> unknownFound;
    try {
        TvcVcpReader reader(fuzz::MemoryIStream(bytes), [] { return int64_t(-1); });
        for (const char *name : names) {
            int64_t offset = -1;
            std::shared_ptr<IStream> window = reader.Find(QString::fromLatin1(name), &offset);
            unknownFound.push_back(window ? QString::number(offset) : QString());
        }
    } catch (const Exception &) {
    }
    try {
        TvcVcpReader reader(fuzz::MemoryIStream(bytes));
        const bool whole = reader.CheckIntegrity();
        bool foundAny = false;
        for (size_t i = 0; i < std::size(names); ++i) {
            int64_t offset = -1;
            std::shared_ptr<IStream> window = reader.Find(QString::fromLatin1(names[i]), &offset);
            if (!window)
                continue;
            foundAny = true;
            FUZZ_CHECK(unknownFound.size() == std::size(names) && unknownFound[i] == QString::number(offset));
            TsuOleStream stream(window);
            const int64_t entrySize = stream.Size();
            FUZZ_CHECK(offset >= 8 && entrySize >= 0 && offset + entrySize <= bytes.size());
            stream.Seek(0, TSeekOrigin::soBeginning);
            FUZZ_CHECK(stream.ReadAll() == bytes.mid(offset, entrySize));
        }
        // A container whose chain covers it exactly has entries only if it is longer than its header.
        if (whole && foundAny)
            FUZZ_CHECK(bytes.size() > 8);
    } catch (const Exception &) {
    }
    return 0;
}
