#pragma once
// The launcher logic: one object per opened file. It keeps its own copy of the file's configuration,
// refuses files it cannot play, decides which player build the file needs and whether it is installed,
// lists the package to fetch, installs packages that were downloaded or that the file carries inside
// (after a signature check), installs server-announced updates and can check the content's digest.
// Main thread only.
//
// Objects are made through the factory of the concrete class (TMacLauncherLogic::Create), which runs
// the class's own CheckConfig once the object is complete.

#include "foundation/Configurator.h"
#include "net/DownloadItem.h"
#include "player/CacheFreeSpace.h"

#include <QString>
#include <QStringList>

#include <memory>

class IkrDownloadCacheStream;

// A player package to fetch or to take from the container: `Name` is "<hash>.zip", also the name of
// the container entry that carries it.
class TDowloadPlayerItem : public TDownloadItem
{
public:
    TDowloadPlayerItem(const QString &url, const QString &destPath, const QString &name)
        : TDownloadItem(url, destPath), Name(name)
    {
    }
    QString Name;
};

class TBaseLauncherLogic
{
public:
    virtual ~TBaseLauncherLogic();
    TBaseLauncherLogic(const TBaseLauncherLogic &) = delete;
    TBaseLauncherLogic &operator=(const TBaseLauncherLogic &) = delete;

    // Slots; for a hash argument the empty string means the file's own player (GetPlayerHash).
    virtual QString GetPlayerAppName(const QString &hash) = 0;
    virtual void CheckConfig(bool isLocalFile);
    virtual int GetPlayerVersion();
    virtual void LaunchPlayer(const QString &fileOrUrl, bool isLocalFile) = 0;
    virtual int GetInstalledPlayerVersion(const QString &hash);
    virtual void AddRequestParams(QStringList &params) = 0;
    virtual QString GetTempFolder();
    virtual QString GetRedirectUrl();
    virtual QString GetPlayerHash() = 0;
    virtual QString GetPlayerAppPath() = 0;
    virtual TDownloadItemList &GetComponentsToDownload();
    virtual bool IsPlayerInstalled(const QString &hash) = 0;

    // The text of Params/<key>; '' when missing.
    QString GetParam(const QString &key) const;
    QString GetBookId() const { return GetParam(QStringLiteral("ID")); }
    TDownloadItemList &GetComponentsToDownloadFor(const QString &hash);
    // ForcePlayersFolder + GetPlayerAppName(hash).
    QString GetPlayerBundlePath(const QString &hash);

    void InstallDownloadedComponents();
    void ExtractComponentsFromVcp(const QString &vcpFileName);
    void InstallPlayerUpdate(const QString &newPlayerHash);
    bool CheckContentIntegrity(const QString &vcpFileName);
    // Before a remote file is read through the cache: the volume of its cache entry must take the
    // rest of it, after a cleaning of the cache if need be (CheckCacheFreeSpace); raises the
    // message otherwise. A stream without a download worker is not checked.
    void CheckFreeSpace(IkrDownloadCacheStream &stream, TDiskInfo &disk = DefaultDiskInfo());

    const TConfigurator &Config() const { return *FConfig; }
    // The packages listed by the last listing call; read by the download of the step machine.
    TDownloadItemList Items;

protected:
    // Keeps a copy of `config`; the caller keeps what it passed.
    explicit TBaseLauncherLogic(const TConfigurator &config);

    // For the factories: makes the object, then runs its CheckConfig; a refusal destroys it again.
    template <class T> static std::unique_ptr<T> CreateChecked(std::unique_ptr<T> logic, bool isLocalFile)
    {
        logic->CheckConfig(isLocalFile);
        return logic;
    }

private:
    TDownloadItemList &listComponents(const QString &hash);
    std::unique_ptr<TConfigurator> FConfig;
};
