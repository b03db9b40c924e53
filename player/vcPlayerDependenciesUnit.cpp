#include "player/vcPlayerDependenciesUnit.h"

#include "foundation/MD5.h"
#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "foundation/suRSASignUnit.h"
#include "foundation/suStreamsUnit.h"
#include "net/vcDownloadThreadUnit.h"
#include "net/vcNetCacheFileUnit.h"
#include "net/vcNetStreamManager.h"
#include "platform/Folders.h"
#include "player/vcDownloadPlayersUtilsUnit.h"
#include "player/vcPlayerServerUnit.h"
#include "player/vcPlayerUtilsUnit.h"
#include "player/vcvcpResourceStorageUnit.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/IntText.h"
#include "rtl/UniqueFd.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

const QString kParams = QStringLiteral("Params");
constexpr int32_t kCopyBlock = 1 << 20;
constexpr int32_t kSignatureSize = 128;

TDowloadPlayerItem &playerItem(const std::unique_ptr<TDownloadItem> &item)
{
    return static_cast<TDowloadPlayerItem &>(*item);
}

std::shared_ptr<IStream> openContainerFile(const QString &fileName)
{
    return std::make_shared<TsuIFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
}

// A new file for a package beside `name`: `name` + a millisecond tick + a random number (the form of
// a download's temporary file), created exclusively and unnamed again at once, so that only the
// returned descriptor reaches it.
UniqueFd createOwnPackageFile(const QString &name)
{
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray native = QFile::encodeName(DownloadTempName(name));
        UniqueFd file(::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.valid()) {
            ::unlink(native.constData());
            return file;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    throw EFCreateError(Format(RtlText::CreateFileError, {name, SysErrorMessage(error)}));
}

} // namespace

TBaseLauncherLogic::TBaseLauncherLogic(const TConfigurator &config)
    : FConfig(std::make_unique<TConfigurator>())
{
    FConfig->Assign(config);
}

TBaseLauncherLogic::~TBaseLauncherLogic() = default;

QString TBaseLauncherLogic::GetParam(const QString &key) const
{
    return FConfig->GetVariable(kParams, key, QString());
}

void TBaseLauncherLogic::CheckConfig(bool isLocalFile)
{
    if (isLocalFile && GetPlayerVersion() <= 472)
        throw Exception(Translate(QStringLiteral(
            "Устаревший формат файла, для его просмотра используйте запускной файл поставляемый c ним")));
    if (GetParam(QStringLiteral("WinPlayerHash")).isEmpty())
        throw Exception(Translate(QStringLiteral(
            "Данный файл не поддерживает открытие онлайн. Пожалуйста обновите защиту этому файлу")));
}

int TBaseLauncherLogic::GetPlayerVersion()
{
    return StrToInt(FConfig->GetVariable(kParams, QStringLiteral("3"), QStringLiteral("0")));
}

int TBaseLauncherLogic::GetInstalledPlayerVersion(const QString &hash)
{
    return ReadPlayerVersionFile(hash);
}

QString TBaseLauncherLogic::GetTempFolder()
{
    // Without a temporary-folder variable, a folder of this user's own instead of the shared /tmp.
    return platform::TempFolder() + QLatin1Char('/');
}

QString TBaseLauncherLogic::GetRedirectUrl()
{
    return Format("%s%s.redirect", {PlayerServer::DownloadBase(), ResolvePlayerRedirect(GetPlayerHash())});
}

QString TBaseLauncherLogic::GetPlayerBundlePath(const QString &hash)
{
    return ForcePlayersFolder() + GetPlayerAppName(hash);
}

TDownloadItemList &TBaseLauncherLogic::GetComponentsToDownload()
{
    return listComponents(QString());
}

TDownloadItemList &TBaseLauncherLogic::GetComponentsToDownloadFor(const QString &hash)
{
    return listComponents(hash);
}

TDownloadItemList &TBaseLauncherLogic::listComponents(const QString &hash)
{
    Items.clear();
    if (IsPlayerInstalled(hash))
        return Items;
    QString zip = GetPlayerAppName(hash);
    const qsizetype dot = zip.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        zip.truncate(dot);
    zip += QStringLiteral(".zip");
    const QString dest = GetTempFolder() + zip;
    // A package left by a run that ended goes; one that another run holds for its install stays.
    DeleteFileUnlessHeld(dest);
    const QString addressHash = hash.isEmpty() ? GetPlayerHash() : hash;
    Items.push_back(std::make_unique<TDowloadPlayerItem>(GetPlayerZipUrl(addressHash), dest, zip));
    return Items;
}

void TBaseLauncherLogic::InstallDownloadedComponents()
{
    if (Items.empty())
        return;
    // Installed or not, a package has no further use: a failed install leaves no package behind.
    try {
        for (const auto &item : Items) {
            InstallPlayerFromZipFile(item->DestPath, GetPlayerHash());
            QFile::remove(item->DestPath);
        }
    } catch (...) {
        for (const auto &item : Items)
            QFile::remove(item->DestPath);
        throw;
    }
    if (!GetComponentsToDownload().empty())
        throw Exception(Translate(QStringLiteral("Не все компоненты были загружены. Запуск невозможен.")));
}

void TBaseLauncherLogic::ExtractComponentsFromVcp(const QString &vcpFileName)
{
    TvcVcpReader reader(openContainerFile(vcpFileName));
    for (const auto &entry : Items) {
        const TDowloadPlayerItem &item = playerItem(entry);
        std::unique_ptr<TStream> package = reader.GetStream(item.Name);
        if (!package)
            throw Exception(Translate(QStringLiteral("Данный файл не предназначен для открытия из плеера")));

        // The package goes to a new file of this run's own, beside the name a download would give it
        // (which another run may hold for its own install). The file stays open and loses its name at
        // once: the bytes that were checked are the bytes that are unpacked, and whatever ends this
        // run leaves nothing behind.
        UniqueFd file = createOwnPackageFile(item.DestPath);
        THandleStream out(file.get());
        // One pass: the copy and the package's digest, in blocks of 1 MiB.
        TsuCalcMD5ProxyStream digesting(std::move(package), TsuCalcMD5Mode::cmmRead);
        out.CopyFrom(digesting, 0, kCopyBlock);
        const MD5Digest digest = digesting.GetDigest();

        bool valid = false;
        if (std::unique_ptr<TStream> sign = reader.GetStream(item.Name + QStringLiteral(".sign"))) {
            QByteArray signature(kSignatureSize, '\0');
            if (sign->Read(signature.data(), kSignatureSize) == kSignatureSize)
                valid = VerifyDigestSignature(
                    QByteArray(reinterpret_cast<const char *>(digest.data()), qsizetype(digest.size())),
                    signature);
        }
        if (!valid)
            throw Exception(Format("Sign file corrupted %s", {item.Name}));

        out.SetPosition(0);
        InstallPlayerFromZipStream(out, GetPlayerHash());
        WritePlayerVersionFile(GetPlayerHash(), GetPlayerVersion());
    }
}

void TBaseLauncherLogic::InstallPlayerUpdate(const QString &newPlayerHash)
{
    CheckPlayerHash(newPlayerHash);
    if (Items.empty())
        throw EListError(Format(RtlText::ListIndexError, {0}));
    const QString package = Items.front()->DestPath;
    try {
        InstallPlayerFromZipFile(package, newPlayerHash);
    } catch (...) {
        QFile::remove(package);
        throw;
    }
    WritePlayerTextFile(GetRedirectFileName(ResolvePlayerRedirect(GetPlayerHash())), newPlayerHash);
    QFile::remove(package);
    if (!GetComponentsToDownloadFor(newPlayerHash).empty())
        throw Exception(Translate(QStringLiteral("Не все компоненты были загружены. Запуск невозможен.")));
}

bool TBaseLauncherLogic::CheckContentIntegrity(const QString &vcpFileName)
{
    const MD5Digest expected = MD5HexToDigest(
        FConfig->GetVariable(kParams, QStringLiteral("EncryptedContentHash"), QString(32, QLatin1Char('0'))));
    if (MD5DigestEqual(expected, MD5Digest{}))
        return true;
    TvcVcpReader reader(openContainerFile(vcpFileName));
    std::unique_ptr<TStream> video = reader.GetStream(QStringLiteral("video"));
    if (!video)
        return true;
    const MD5Digest actual = CalcStreamMD5(std::move(video));
    return MD5DigestEqual(actual, expected);
}

void TBaseLauncherLogic::CheckFreeSpace(IkrDownloadCacheStream &stream, TDiskInfo &disk)
{
    auto *remote = dynamic_cast<TvcNetBaseStreamAdapter *>(&stream);
    TvcNetBaseCommonStream *worker = remote ? remote->NetStream().GetCommonStream() : nullptr;
    if (!worker)
        return;
    // A copy of the entry's list, taken under the entry's lock.
    const QStringList used = worker->CacheFile().UsedCacheFiles();
    CheckCacheFreeSpace(worker->GetSize(), used, GetNetCachePath(true), disk);
}
