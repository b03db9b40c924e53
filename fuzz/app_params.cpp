// Command-line parameter tables: any arguments (the input split at zero bytes) give a table or
// EParamsError; every argument lands in the table once, and each prefix gives the value it was given.

#include "foundation/suApplicationParamsUnit.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QStringList arguments = fuzz::Utf8(data, size).split(QChar(0));
    try {
        const TsuApplicationParams params(arguments);
        FUZZ_CHECK(params.UnnamedParamCount() >= 0 && params.UnnamedParamCount() <= arguments.size());
        for (int i = 0; i < arguments.size(); ++i)
            FUZZ_CHECK(arguments.contains(params.Param(i)));
        FUZZ_CHECK(params.Param(int(arguments.size())).isEmpty());
        for (int i = 0; i < params.UnnamedParamCount(); ++i)
            FUZZ_CHECK(params.UnnamedExists(params.Param(i)));
        for (const QString &argument : arguments) {
            if (argument.size() < 2 || argument.at(0) != QLatin1Char('-'))
                continue;
            FUZZ_CHECK(params.HasPrefixParam(argument.at(1)));
            FUZZ_CHECK(argument.endsWith(params.PrefixParam(argument.at(1))));
        }
    } catch (const EParamsError &) {
    }
    return 0;
}
