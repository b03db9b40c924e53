#include "player/vcPlayerDependenciesMacUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "foundation/suSystemUtilsUnit.h"
#include "net/vcNetCacheCleanerUnit.h"
#include "net/vcNetCacheFileUnit.h"
#include "platform/BundleInfo.h"
#include "platform/Folders.h"
#include "player/vcDownloadPlayersUtilsUnit.h"
#include "player/vcPlayerServerUnit.h"
#include "player/vcPlayerUtilsUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

namespace {
// The one build that is counted a version higher than its configuration says.
const QString kFixUpHash = QStringLiteral("49fa0c8536aa14b60efa4765c6da376d");

int fixUp(int version, const QString &hash)
{
    return version == 501 && hash == kFixUpHash ? 502 : version;
}
} // namespace

const QString TMacLauncherLogic::kBundleIdentifier = QStringLiteral("app.velcrest.lumvid");

std::unique_ptr<TMacLauncherLogic> TMacLauncherLogic::Create(const TConfigurator &config, bool isLocalFile)
{
    return CreateChecked(std::unique_ptr<TMacLauncherLogic>(new TMacLauncherLogic(config)), isLocalFile);
}

QString TMacLauncherLogic::GetPlayerAppName(const QString &hash)
{
    const QString h = hash.isEmpty() ? GetPlayerHash() : hash;
    CheckPlayerHash(h);
    return h + QStringLiteral(".app");
}

void TMacLauncherLogic::CheckConfig(bool isLocalFile)
{
    TBaseLauncherLogic::CheckConfig(isLocalFile);
    const QString hash = GetParam(QStringLiteral("MacPlayerHash"));
    if (hash.isEmpty())
        throw Exception(Translate(QStringLiteral("Данный файл работает только в Windows")));
    CheckPlayerHash(hash);
}

int TMacLauncherLogic::GetPlayerVersion()
{
    return fixUp(TBaseLauncherLogic::GetPlayerVersion(), GetPlayerHash());
}

int TMacLauncherLogic::GetInstalledPlayerVersion(const QString &hash)
{
    return fixUp(TBaseLauncherLogic::GetInstalledPlayerVersion(hash), hash);
}

void TMacLauncherLogic::LaunchPlayer(const QString &fileOrUrl, bool isLocalFile)
{
    const QString argument = isLocalFile ? fileOrUrl : CreateVcpUrlFile(fileOrUrl);
    StartPlayerProcess(GetPlayerAppPath(), argument);
}

void TMacLauncherLogic::AddRequestParams(QStringList &params)
{
    params.append(PlayerServer::kFieldOsType + QLatin1Char('=') + PlayerServer::kOsTypeMac);
    const NSOperatingSystemVersion v = GetOSVersion();
    const QString line = PlayerServer::kFieldOsVer + QLatin1Char('=') +
                         Format("%d.%d.%d", {v.majorVersion, v.minorVersion, v.patchVersion});
    // A name matches without regard to case, as a name=value list looks names up.
    for (QString &existing : params) {
        const qsizetype eq = existing.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? existing : existing.left(eq);
        if (name.compare(PlayerServer::kFieldOsVer, Qt::CaseInsensitive) == 0) {
            existing = line;
            return;
        }
    }
    params.append(line);
}

QString TMacLauncherLogic::GetTempFolder()
{
    const QString base = TBaseLauncherLogic::GetTempFolder();
    const QString own = base + kBundleIdentifier;
    // The system temporary folder itself may still be missing in a fresh account.
    QDir().mkpath(base);
    // Packages are checked and unpacked here: a folder someone else made, or a link to one, is never
    // used. This run takes a new folder of its own instead.
    if (platform::UsePrivateFolder(own))
        return own + QLatin1Char('/');
    static QString fresh;
    if (fresh.isEmpty() || !fresh.startsWith(own + QLatin1Char('-')) || !platform::IsPrivateFolder(fresh))
        fresh = platform::NewPrivateFolder(own + QLatin1Char('-'));
    if (fresh.isEmpty())
        throw EInOutError(
            Format("Cannot create folder %s. %s", {own + QLatin1Char('/'), SysErrorMessage(errno)}));
    return fresh + QLatin1Char('/');
}

int TMacLauncherLogic::RemoveDownloadLeftovers(const QString &folder)
{
    // A download writes "<destination><tick><random number>" and renames it when complete; a whole
    // package "<hash>.zip" waits there for its install, which deletes it. Both are held locked while
    // a run uses them; what nobody holds is left from a run that failed or was killed.
    static const QRegularExpression leftover(
        QStringLiteral("^[0-9A-Fa-f]{32}\\.((zip|redirect)[0-9]+|zip)$"));
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!leftover.match(name).hasMatch())
            continue;
        if (DeleteFileUnlessHeld(folder + QLatin1Char('/') + name))
            ++removed;
    }
    return removed;
}

void TMacLauncherLogic::RemoveOwnDownloadLeftovers()
{
    try {
        const QString own = platform::TempFolder() + QLatin1Char('/') + kBundleIdentifier;
        if (platform::IsPrivateFolder(own))
            RemoveDownloadLeftovers(own);
    } catch (...) {
        // No temporary folder: nothing was left in it.
    }
    // Temporary cache entries of readers that were killed: data files nobody holds. The persistent
    // folder has its own cleaner; a temporary folder of its own is swept here, and only while it is
    // still this user's private folder.
    try {
        const QString temporary = GetNetCachePath(false);
        if (temporary != GetNetCachePath(true) && platform::IsPrivateFolder(temporary.chopped(1))) {
            TvcNetCacheCleaner cleaner;
            cleaner.CachePath = temporary;
            cleaner.CacheLifeDays = 0;
            cleaner.DoClear(nullptr);
        }
    } catch (...) {
        // No settings to name the cache folders: nothing of the cache is touched.
    }
}

QString TMacLauncherLogic::GetPlayerHash()
{
    return GetParam(QStringLiteral("MacPlayerHash"));
}

QString TMacLauncherLogic::GetPlayerAppPath()
{
    return ForcePlayersFolder() + ResolvePlayerRedirect(GetPlayerHash()) + QStringLiteral(".app");
}

bool TMacLauncherLogic::IsPlayerInstalled(const QString &hash)
{
    return QFileInfo(GetPlayerBundlePath(hash)).isDir();
}

bool TMacLauncherLogic::PlayerLacksX86_64(const QString &appPath)
{
    const QString executable = platform::BundleExecutablePath(appPath);
    if (executable.isEmpty())
        return true;
    return !platform::ExecutableArchitectures(executable).contains(platform::kCpuTypeX86_64);
}
