// Answers of the cloud storage API: the address an answer names is its JSON "href", the link itself
// for an answer that is no JSON, and a plain error for JSON without a text "href"; nothing else.

#include "fuzz/FuzzSupport.h"
#include "net/vcYaDiskUrlGateUnit.h"
#include "rtl/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    if (size > static_cast<size_t>(TYaDiskUrlGate::kMaxAnswerBytes))
        return 0; // larger answers are refused before they are parsed
    const QString link = QStringLiteral("https://yadi.sk/d/seed");
    try {
        const QString href = TYaDiskUrlGate::HrefFromApiAnswer(fuzz::Bytes(data, size), link);
        (void)href;
    } catch (const Exception &) {
    }
    // The API request of any link parses.
    const QString api = TYaDiskUrlGate::PublicApiUrl(fuzz::Utf16(data, size));
    FUZZ_CHECK(api.contains(QLatin1String("/v1/disk/public/resources/download?public_key=")));
    return 0;
}
