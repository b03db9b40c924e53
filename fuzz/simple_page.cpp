// Servers' pages reduced for the text view (net/SimplePage.h): any text, read as UTF-8 and as
// UTF-16, gives a page that keeps every limit: lengths and counts of blocks, lines, runs, addresses
// and title, no control or reserved characters, no empty block or run, and no cluster longer than
// the bound in any block (measured over its runs side by side, as the view's document holds them).
// A short input that ends with a line feed is also read repeated, as UTF-8, to beyond the size
// where the limits on blocks and lines cut a page, so that their counting is tried against what it
// cuts; and, when it holds more than ASCII, repeated without its line feed, so that a run of marks
// or of joining characters grows far past the cluster bound and across the ends of blocks (the
// others keep the target fast).

#include "fuzz/FuzzSupport.h"
#include "net/SimplePage.h"

#include <algorithm>

namespace {

// Code units a repeated short input reaches: enough for 50,000 lines of "x" and a line break.
constexpr qsizetype kRepeatedUnits = 1 << 17;
constexpr size_t kRepeatedInputMax = 64;

void check(const QString &html)
{
    const net::SimplePage page = net::SimplifyPage(html);
    const QString broken = net::SimplePageLimitBroken(page);
    if (!broken.isEmpty())
        std::fprintf(stderr, "limit broken: %s\n", qPrintable(broken));
    FUZZ_CHECK(broken.isEmpty());
}

void checkRepeated(const QString &piece)
{
    if (!piece.isEmpty())
        check(piece.repeated(kRepeatedUnits / piece.size() + 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QString utf8 = fuzz::Utf8(data, size), utf16 = fuzz::Utf16(data, size);
    check(utf8);
    check(utf16);
    if (size > 0 && size <= kRepeatedInputMax && data[size - 1] == '\n') {
        checkRepeated(utf8);
        // Only characters beyond ASCII join a cluster.
        if (std::any_of(data, data + size, [](uint8_t byte) { return byte >= 0x80; }))
            checkRepeated(utf8.chopped(1));
    }
    return 0;
}
