// The typed field reader on any bytes, driven by the input: each step a selector byte, then the
// field it names. A field reads or raises the stream's read error; a length never allocates more
// than the stream holds; what was read writes and reads back the same.

#include "foundation/nqStreamParserUtils.h"
#include "fuzz/FuzzSupport.h"

#include <cstring>

// Each step reads one selector byte and then the field it picks, with a fresh stream for the
// write-back. The function returns 0 once the input is used up, after 256 steps, or when a read
// raises EStreamReadError, which is caught below.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QString name = QStringLiteral("fuzz.bin");
    TMemoryStream in(fuzz::Bytes(data, size));
    try {
        // The 256-step cap bounds the time spent on one input, and the position test stops before
        // a selector would be read from an empty remainder.
        for (int step = 0; step < 256 && in.Position() < in.Size(); ++step) {
            const uint8_t selector = TnqStreamUtils::ReadByte(in, name);
            // The start is taken after the selector, so the string check below measures only the
            // field.
            const int64_t start = in.Position();
            // A new stream each step means the read-back sees only this step's field.
            TMemoryStream back;
            // Selectors 0 to 5 pick a fixed-size type and 6 picks the string: for example 13 reads
            // a string and 255 reads a 32-bit integer.
            switch (selector % 7) {
            case 0: {
                const bool v = TnqStreamUtils::ReadBool(in, name);
                TnqStreamUtils::WriteBool(back, v);
                // Writing leaves the position at the end, so without this seek the read-back would
                // start past the data.
                back.Seek(0, TSeekOrigin::soBeginning);
                FUZZ_CHECK(TnqStreamUtils::ReadBool(back, name) == v);
                break;
            }
            case 1: {
                const uint8_t v = TnqStreamUtils::ReadByte(in, name);
                TnqStreamUtils::WriteByte(back, v);
                back.Seek(0, TSeekOrigin::soBeginning);
                FUZZ_CHECK(TnqStreamUtils::ReadByte(back, name) == v);
                break;
            }
            case 2: {
                const uint16_t v = TnqStreamUtils::ReadWord(in, name);
                TnqStreamUtils::WriteWord(back, v);
                back.Seek(0, TSeekOrigin::soBeginning);
                FUZZ_CHECK(TnqStreamUtils::ReadWord(back, name) == v);
                break;
            }
            case 3: {
                const int32_t v = TnqStreamUtils::ReadInteger(in, name);
                TnqStreamUtils::WriteInteger(back, v);
                back.Seek(0, TSeekOrigin::soBeginning);
                FUZZ_CHECK(TnqStreamUtils::ReadInteger(back, name) == v);
                break;
            }
            case 4: {
                const int64_t v = TnqStreamUtils::ReadInteger64(in, name);
                TnqStreamUtils::WriteInt64(back, v);
                back.Seek(0, TSeekOrigin::soBeginning);
                FUZZ_CHECK(TnqStreamUtils::ReadInteger64(back, name) == v);
                break;
            }
            case 5: {
                const double v = TnqStreamUtils::ReadDouble(in, name);
                TnqStreamUtils::WriteDouble(back, v);
                back.Seek(0, TSeekOrigin::soBeginning);
                const double w = TnqStreamUtils::ReadDouble(back, name);
                // Comparing bytes lets a NaN match itself and keeps -0.0 apart from 0.0, which ==
                // would not.
                FUZZ_CHECK(std::memcmp(&v, &w, sizeof v) == 0);
                break;
            }
            default: {
                const QString v = TnqStreamUtils::ReadString(in, name);
                // The field takes 4 bytes plus 2 per UTF-16 unit, so a two-unit string moves the
                // position by 8.
                FUZZ_CHECK(in.Position() - start == 4 + 2 * int64_t(v.size()));
                TnqStreamUtils::WriteString(back, v);
                back.Seek(0, TSeekOrigin::soBeginning);
                FUZZ_CHECK(TnqStreamUtils::ReadString(back, name) == v);
                break;
            }
            }
        }
    } catch (const EStreamReadError &) {
    }
    return 0;
}
