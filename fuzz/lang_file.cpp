// The binary language file on any bytes. A load either raises the stream's read error and leaves
// the table empty, or gives a table whose saved form loads back to the same saved form (the sorted
// canonical file) with the same answers; counts and lengths never allocate more than the input holds.

#include "foundation/llBinaryLangFileUnit.h"
#include "fuzz/FuzzSupport.h"
#include "rtl/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    TllBinaryLangData table;
    TMemoryStream in(fuzz::Bytes(data, size));
    try {
        table.LoadFromStream(in);
    } catch (const EReadError &) {
        FUZZ_CHECK(table.GroupCount() == 0);
        return 0;
    }
    FUZZ_CHECK(size_t(table.TranslationCount()) * 20 <= size);

    TMemoryStream saved;
    table.SaveToStream(saved);
    TllBinaryLangData again;
    saved.Seek(0, TSeekOrigin::soBeginning);
    again.LoadFromStream(saved);
    TMemoryStream resaved;
    again.SaveToStream(resaved);
    FUZZ_CHECK(resaved.Bytes() == saved.Bytes());

    // A text made from the input gets the same answer from both tables.
    const QString text = fuzz::Utf16(data, size > 64 ? 64 : size);
    FUZZ_CHECK(table.GetTranslation(text) == again.GetTranslation(text));
    return 0;
}
