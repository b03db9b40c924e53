// The files beside the installed player builds: "<hash>.redirect" (the hash a build moved to) and
// "<hash>.lvcpver" (its enciphered version). Input: up to four redirect files of four fixed hashes and
// a version file, separated by NULs; an empty part is no file. Following the redirects gives a hash
// of a build without a redirect file, found by following them, or raises and removes the file that
// broke the chain; no file outside the players folder is touched. A version file gives its integer
// or -1, and a version written reads back the same.

#include "fuzz/FuzzSupport.h"
#include "player/vcDownloadPlayersUtilsUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>

namespace {
const QString kHashes[4] = {
    QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("11111111111111111111111111111111"),
    QStringLiteral("2222222222222222222222222222AAAA"), QStringLiteral("3333333333333333333333333333aaaa")};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QString players = ForcePlayersFolder();
    QDir(players).removeRecursively();
    ForcePlayersFolder();
    const QList<QByteArray> parts = fuzz::Bytes(data, size).split('\0');
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        if (!parts[i].isEmpty())
            WriteFileWhole(GetRedirectFileName(kHashes[i]), parts[i]);
    const bool hasVersion = parts.size() > 4 && !parts[4].isEmpty();
    if (hasVersion)
        WriteFileWhole(GetVersionFileName(kHashes[0]), parts[4]);
    const QStringList before = QDir(players).entryList(QDir::Files);

    QString resolved;
    try {
        resolved = ResolvePlayerRedirect(kHashes[0]);
    } catch (const Exception &) {
        // One file, and only that one, is gone.
        const QStringList after = QDir(players).entryList(QDir::Files);
        FUZZ_CHECK(after.size() + 1 == before.size());
        for (const QString &name : after)
            FUZZ_CHECK(before.contains(name));
    }
    if (!resolved.isEmpty()) {
        FUZZ_CHECK(IsPlayerHash(resolved));
        FUZZ_CHECK(!QFileInfo::exists(GetRedirectFileName(resolved)));
        FUZZ_CHECK(QDir(players).entryList(QDir::Files) == before);
        // Reached through the files: every hop is a file that is there.
        std::set<QString> seen;
        QString at = kHashes[0];
        while (at != resolved) {
            FUZZ_CHECK(seen.insert(at).second && QFileInfo::exists(GetRedirectFileName(at)));
            at = ReadPlayerTextFile(GetRedirectFileName(at));
        }
    }

    const int version = ReadPlayerVersionFile(kHashes[0]);
    FUZZ_CHECK(hasVersion || version == -1);
    // A version from the input is written and read back.
    int wanted = 0;
    for (size_t i = 0; i < size && i < 4; ++i)
        wanted = int(unsigned(wanted) << 8 | data[i]);
    WritePlayerVersionFile(kHashes[1], wanted);
    FUZZ_CHECK(ReadPlayerVersionFile(kHashes[1]) == wanted);
    for (const QString &name : QDir(players).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        FUZZ_CHECK(QFileInfo(players + name).isFile());
    return 0;
}
