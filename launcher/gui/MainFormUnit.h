#pragma once
// Lumvid's window. It shows what Lumvid does for the current request (a local .vcp file or a link),
// takes requests from the desktop (a file or a link given to the program, or handed over by a later
// start) and from its File menu, and drives the step machine from a 50 ms timer on the main thread:
// the configuration is read (locally, or by the loader thread through the cache), the player build
// the file needs is unpacked from the file or downloaded from the player server, the server may be
// asked for a newer build, and the player is started, after which the program ends. A failed run
// shows its message and returns to the idle page; a request from the desktop then closes the window.
// Closing the window, or a request to end from outside, ends the run: it starts no player. Only a
// request that a later start was told would run before that still runs, and the window closes after it.
// A request that arrives during a run, a file or a link, becomes the run's request: the run's loader
// and downloads are stopped and the run begins again from its first step. The earlier request is
// dropped with a line on standard error saying so, as is a request that comes after the player has
// started.
//
// The window owns every object of the current run (launcher logic, loader, downloader and the
// failed-download window) and frees them when the run fails.

#include "launcher/gui/tgVcpDownloadErrorFormUnit.h"

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>

class QTimer;
class TCleanerAgentCall;
class TConfiguratorLoaderThread;
class TMacLauncherLogic;
class TvcMultiDownloadThread;
struct TvcNetProxySettings;

namespace gui {
class Dialogs;
}
namespace Ui {
class TfrmMain;
}

class TfrmMain : public QMainWindow
{
    Q_OBJECT
public:
    enum TFrame { fStartup, fLabel, fProgress };
    enum TSteps {
        sRequestVcp,
        sReadConfig,
        sDownloadComponents,
        sExtractComponentsFromVCP,
        sCheckDownloadComponents,
        sLaunchPlayer,
        sPrepareUninstall, // never reached
        sCheckUpdate,
        sCheckDownloadUpdate,
    };
    enum TCheckUpdateType { checkUpdateNone, checkUpdateAfterLocalPlayerInstall, checkUpdateForced };

    static constexpr int kStepInterval = 50;
    static constexpr int64_t kDamagedDataLimit = 1048576;
    static constexpr int64_t kDamagedDataWaitMs = 10001;
    static constexpr int kMaxComponentDownloads = 3;

    // What the window reaches outside itself; tests replace the parts that would block or end the
    // process. Empty members take the program's own.
    struct Services
    {
        // Message boxes and the open-file dialog.
        gui::Dialogs *dialogs = nullptr;
        // The open-link dialog: the link entered, or nothing when it was cancelled.
        std::function<std::optional<QString>(QWidget *owner)> askLink;
        // The browser control of failed-download windows.
        TtgVcpDownloadErrorForm::BrowserFactory browserFactory;
        // A millisecond tick.
        std::function<int64_t()> clock;
        // Ends the program once the player has started.
        std::function<void()> terminate;
        // Asked before the player starts and when the window closes, and answered at once: from then
        // on later starts are refused (they run their requests themselves). False when a request was
        // taken before, which then runs instead (it comes at one of the next turns of the event loop).
        // Requests are taken again after a player that failed to start.
        std::function<bool()> stopTakingRequests;
        std::function<void()> resumeTakingRequests;
        // True once the program has been asked to end from outside, from that moment on, before the
        // window's close for it comes.
        std::function<bool()> endRequested;
        // The program bundle's path (a program run from a mounted disk image refuses to work).
        std::optional<QString> bundlePath;
        // The network and cache settings dialogs.
        std::function<void(QWidget *owner)> showNetworkSettings;
        std::function<void(QWidget *owner)> showCacheSettings;
        // The AppKit version the forced-update rules compare with.
        std::function<double()> appKitVersion;
    };

    explicit TfrmMain(Services services, QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Requests: a file or a link from the desktop (either way an event request), and the File menu.
    void OpenFileEvent(const QString &path);
    void OpenUrlEvent(const QString &url);
    void MenuItem2Click();
    void MenuItem3Click();

    // The timer's tick: runs steps while they ask for it; a failure ends the run.
    void tmrStepsTimer();

    // What tests look at.
    TSteps Step() const { return m_step; }
    TFrame Frame() const;
    const QString &FileName() const { return m_fileName; }
    bool IsLocalFile() const { return m_isLocalFile; }
    bool OpenedByEvent() const { return m_openedByEvent; }
    int32_t Attempts() const { return m_attempts; }
    TCheckUpdateType CheckUpdate() const { return m_checkUpdate; }
    const QString &NewPlayerHash() const { return m_newPlayerHash; }
    bool TimerActive() const;
    bool MenusVisible() const;
    QString InfoCaption() const;
    QString InfoText() const;
    QString ProgressText() const;
    int Progress() const;
    TtgVcpDownloadErrorForm *ErrorForm() const { return m_errorForm; }
    bool HasRunObjects() const;
    QAction *AltVideoModeItem() const;
    QAction *CheckEncryptedContentItem() const;
    QAction *ExitItem() const;

    // The longest an optional update check waits for the server's answer: what the download worker's
    // retries take at most (15 attempts, each its read time-out and the pause after it; about 165 s).
    static int64_t OptionalUpdateCheckBudgetMs();

    // The display index stored when the window closes: -1 while it is on the display it opened on.
    static int32_t DisplayIndexToStore(int32_t createdOn, int32_t current);
    // A bundle path under a mounted disk image ("/volumes/" in any letter case).
    static bool IsRunFromDiskImage(const QString &bundlePath);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Called on a thread the steps wait for (the loader, a download) when it has ended: the waiting
    // step runs at once instead of on the timer's next tick.
    std::function<void()> StepsWaker();
    void WakeSteps();
    void FormCreate();
    void SetFrame(TFrame frame);
    void TakeRequest(bool openedByEvent, const QString &fileName, bool isLocalFile);
    // Stops the run's loader and downloads (their files go as on a failure) and frees its objects,
    // so that the run begins again with the request taken last.
    void RestartRun();
    void FreeRunObjects();
    void RunFailed(std::exception_ptr error);
    bool EndRequested() const;
    void AppException(std::exception_ptr error);
    void ErrorFormClose();
    int32_t CurrentDisplayIndex() const;

    bool DoStep();
    void StartComponentsDownload();
    bool ReadConfigStep();
    bool DamagedFileWait();
    void ShowErrorForm();
    // Frees the failed-download window (the next request's, or one the user closed).
    void FreeErrorForm();
    // The download ended well: false while it runs (with its progress shown when asked); raises its
    // error when it failed.
    bool DownloadSucceeded(bool showProgress);
    bool CheckDownloadComponents();
    bool LaunchPlayerStep();
    // The run ends without its player, for the end the program was asked for: the window closes.
    bool GiveWayToTheEnd();
    bool ReadUpdateRedirect(QString &hash);
    bool CheckPlayerUpdate();
    bool CheckUpdateDownload();

    std::unique_ptr<Ui::TfrmMain> m_ui;
    Services m_services;
    QTimer *m_tmrSteps = nullptr;
    bool m_inTick = false;
    bool m_ended = false;
    // The player has started and the program ends: later requests are no longer opened.
    bool m_playerStarted = false;
    // A request is being worked on: from its intake to the player's start or the run's failure.
    bool m_runActive = false;
    // A request arrived while a run was going: the run begins again with it at the next step.
    bool m_restartRun = false;
    // A close, or a request to end, found a request taken before it still to run: the run under way
    // starts no player, and the window closes once that request has run.
    bool m_endRequested = false;
    // The window was closed (the program ends): a run going on inside an event loop of its own starts
    // no player. Shown again, it works as a new window.
    bool m_closed = false;
    // The run's request came after the end was asked for: one that a later start was told would run
    // before that. It runs to its end, player included.
    bool m_runOwed = false;
    // Counts the requests taken, so that a failure can tell whether one came while it was shown.
    uint64_t m_requestsTaken = 0;

    TSteps m_step = sRequestVcp;
    QString m_fileName;
    QString m_newPlayerHash;
    bool m_isLocalFile = false;
    int32_t m_displayIndex = 0;
    bool m_openedByEvent = false;
    int32_t m_attempts = 0;
    std::unique_ptr<TMacLauncherLogic> m_logic;
    TCheckUpdateType m_checkUpdate = checkUpdateNone;
    int64_t m_waitStart = 0;
    // When the running update check began (the step machine's clock).
    int64_t m_updateCheckStart = 0;
    std::unique_ptr<TvcMultiDownloadThread> m_downloader;
    std::unique_ptr<TConfiguratorLoaderThread> m_loader;
    // The cleaner agent, brought in line from a link's intake on, while the first tick is still to
    // come; the run's loader takes its outcome.
    std::shared_ptr<TCleanerAgentCall> m_agentCall;
    // The HTTP layer's one-time set-up (libcurl is opened on first use), begun at the first link's
    // intake so that the loader's first transfer does not wait for it.
    std::future<void> m_httpSetUp;
    QPointer<TtgVcpDownloadErrorForm> m_errorForm;
};
