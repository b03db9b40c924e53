// Player package unpacking on any bytes. Nothing lands outside the bundle folder: after each input
// the private home holds only the bundle, the folders above it and the players folder's unpack lock
// (no half-unpacked folder stays), and every symbolic link in the bundle stays inside it. A package that is refused leaves no bundle behind.

#include "fuzz/FuzzSupport.h"
#include "player/vcDownloadPlayersUtilsUnit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <ftw.h>
#include <unistd.h>

namespace {
const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef");

QString g_bundle;      // without a trailing slash
QString g_realBundle;  // the same with links resolved
QStringList g_allowed; // the folders above the bundle, up to the home, and the unpack lock
QString g_stray;       // the first path found where nothing may be

bool inside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

int visit(const char *cpath, const struct stat *st, int type, struct FTW *)
{
    const QString path = QFile::decodeName(cpath);
    if (g_allowed.contains(path))
        return 0;
    if (!inside(path, g_bundle)) {
        g_stray = path;
        return 1;
    }
    if (type != FTW_SL)
        return 0;
    // A link must stay inside, whether it resolves now or not.
    const QString target = QFileInfo(path).symLinkTarget();
    char resolved[PATH_MAX];
    const bool ok = ::realpath(cpath, resolved) ? inside(QFile::decodeName(resolved), g_realBundle)
                                                : inside(QDir::cleanPath(target), g_bundle);
    if (!ok) {
        g_stray = path + QStringLiteral(" -> ") + target;
        return 1;
    }
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    if (g_bundle.isEmpty()) {
        g_bundle = ForcePlayersFolder() + kHash + QStringLiteral(".app");
        g_realBundle = QFileInfo(fuzz::Home()).canonicalFilePath() + g_bundle.mid(fuzz::Home().size());
        for (QString p = QFileInfo(g_bundle).path(); inside(p, fuzz::Home()); p = QFileInfo(p).path())
            g_allowed << p;
        g_allowed << QFileInfo(g_bundle).path() + QStringLiteral("/.unpacking.lock");
    }
    TMemoryStream stream(fuzz::Bytes(data, size));
    bool refused = false;
    try {
        InstallPlayerFromZipStream(stream, kHash);
    } catch (const Exception &) {
        refused = true;
    }
    g_stray.clear();
    ::nftw(QFile::encodeName(fuzz::Home()).constData(), visit, 16, FTW_PHYS);
    if (!g_stray.isEmpty())
        std::fprintf(stderr, "fuzz: unpacked outside the bundle: %s\n", qPrintable(g_stray));
    FUZZ_CHECK(g_stray.isEmpty());
    if (refused)
        FUZZ_CHECK(!QFileInfo::exists(g_bundle));
    fuzz::RemoveTree(g_bundle);
    return 0;
}
