// Links of the product's scheme as a browser or a user hands them over: the conversion gives an
// empty text or an http/https address with nothing left to escape, raises only its conversion error,
// escapes idempotently, and the address's host conversion and cache key take whatever it gives.

#include "fuzz/FuzzSupport.h"
#include "launcher/tgUtilsUnit.h"
#include "player/vcVcpConfiguratorLoader.h"
#include "rtl/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QString link = fuzz::Utf16(data, size);

    const QString escaped = EscapeUrl(link);
    FUZZ_CHECK(EscapeUrl(escaped) == escaped);

    QString url;
    try {
        url = LinkToUrl(link);
    } catch (const EConvertError &) {
        return 0;
    }
    FUZZ_CHECK(url.isEmpty() || url.startsWith(QLatin1String("http://")) ||
               url.startsWith(QLatin1String("https://")));
    // No blank, control or other character that can't stand in an address is left, whatever the dots.
    FUZZ_CHECK(EscapeUrlCharacters(url) == url);
    const QString ascii = UrlHostToAscii(url);
    FUZZ_CHECK(url.isEmpty() == ascii.isEmpty());

    bool isYandex = false;
    bool hasEtag = false;
    const QString key = TConfiguratorLoaderThread::MakeCacheKey(ascii, isYandex, hasEtag);
    FUZZ_CHECK(!key.isEmpty());
    FUZZ_CHECK(!hasEtag || isYandex);
    return 0;
}
