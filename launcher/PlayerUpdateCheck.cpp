/*
 * Decides whether a player update check is forced, from the AppKit version, the Metal flag and a
 * lazily looked-up installed version, and reads and checks the server's one-hash answer file,
 * deleting it afterwards.
 */
#include "launcher/PlayerUpdateCheck.h"

#include "foundation/MD5.h"
#include "foundation/llLocalizerApiUnit.h"
#include "player/vcDownloadPlayersUtilsUnit.h"
#include "rtl/Exceptions.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

namespace player_update {

bool ForcedUpdateDue(double appKitVersion, bool useMetal, const std::function<bool()> &lacksX86_64,
                     const std::function<int()> &installedVersion)
{
    // Caches the installed version, so every v() call after the first reuses the one lookup.
    std::optional<int> version;
    const auto v = [&] {
        if (!version)
            version = installedVersion();
        return *version;
    };
    bool forced = false;
    // A rule that sets forced does not end the test: later rules still run and may ask for V.
    if (appKitVersion >= 1894.0 && lacksX86_64())
        forced = true;
    if (appKitVersion >= 2022.0 && v() != -1 && v() <= 501)
        forced = true;
    if (appKitVersion >= 2095.0 && v() != -1 && v() <= 507)
        forced = true;
    if (useMetal && v() != -1 && v() <= 521)
        forced = true;
    return forced;
}

void ReadUpdateAnswer(const QString &fileName, QString &hash)
{
    hash.clear();
    if (!QFileInfo::exists(fileName))
        return;
    // Its destructor deletes the file on every exit from here on, whether the read succeeds, finds
    // damage or raises.
    struct Remove
    {
        const QString &name;
        ~Remove() { QFile::remove(name); }
    } remove{fileName};
    // An answer is 32 digits: a longer one is damaged, whatever size it has, and is never read whole.
    const std::optional<QString> read = TryReadPlayerTextFile(fileName);
    if (!read)
        throw Exception(Translate(QStringLiteral("Ответ от сервера поврежден")));
    const QString text = *read;
    // ASCII upper case only: other letters must not turn into hexadecimal digits.
    QString upper = text;
    for (QChar &c : upper)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    if (!IsMD5Hex(upper))
        throw Exception(Translate(QStringLiteral("Ответ от сервера поврежден")));
    // The unconverted text is stored, so the file's own letter case reaches the caller.
    hash = text;
}

} // namespace player_update
