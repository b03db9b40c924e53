#pragma once
// The launcher logic the system creates: the player build named by MacPlayerHash, bundles named
// after the player hash, the request fields of this system, a private temporary folder for packages,
// and the start of the player.

#include "player/vcPlayerDependenciesUnit.h"

class TMacLauncherLogic : public TBaseLauncherLogic
{
public:
    // Copies `config` and checks it (CheckConfig of this class); a refused file raises and leaves no
    // object.
    static std::unique_ptr<TMacLauncherLogic> Create(const TConfigurator &config, bool isLocalFile);

    QString GetPlayerAppName(const QString &hash) override;
    // The base checks, then MacPlayerHash must be present ("Данный файл работает только в Windows")
    // and be a player hash ("Invalid player hash %s").
    void CheckConfig(bool isLocalFile) override;
    int GetPlayerVersion() override;
    void LaunchPlayer(const QString &fileOrUrl, bool isLocalFile) override;
    int GetInstalledPlayerVersion(const QString &hash) override;
    void AddRequestParams(QStringList &params) override;
    // <system temporary folder><bundle identifier>/, created private to this user: an existing folder
    // must be a real folder (no link) owned by this user, and is closed to others.
    QString GetTempFolder() override;
    QString GetPlayerHash() override;
    QString GetPlayerAppPath() override;
    bool IsPlayerInstalled(const QString &hash) override;

    // Removes from `folder` the player downloads and packages that no running instance holds any
    // more (a failed or killed run leaves them): regular files of this user named "<player hash>.zip"
    // or "<player hash>.redirect" followed by the digits of a download's temporary name, and whole
    // packages "<player hash>.zip", which nobody has locked (a download, the list that fetched it and
    // an install all hold theirs; a carried build is copied out to a file that loses its name at
    // once). Other names stay. Returns how many went.
    static int RemoveDownloadLeftovers(const QString &folder);
    // The same in the temporary folder of GetTempFolder when it exists and is this user's private
    // one, and the cache files nobody holds in the network cache's temporary folder when that is a
    // private folder apart from the persistent one; nothing is made, and a failure is no error.
    // Called as a run begins.
    static void RemoveOwnDownloadLeftovers();

    // True unless the executable of the bundle at `appPath` holds an x86-64 slice.
    static bool PlayerLacksX86_64(const QString &appPath);

    // The identifier of the launcher's bundle, naming its temporary folder.
    static const QString kBundleIdentifier;

protected:
    explicit TMacLauncherLogic(const TConfigurator &config) : TBaseLauncherLogic(config) {}
};
