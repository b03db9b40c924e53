// The in-memory INI file on any text: what it writes reads back to the same sections, keys and
// values, and every key it lists can be read.

#include "fuzz/FuzzSupport.h"
#include "rtl/MemIni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    TMemIniFile ini{QString()};
    ini.SetText(fuzz::Utf8(data, size));
    const QString text = ini.Text();
    TMemIniFile again{QString()};
    again.SetText(text);
    FUZZ_CHECK(again.Text() == text);

    const QString none = QStringLiteral("\x01none");
    const QStringList sections = ini.ReadSections();
    FUZZ_CHECK(again.ReadSections() == sections);
    for (const QString &section : sections) {
        FUZZ_CHECK(ini.SectionExists(section));
        const QStringList keys = ini.ReadSection(section);
        FUZZ_CHECK(again.ReadSection(section) == keys);
        for (const QString &key : keys) {
            FUZZ_CHECK(ini.ValueExists(section, key));
            FUZZ_CHECK(again.ReadString(section, key, none) == ini.ReadString(section, key, none));
        }
    }
    return 0;
}
