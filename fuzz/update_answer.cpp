// The player server's update answer on any bytes: an accepted answer is 32 hexadecimal digits, and
// the answer file is gone afterwards whatever it held.

#include "fuzz/FuzzSupport.h"
#include "launcher/PlayerUpdateCheck.h"
#include "rtl/Exceptions.h"

#include <QFile>
#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QString file = fuzz::Home() + QStringLiteral("/answer.redirect");
    {
        QFile out(file);
        FUZZ_CHECK(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(fuzz::Bytes(data, size));
    }
    QString hash;
    try {
        player_update::ReadUpdateAnswer(file, hash);
        FUZZ_CHECK(hash.size() == 32);
        for (QChar c : hash)
            FUZZ_CHECK((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                       (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                       (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
    } catch (const Exception &) {
        FUZZ_CHECK(hash.isEmpty());
    }
    FUZZ_CHECK(!QFileInfo::exists(file));
    return 0;
}
