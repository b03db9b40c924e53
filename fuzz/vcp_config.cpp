// The configuration of a protected file: a container (with and without the integrity check) and a
// bare config entry. Damage gives the documented errors or an empty tree, and the values the
// launcher reads come out of any tree.

#include "fuzz/FuzzSupport.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"

namespace {
void readValues(const TConfigurator &config)
{
    const QString hash = GetEncryptedContentHash(config);
    FUZZ_CHECK(hash != QString(32, QLatin1Char('0')));
    GetCashPoints(config);
    GetConfigBookId(config);
    config.GetVariable(QStringLiteral("Params"), QStringLiteral("MacPlayerHash"));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QByteArray bytes = fuzz::Bytes(data, size);
    for (bool check : {true, false}) {
        try {
            readValues(*LoadConfigFromStream(fuzz::MemoryIStream(bytes), check));
        } catch (const Exception &) {
        }
    }
    try {
        TMemoryStream entry(bytes);
        readValues(*ParseConfigEntry(entry));
    } catch (const Exception &) {
    }
    return 0;
}
