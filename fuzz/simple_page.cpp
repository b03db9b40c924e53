// Servers' pages reduced for the text view (net/SimplePage.h): any text, read as UTF-8 and as
// UTF-16, gives a page that keeps every limit: lengths and counts of blocks, runs, addresses and
// title, no control characters, no empty block or run.

#include "fuzz/FuzzSupport.h"
#include "net/SimplePage.h"

namespace {
void check(const QString &html)
{
    const net::SimplePage page = net::SimplifyPage(html);
    const QString broken = net::SimplePageLimitBroken(page);
    if (!broken.isEmpty())
        std::fprintf(stderr, "limit broken: %s\n", qPrintable(broken));
    FUZZ_CHECK(broken.isEmpty());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    check(fuzz::Utf8(data, size));
    check(fuzz::Utf16(data, size));
    return 0;
}
