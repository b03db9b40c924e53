// The container reader on any bytes: the integrity walk and lookups never fail other than with the
// reader's own errors, and every entry found is a window inside the container that reads exactly the
// bytes at its offset.

#include "fuzz/FuzzSupport.h"
#include "player/vcvcpResourceStorageUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QByteArray bytes = fuzz::Bytes(data, size);
    try {
        TvcVcpReader reader(fuzz::MemoryIStream(bytes));
        const bool whole = reader.CheckIntegrity();
        bool foundAny = false;
        for (const char *name :
             {"config", "VIDEO", "video.sign", "", "5d1f0c3a9e7b42d68a0f3c5e7b9d1f24.zip"}) {
            int64_t offset = -1;
            std::unique_ptr<TStream> entry;
            std::shared_ptr<IStream> window = reader.Find(QString::fromLatin1(name), &offset);
            if (!window)
                continue;
            foundAny = true;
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
