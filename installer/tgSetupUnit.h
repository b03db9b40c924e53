#pragma once
// The installer's engine. It knows the layout of its own bundle (Contents/Resources/settings.ini,
// the programs to install in Contents/vcstorage/), checks the applications folder and asks about
// earlier installations before anything changes, removes them with their per-user data folders,
// copies every carried program into the applications folder in a worker thread with progress, and
// registers each copied bundle with the desktop.
//
// The engine knows nothing of the window: questions go out through the validation callback (main
// thread), progress and errors through two callbacks that the worker calls on its own thread.

#include "rtl/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <sys/types.h>

VELCREST_DECLARE_EXCEPTION(EInsufficientPrivilegesToWrite, Exception);

class TtgSetup
{
public:
    using TValidateFunc = std::function<bool(const QString &question)>;
    using TInstallStatusProc = std::function<void(double percent, bool finished)>;
    using TInstallErrorProc = std::function<void(const QString &text)>;
    using TOnFileCopied = std::function<void()>;
    enum class TFindTypes { ftDir, ftFile, ftFileAndDir };

    class TSettings
    {
    public:
        // The window's outer size: 500 by 400 unless the file gives at least the minimum.
        static constexpr int kDefaultWidth = 500;
        static constexpr int kDefaultHeight = 400;
        static constexpr int kMinWidth = 200;
        static constexpr int kMinHeight = 200;

        // Reads <resources>/settings.ini, section [General]; a missing file gives the defaults.
        explicit TSettings(const QString &resourcesPath);

        int Width() const { return m_width; }
        int Height() const { return m_height; }
        const QString &Background() const { return m_background; }
        const QString &Background2() const { return m_background2; }
        const QString &ProductDescription() const { return m_productDescription; }
        const QString &RemoveBeforeInstall() const { return m_removeBeforeInstall; }

    private:
        int m_width = kDefaultWidth;
        int m_height = kDefaultHeight;
        QString m_background;
        QString m_background2;
        QString m_productDescription;
        QString m_removeBeforeInstall;
    };

    // `bundlePath`: the installer's bundle folder. The target is platform::ApplicationsFolder().
    explicit TtgSetup(const QString &bundlePath);
    // Cancels a running job and waits for it.
    ~TtgSetup();
    TtgSetup(const TtgSetup &) = delete;
    TtgSetup &operator=(const TtgSetup &) = delete;

    bool Running() const { return m_running.load(); }
    const TSettings &Settings() const { return *m_settings; }
    const QString &InternalStorageFolder() const { return m_innerStorage; }
    const QString &ApplicationsFolder() const { return m_applications; }

    // Main thread. Checks the target and asks every question. Returns when installing may go ahead,
    // raises EInsufficientPrivilegesToWrite or EAbort (with the user's text) otherwise; EAbort also
    // refuses an applications folder that someone other than this user or root can change (it, or
    // a folder on its way: platform::FolderOthersCanChange), before anything is touched. Nothing is
    // removed here: the copy job replaces each earlier installation the user agreed to only once
    // the new program is whole beside it, and removes the RemoveBeforeInstall folder once every
    // program is in place, so a failed or cancelled job leaves the earlier programs.
    void Validate(const TValidateFunc &validateProc);
    // Starts the copy job in a worker thread and returns at once. A second call while a job runs
    // does nothing.
    void Install(TInstallStatusProc installStatus, TInstallErrorProc installError);
    // Main thread: asks the worker to stop after the current file, waits for it (still running the
    // worker's hand-overs to the main thread) and frees it.
    void CancelInstall();

    // Deletes a folder tree. Symbolic links are removed, never followed; "/", the home folder and the
    // applications folder itself are refused, and so is a folder in one that others can change.
    void DeleteDirectory(const QString &path);
    // Names of the entries directly in `path`, sorted; a symbolic link counts as a file.
    QStringList FindFiles(const QString &path, int attr, TFindTypes findType) const;
    // Deletes an installed program and its folders in Application Support.
    void RemoveApplication(const QString &path);
    // Removes from the applications folder what an installation that was killed left there: staging
    // folders and copies in progress of this user's that no running installer holds. Returns how
    // many went. The copy job calls it first.
    int RemoveStagingLeftovers();
    void CopyFile(const QString &source, const QString &dest, const TOnFileCopied &onFileCopied);
    void CopyDirectory(const QString &source, const QString &dest, const TOnFileCopied &onFileCopied);
    int CountFiles(const QString &path) const;
    void RegisterApplication(const QString &path);

    // The name of a file being copied, beside its place, starts with this until it is whole.
    static constexpr const char *kCopyTempPrefix = ".velcrest-copy-";
    // A program is copied into a private folder of this name (and a random end) in the applications
    // folder, locked while the job runs, and renamed into its place once whole.
    static constexpr const char *kStagingPrefix = ".velcrest-stage-";

    // One plain folder name (no "/", not "." or ".."): the only form RemoveBeforeInstall accepts.
    static bool IsPlainFolderName(const QString &name);

private:
    void ThreadWork();
    // Renames the whole program `staged` to `target`. An existing `target` is exchanged for it only
    // when `replace` (the user agreed) and it is still a folder, and then deleted; anything else at
    // that name stays, and the EInOutError names the program and that entry.
    void placeProgram(const QString &staged, const QString &target, bool replace);
    // The program's folders in Application Support.
    void removeDataFolders(const QString &path);
    // Copies the content of the regular file `src` to `dst` with `mode`, by pieces of a few MiB
    // (in the kernel where the file system lets it), under a temporary name beside `dst` that
    // becomes `dst` once whole. An asked-for cancel ends it between pieces with EAbort; neither that
    // nor a failure leaves a file behind.
    void copyContent(const QByteArray &src, const QByteArray &dst, mode_t mode);

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_threadEnded{true};
    QString m_bundlePath;
    std::unique_ptr<std::thread> m_thread;
    std::unique_ptr<TSettings> m_settings;
    int m_filesCopied = 0;
    QString m_innerStorage;
    QString m_resourcesPath;
    QString m_applications;
    TInstallErrorProc m_installError;
    TInstallStatusProc m_installStatus;
    // Earlier installations the user agreed to replace (Validate).
    QStringList m_replace;
};

// The access test of `path` with `mode` (R_OK, W_OK, X_OK) for the effective user and group.
bool CanWrite(const QString &path, int mode);
// `s` without the extension of its last path component ("a/b.app" gives "a/b").
QString NameWithoutExtension(const QString &s);
