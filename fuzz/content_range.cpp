// The Content-Range value of a response, as the download worker reads it: a start is never
// negative, a total is -1 or not negative, and there is no total without a start.

#include "fuzz/FuzzSupport.h"
#include "net/vcNetIndyCommonStreamUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QString value = QString::fromLatin1(fuzz::Bytes(data, size));
    int64_t start = -1;
    const bool hasStart = TvcIndyCommonCacheStream::ParseContentRangeStart(value, start);
    FUZZ_CHECK(hasStart ? start >= 0 : start == 0);
    const int64_t total = TvcIndyCommonCacheStream::ParseContentRangeTotal(value);
    FUZZ_CHECK(total >= -1);
    FUZZ_CHECK(hasStart || total == -1);
    return 0;
}
