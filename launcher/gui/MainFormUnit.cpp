#include "launcher/gui/MainFormUnit.h"

#include "gui/Language.h"
#include "ui_MainFormUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "foundation/suFixShowExceptionUnit.h"
#include "foundation/suStreamsUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "gui/Application.h"
#include "gui/Dialogs.h"
#include "gui/suFMXUtilsUnit.h"
#include "launcher/PlayerUpdateCheck.h"
#include "launcher/gui/tgNetCacheSettingsFormUnit.h"
#include "launcher/gui/vcOpenLinkFormUnit.h"
#include "launcher/gui/vcWebSettingsFromUnit.h"
#include "launcher/tgUtilsUnit.h"
#include "net/HttpClient.h"
#include "net/krDownloadedChunksUnit.h"
#include "net/vcDownloadThreadUnit.h"
#include "net/vcNetBaseCommonStream.h"
#include "net/vcNetIndyCommonStreamUnit.h"
#include "net/vcNetProxyUnit.h"
#include "net/vcUrlGateManagerUnit.h"
#include "platform/AppKit.h"
#include "platform/Bundle.h"
#include "player/vcDownloadPlayersUtilsUnit.h"
#include "player/vcPlayerDependenciesMacUnit.h"
#include "player/vcVcpConfiguratorLoader.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"
#include "rtl/Exceptions.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

const QString kDisplayIndexKey = QStringLiteral("DisplayIndex");
const QString kUseOpenGLPlayerKey = QStringLiteral("Video.UseOpenGLPlayer");
const QString kCheckEncryptedContentKey = QStringLiteral("CheckEncryptedContent");

int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString MessageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return ExceptionMessage(e);
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

// The answer's build as its installed folder spells it: hashes name the same build whatever the
// letter case (as on the Mac's file system); an answer naming no installed build keeps its own case.
QString InstalledSpelling(const QString &hash)
{
    const QStringList bundles = QDir(GetPlayersFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &bundle : bundles)
        if (bundle.endsWith(QLatin1String(".app")) &&
            bundle.chopped(4).compare(hash, Qt::CaseInsensitive) == 0)
            return bundle.chopped(4);
    return hash;
}

// A request as a line of the program's report names it: a file by its path, a link without its query,
// which may carry a key of the file's host; either cut short, so that a line stays a line however long
// the request (a handed-over one may be 64 KiB).
QString DescribeRequest(const QString &request, bool isLocalFile)
{
    constexpr qsizetype kLongest = 300;
    QString text = isLocalFile ? request : request.section(QLatin1Char('?'), 0, 0);
    if (text.size() > kLongest)
        text = text.left(kLongest) + QStringLiteral("...");
    return (isLocalFile ? QStringLiteral("the file ") : QStringLiteral("the link ")) + text;
}

void Report(const QString &line)
{
    std::fprintf(stderr, "Lumvid: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool IsSilentAbort(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EAbort &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

TfrmMain::TfrmMain(Services services, QWidget *parent)
    // Close button only: no minimise or maximise. The flags are given here: set once the form's children
    // exist, they cost the first window more than 10 ms.
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      m_ui(std::make_unique<Ui::TfrmMain>()), m_services(std::move(services))
{
    if (!m_services.dialogs)
        throw EArgumentException(QStringLiteral("TfrmMain needs its dialogs"));
    if (!m_services.askLink)
        m_services.askLink = [](QWidget *owner) -> std::optional<QString> {
            TOpemLinkForm form(owner);
            if (form.exec() != QDialog::Accepted)
                return std::nullopt;
            return form.Link();
        };
    if (!m_services.clock)
        m_services.clock = SteadyMs;
    if (!m_services.terminate)
        m_services.terminate = [this] { gui::Application::Terminate(this); };
    if (!m_services.stopTakingRequests)
        m_services.stopTakingRequests = [] { return true; };
    if (!m_services.resumeTakingRequests)
        m_services.resumeTakingRequests = [] {};
    if (!m_services.endRequested)
        m_services.endRequested = [] { return false; };
    if (!m_services.appKitVersion)
        m_services.appKitVersion = platform::AppKitVersion;
    if (!m_services.showNetworkSettings)
        m_services.showNetworkSettings = [](QWidget *owner) { TfrmSettings::ShowSettings(owner); };
    if (!m_services.showCacheSettings)
        m_services.showCacheSettings = [dialogs = m_services.dialogs](QWidget *owner) {
            TNetCacheSettingsForm::ShowSettings(*dialogs, owner);
        };

    m_ui->setupUi(this);
    gui::FormLoaded(this); // the texts of the form in the user's language
    const QSize client(446, 178);
    m_ui->centralWidget->setFixedSize(client);

    m_tmrSteps = new QTimer(this);
    m_tmrSteps->setInterval(kStepInterval);
    // A coarse timer may come up to 5% late, at every tick of a run.
    m_tmrSteps->setTimerType(Qt::PreciseTimer);
    connect(m_tmrSteps, &QTimer::timeout, this, &TfrmMain::tmrStepsTimer);

    connect(m_ui->MenuItem2, &QAction::triggered, this, &TfrmMain::MenuItem2Click);
    connect(m_ui->MenuItem3, &QAction::triggered, this, &TfrmMain::MenuItem3Click);
    connect(m_ui->MenuItem6, &QAction::triggered, this, &QWidget::close);
    connect(m_ui->MenuItem5, &QAction::triggered, this, [this] { m_services.showNetworkSettings(this); });
    connect(m_ui->miNetCacheSettings, &QAction::triggered, this,
            [this] { m_services.showCacheSettings(this); });
    // The item is ticked when the alternative mode is on, which is the stored flag turned over.
    connect(m_ui->miAltVideoModeMac, &QAction::triggered, this,
            [](bool checked) { UserSettings->SetBool(kUseOpenGLPlayerKey, !checked); });
    connect(m_ui->miCheckEncryptedContentValid, &QAction::triggered, this,
            [](bool checked) { UserSettings->SetBool(kCheckEncryptedContentKey, checked); });

    FormCreate();
}

TfrmMain::~TfrmMain()
{
    gui::Application::SetExceptionHandler({});
    // Stop the run's threads before the window's parts go. The downloads go first, so that none of
    // them is still waiting for its server when the loader's stream closes.
    m_downloader.reset();
    m_loader.reset();
    m_logic.reset();
}

void TfrmMain::FormCreate()
{
    gui::Application::SetTitle(windowTitle());
    m_displayIndex = CurrentDisplayIndex();
    CenterFormOnDisplay(this, UserSettings->GetInt(kDisplayIndexKey, -1));
    gui::Application::SetExceptionHandler([this](std::exception_ptr e) { AppException(e); });

    const QString bundle = m_services.bundlePath ? *m_services.bundlePath : platform::MainBundlePath();
    if (IsRunFromDiskImage(bundle)) {
        m_services.dialogs->Message(
            this, gui::MessageKind::Information,
            Translate(QStringLiteral("Данная программа не предназначена для запуска из DMG "
                                     "образов. Перетащите ее в папку \"Программы\".")),
            gui::Ok);
        // Queued: the event loop may not run yet, and the steps below still run.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }

    m_ui->miAltVideoModeMac->setChecked(!UserSettings->GetBool(kUseOpenGLPlayerKey, true));
    m_ui->miCheckEncryptedContentValid->setChecked(UserSettings->GetBool(kCheckEncryptedContentKey, false));
    m_ui->lblInfoCaption->setText(Translate(QStringLiteral("Получение параметров")));
    m_ui->lblInfo->setText(Translate(QStringLiteral("Получаем параметры файла. Пожалуйста, подождите...")));
    m_step = sRequestVcp;
    SetFrame(fStartup);
}

bool TfrmMain::IsRunFromDiskImage(const QString &bundlePath)
{
    return bundlePath.toLower().startsWith(QLatin1String("/volumes/"));
}

int32_t TfrmMain::DisplayIndexToStore(int32_t createdOn, int32_t current)
{
    return current == createdOn ? -1 : current;
}

int32_t TfrmMain::CurrentDisplayIndex() const
{
    QScreen *own = screen();
    return int32_t(QGuiApplication::screens().indexOf(own));
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // A close is an end: from now on the run under way starts no player. A request a later start was
    // told would run is not dropped: the window stays for it (running, or still to come) and closes
    // once it has run.
    if ((m_runActive && m_runOwed) || !m_services.stopTakingRequests()) {
        m_endRequested = true;
        event->ignore();
        return;
    }
    m_closed = true;
    UserSettings->SetInt(kDisplayIndexKey, DisplayIndexToStore(m_displayIndex, CurrentDisplayIndex()));
    gui::Application::SetExceptionHandler({});
    QMainWindow::closeEvent(event);
}

void TfrmMain::showEvent(QShowEvent *event)
{
    m_closed = false;
    QMainWindow::showEvent(event);
}

void TfrmMain::SetFrame(TFrame frame)
{
    QWidget *pages[] = {m_ui->tiStartup, m_ui->tiInfo, m_ui->tiProgress};
    m_ui->tbFrames->setCurrentWidget(pages[frame]);
    m_ui->MenuItem1->menuAction()->setVisible(frame == fStartup);
    m_ui->MenuItem4->menuAction()->setVisible(frame == fStartup);
}

TfrmMain::TFrame TfrmMain::Frame() const
{
    QWidget *page = m_ui->tbFrames->currentWidget();
    return page == m_ui->tiStartup ? fStartup : page == m_ui->tiInfo ? fLabel : fProgress;
}

void TfrmMain::TakeRequest(bool openedByEvent, const QString &fileName, bool isLocalFile)
{
    if (m_playerStarted) {
        Report(QStringLiteral("the player has started and Lumvid is ending: %1 was not opened; open it again")
                   .arg(DescribeRequest(fileName, isLocalFile)));
        return;
    }
    if (m_runActive) {
        Report(QStringLiteral("%1 gave way to the later request %2")
                   .arg(DescribeRequest(m_fileName, m_isLocalFile), DescribeRequest(fileName, isLocalFile)));
        m_restartRun = true;
    }
    m_runActive = true;
    // After the end only a request taken before it reaches the window (later ones are refused).
    m_runOwed = EndRequested();
    ++m_requestsTaken;
    m_openedByEvent = openedByEvent;
    SetFrame(fLabel);
    m_fileName = fileName;
    m_isLocalFile = isLocalFile;
    if (!isLocalFile && !m_agentCall)
        m_agentCall = std::make_shared<TCleanerAgentCall>();
    if (!isLocalFile && !m_httpSetUp.valid())
        m_httpSetUp = std::async(std::launch::async, &net::THttpClient::GlobalInit);
    m_tmrSteps->start();
}

void TfrmMain::OpenFileEvent(const QString &path)
{
    TakeRequest(true, path, true);
}

void TfrmMain::OpenUrlEvent(const QString &url)
{
    TakeRequest(true, url, false);
}

void TfrmMain::MenuItem2Click()
{
    const std::optional<QString> path =
        m_services.dialogs->OpenFile(this, QString(), QStringLiteral("Velcrest Files|*.vcp"));
    if (path)
        TakeRequest(false, *path, true);
}

void TfrmMain::MenuItem3Click()
{
    const std::optional<QString> link = m_services.askLink(this);
    if (link && !link->isEmpty())
        TakeRequest(false, *link, false);
}

void TfrmMain::tmrStepsTimer()
{
    // A tick that lets events through (the failure box, the integrity check) is never entered again
    // from inside; the timer keeps running and the next tick comes after it.
    if (m_inTick)
        return;
    m_inTick = true;
    m_tmrSteps->stop();
    bool restart = true;
    try {
        for (;;) {
            if (m_restartRun)
                RestartRun();
            if (!DoStep())
                break;
        }
    } catch (...) {
        restart = false;
        RunFailed(std::current_exception());
    }
    m_inTick = false;
    if (m_ended) {
        m_ended = false;
        restart = false;
    }
    if (restart)
        m_tmrSteps->start();
}

std::function<void()> TfrmMain::StepsWaker()
{
    // The threads are joined before the window goes, so `this` outlives every call.
    return [this] { QMetaObject::invokeMethod(this, &TfrmMain::WakeSteps, Qt::QueuedConnection); };
}

void TfrmMain::WakeSteps()
{
    // Only between the ticks of a run, as the timer itself would: a tick under way (one that lets
    // events through) or a run that has ended takes no extra tick.
    if (m_tmrSteps->isActive() && !m_inTick)
        tmrStepsTimer();
}

void TfrmMain::FreeRunObjects()
{
    m_downloader.reset();
    m_loader.reset();
    m_logic.reset();
    m_waitStart = 0;
    m_step = sRequestVcp;
}

void TfrmMain::RestartRun()
{
    m_restartRun = false;
    // A component download that the restart cancels has not failed: it is no attempt.
    if (m_step == sCheckDownloadComponents && m_attempts > 0)
        --m_attempts;
    FreeRunObjects();
}

void TfrmMain::RunFailed(std::exception_ptr error)
{
    FreeRunObjects();
    // An agent call not yet taken by a loader read settings that the next request must read afresh.
    // (On a restart it stays: the later request started it.)
    m_agentCall.reset();
    m_runActive = false;
    m_restartRun = false;
    if (!IsSilentAbort(error)) {
        const uint64_t taken = m_requestsTaken;
        m_services.dialogs->Message(this, gui::MessageKind::Error,
                                    Translate(QStringLiteral("Во время запуска произошла ошибка: ")) +
                                        QStringLiteral("\r\n\r\n") + MessageOf(error),
                                    gui::Ok);
        // A request taken while the box was open runs now (the timer is going again): the window
        // stays, on its page.
        if (m_requestsTaken != taken)
            return;
    }
    // A request from the desktop ends with its failure (a failed-download window keeps the program
    // until it is closed), and so does a program asked to end.
    if (EndRequested() || (m_openedByEvent && !IsSilentAbort(error)))
        close();
    SetFrame(fStartup);
}

bool TfrmMain::EndRequested() const
{
    return m_endRequested || m_closed || m_services.endRequested();
}

void TfrmMain::AppException(std::exception_ptr error)
{
    QString trace;
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        trace = e.StackTrace();
    } catch (...) {
    }
    const QString message = MessageOf(error);
    if (!trace.isEmpty()) {
        trace = QStringLiteral("\nStack Trace:\n") + trace;
        std::fprintf(stdout, "%s\n", (QStringLiteral("Error: ") + message + trace).toLocal8Bit().constData());
        std::fflush(stdout);
    }
    if (message.contains(QLatin1String("Access violation"))) {
        ShowStopAlert(message + trace, QStringLiteral("Application Error"));
        return;
    }
    FixedShowException(error);
}

void TfrmMain::ErrorFormClose()
{
    // A closed window keeps nothing of its page running.
    FreeErrorForm();
    if (m_openedByEvent)
        close();
}

void TfrmMain::FreeErrorForm()
{
    TtgVcpDownloadErrorForm *form = m_errorForm.data();
    m_errorForm = nullptr;
    if (!form)
        return;
    disconnect(form, nullptr, this, nullptr);
    form->CloseAndFree();
}

bool TfrmMain::TimerActive() const
{
    return m_tmrSteps->isActive();
}

bool TfrmMain::MenusVisible() const
{
    return m_ui->MenuItem1->menuAction()->isVisible() && m_ui->MenuItem4->menuAction()->isVisible();
}

QString TfrmMain::InfoCaption() const
{
    return m_ui->lblInfoCaption->text();
}

QString TfrmMain::InfoText() const
{
    return m_ui->lblInfo->text();
}

QString TfrmMain::ProgressText() const
{
    return m_ui->lblProgressText->text();
}

int TfrmMain::Progress() const
{
    return m_ui->pbProgress->value();
}

bool TfrmMain::HasRunObjects() const
{
    return m_logic || m_loader || m_downloader;
}

QAction *TfrmMain::AltVideoModeItem() const
{
    return m_ui->miAltVideoModeMac;
}

QAction *TfrmMain::CheckEncryptedContentItem() const
{
    return m_ui->miCheckEncryptedContentValid;
}

QAction *TfrmMain::ExitItem() const
{
    return m_ui->MenuItem6;
}

// --- The step machine ---

void TfrmMain::StartComponentsDownload()
{
    m_downloader.reset();
    QStringList fields{QStringLiteral("bookid=") + m_logic->GetBookId()};
    m_logic->AddRequestParams(fields);
    NameValueList params;
    for (const QString &line : fields)
        params.Add(line);
    m_downloader = std::make_unique<TvcMultiDownloadThread>(IndyPluginStreamClass(), m_logic->Items, true,
                                                            LoadProxySettings(), &params, StepsWaker());
}

bool TfrmMain::DoStep()
{
    switch (m_step) {
    case sRequestVcp:
        FreeErrorForm();
        m_checkUpdate = checkUpdateNone;
        // What failed or killed runs left behind and nobody holds: partial player downloads, packages
        // that never reached their install, and the temporary cache entries of killed readers.
        TMacLauncherLogic::RemoveOwnDownloadLeftovers();
        if (m_isLocalFile) {
            std::unique_ptr<TConfigurator> config = LoadConfigFromFile(m_fileName);
            m_logic = TMacLauncherLogic::Create(*config, true);
            if (m_ui->miCheckEncryptedContentValid->isChecked()) {
                m_ui->lblInfo->setText(Translate(QStringLiteral("Контроль целостности содержимого...")));
                QCoreApplication::processEvents();
                // A request taken meanwhile replaces this one before its file is read.
                if (m_restartRun)
                    return true;
                if (!m_logic->CheckContentIntegrity(m_fileName))
                    throw Exception(Translate(QStringLiteral("Содержимое VCP файла повреждено, попробуйте "
                                                             "повторно скачать файл и открыть")));
            }
            m_step = m_logic->GetComponentsToDownload().empty() ? sLaunchPlayer : sExtractComponentsFromVCP;
        } else {
            m_fileName = UrlHostToAscii(LinkToUrl(m_fileName));
            m_fileName = UrlHostToAscii(TUrlGateManager::Instance().UngateUrl(m_fileName));
            if (!m_loader) {
                TConfiguratorLoaderThread::Options options;
                options.agentCall = std::move(m_agentCall);
                m_loader = std::make_unique<TConfiguratorLoaderThread>(
                    m_fileName, true, LoadProxySettings(),
                    [wake = StepsWaker()](TConfiguratorLoaderThread &, TConfigurator *) { wake(); },
                    std::move(options));
            }
            m_step = sReadConfig;
        }
        return false;
    case sReadConfig:
        return ReadConfigStep();
    case sDownloadComponents:
        ++m_attempts;
        if (m_attempts >= kMaxComponentDownloads)
            throw Exception(Translate(QStringLiteral("Не удалось загрузить необходимые компоненты.")));
        if (!m_logic->Items.empty()) {
            StartComponentsDownload();
            SetFrame(fProgress);
            m_ui->pbProgress->setValue(0);
            m_ui->lblProgressText->setText(Translate(QStringLiteral("Загрузка компонентов плеера...")));
            m_step = sCheckDownloadComponents;
        } else {
            m_step = sLaunchPlayer;
        }
        return false;
    case sExtractComponentsFromVCP:
        m_logic->ExtractComponentsFromVcp(m_fileName);
        m_step = sLaunchPlayer;
        m_checkUpdate = checkUpdateAfterLocalPlayerInstall;
        return false;
    case sCheckDownloadComponents:
        return CheckDownloadComponents();
    case sLaunchPlayer:
        return LaunchPlayerStep();
    case sPrepareUninstall:
        return false;
    case sCheckUpdate:
        return CheckPlayerUpdate();
    case sCheckDownloadUpdate:
        return CheckUpdateDownload();
    }
    return false;
}

bool TfrmMain::ReadConfigStep()
{
    switch (m_loader->GetState()) {
    case cltsWorking:
        return false;
    case cltsFinished:
        m_logic = TMacLauncherLogic::Create(*m_loader->Config(), false);
        if (IkrDownloadCacheStream *stream = m_loader->CacheStream())
            m_logic->CheckFreeSpace(*stream);
        m_step = m_logic->GetComponentsToDownload().empty() ? sLaunchPlayer : sDownloadComponents;
        return false;
    case cltsError:
        break;
    }
    if (!m_loader->ErrorContent().isEmpty()) {
        ShowErrorForm();
        m_errorForm->LoadFromString(m_loader->ErrorMessage(), m_loader->ErrorContent(), m_loader->ErrorURL(),
                                    m_loader->ErrorCharset());
        m_errorForm->show();
        throw EAbort();
    }
    if (m_loader->GetErrorClass() == TConfiguratorLoaderThread::ErrorClass::VcpMalformed)
        return DamagedFileWait();
    throw Exception(m_loader->ErrorMessage());
}

void TfrmMain::ShowErrorForm()
{
    FreeErrorForm();
    m_errorForm = new TtgVcpDownloadErrorForm(this, m_services.browserFactory);
    connect(m_errorForm.data(), &QDialog::finished, this, [this] { ErrorFormClose(); });
}

bool TfrmMain::DamagedFileWait()
{
    if (m_waitStart == 0)
        m_waitStart = m_services.clock();
    const bool waitOver = m_services.clock() - m_waitStart >= kDamagedDataWaitMs;
    auto *adapter = dynamic_cast<TvcNetBaseStreamAdapter *>(m_loader->Stream().get());
    const IkrDownloadedChunks *chunks = adapter ? adapter->GetDownloadedChunks() : nullptr;
    if (adapter && chunks) {
        // The size of an answer without a length is known only once its body has ended: until then
        // the first 1 MiB is waited for, and at the end of the wait what arrived is shown.
        const int64_t known = adapter->NetStream().KnownSize();
        const int64_t limit = known < 0 ? kDamagedDataLimit : std::min<int64_t>(known, kDamagedDataLimit);
        const int64_t have = chunks->DownloadedFromStart();
        if (have >= limit || (known < 0 && waitOver && have > 0)) {
            const int64_t count = std::min(have, limit);
            m_waitStart = 0;
            ShowErrorForm();
            TMemoryStream data;
            TStream &remote = adapter->Stream();
            remote.Seek(0, TSeekOrigin::soBeginning);
            if (count > 0)
                data.CopyFrom(remote, count, int32_t(kDamagedDataLimit));
            data.Seek(0, TSeekOrigin::soBeginning);
            m_errorForm->LoadFromStream(data, adapter->GetURL(), adapter->GetResponseHeaders());
            m_errorForm->show();
            throw EAbort();
        }
    }
    if (waitOver) {
        m_waitStart = 0;
        throw Exception(m_loader->ErrorMessage());
    }
    return false;
}

bool TfrmMain::DownloadSucceeded(bool showProgress)
{
    // The thread's result is read only once it has ended.
    if (!m_downloader->Finished()) {
        if (showProgress)
            m_ui->pbProgress->setValue(int(m_downloader->GetProgress()));
        return false;
    }
    if (m_downloader->Done())
        return true;
    // A thread that ended without either (stopped from outside) must not leave the run waiting.
    const QString error = m_downloader->ErrorText();
    throw Exception(
        error.isEmpty() ? Translate(QStringLiteral("Не удалось загрузить необходимые компоненты.")) : error);
}

bool TfrmMain::CheckDownloadComponents()
{
    if (!DownloadSucceeded(true))
        return false;
    m_logic->InstallDownloadedComponents();
    m_step = sLaunchPlayer;
    return true;
}

bool TfrmMain::LaunchPlayerStep()
{
    // Once the program is asked to end, only a request taken before that starts its player.
    if (EndRequested() && !m_runOwed)
        return GiveWayToTheEnd();
    const bool forced = player_update::ForcedUpdateDue(
        m_services.appKitVersion(), GlobalUseMetal,
        [this] { return TMacLauncherLogic::PlayerLacksX86_64(m_logic->GetPlayerAppPath()); },
        [this] {
            return m_logic->GetInstalledPlayerVersion(ResolvePlayerRedirect(m_logic->GetPlayerHash()));
        });
    if (forced)
        m_checkUpdate = checkUpdateForced;

    if (m_checkUpdate != checkUpdateNone) {
        const QString resolved = ResolvePlayerRedirect(m_logic->GetPlayerHash());
        const QString answer = m_logic->GetTempFolder() + resolved + QStringLiteral(".redirect");
        // A stale answer of an earlier check would be kept over the new download; one that another
        // run holds for its own check stays.
        DeleteFileUnlessHeld(answer);
        m_logic->Items.clear();
        auto item = std::make_unique<TDownloadItem>(m_logic->GetRedirectUrl(), answer);
        // No longer than the reader takes: a longer answer is damaged and is not fetched whole.
        item->MaxBytes = MaxPlayerTextFileSize;
        m_logic->Items.push_back(std::move(item));
        StartComponentsDownload();
        SetFrame(fLabel);
        m_ui->lblInfoCaption->setText(Translate(QStringLiteral("Подготовка к запуску")));
        m_ui->lblInfo->setText(Translate(QStringLiteral("Поиск обновлений плеера...")));
        m_updateCheckStart = m_services.clock();
        m_step = sCheckUpdate;
        return false;
    }

    // The program ends with the player: a request taken before this point runs instead, later ones
    // stay with their starts.
    if (!m_services.stopTakingRequests())
        return false;
    // An end that came meanwhile still wins (requests stay refused).
    if (EndRequested() && !m_runOwed)
        return GiveWayToTheEnd();
    m_loader.reset();
    m_downloader.reset();
    try {
        m_logic->LaunchPlayer(m_fileName, m_isLocalFile);
    } catch (...) {
        m_services.resumeTakingRequests();
        throw;
    }
    m_logic.reset();
    // The run is over: no further tick while the program ends.
    m_step = sRequestVcp;
    m_runActive = false;
    m_playerStarted = true;
    m_ended = true;
    m_services.terminate();
    return false;
}

bool TfrmMain::GiveWayToTheEnd()
{
    FreeRunObjects();
    m_runActive = false;
    m_ended = true;
    // Closed already, or about to be for the end; or the window stays for a request taken before it,
    // which comes at one of the next turns of the event loop.
    close();
    return false;
}

bool TfrmMain::ReadUpdateRedirect(QString &hash)
{
    hash.clear();
    // An answer too long for any hash is damaged, as one that came whole and was refused.
    if (m_downloader->Finished() && !m_downloader->Done() && m_logic->Items.at(0)->TooLong)
        throw Exception(Translate(QStringLiteral("Ответ от сервера поврежден")));
    if (!DownloadSucceeded(false))
        return false;
    player_update::ReadUpdateAnswer(m_logic->Items.at(0)->DestPath, hash);
    return true;
}

bool TfrmMain::CheckPlayerUpdate()
{
    try {
        if (!ReadUpdateRedirect(m_newPlayerHash)) {
            // An optional check never waits longer than its download would by the worker's own
            // retries: a server that takes the request and never answers is given up on then.
            if (m_checkUpdate != checkUpdateForced &&
                m_services.clock() - m_updateCheckStart >= OptionalUpdateCheckBudgetMs())
                throw Exception(QStringLiteral("The player server did not answer the update check in time"));
            return false;
        }
        const QString noUpdate = Translate(QStringLiteral("Пожалуйста свяжитесь с продавцом для получения "
                                                          "обновления файлов для MacOS Catalina"));
        if (m_newPlayerHash.isEmpty())
            throw Exception(noUpdate);
        m_newPlayerHash = InstalledSpelling(m_newPlayerHash);
        const QString resolved = ResolvePlayerRedirect(m_logic->GetPlayerHash());
        // The server names the build that is running already: there is no newer one.
        if (m_newPlayerHash.compare(resolved, Qt::CaseInsensitive) == 0) {
            if (m_checkUpdate == checkUpdateForced)
                throw Exception(noUpdate);
            m_checkUpdate = checkUpdateNone;
            m_step = sLaunchPlayer;
            return true;
        }
        if (!m_logic->GetComponentsToDownloadFor(m_newPlayerHash).empty()) {
            StartComponentsDownload();
            SetFrame(fProgress);
            m_ui->pbProgress->setValue(0);
            m_ui->lblProgressText->setText(Translate(QStringLiteral("Загрузка обновлений плеера...")));
            m_step = sCheckDownloadUpdate;
            return false;
        }
        WritePlayerTextFile(GetRedirectFileName(resolved), m_newPlayerHash);
        m_checkUpdate = checkUpdateNone;
        m_step = sLaunchPlayer;
        return true;
    } catch (...) {
        if (m_checkUpdate == checkUpdateForced)
            throw;
        m_checkUpdate = checkUpdateNone;
        m_step = sLaunchPlayer;
        return true;
    }
}

int64_t TfrmMain::OptionalUpdateCheckBudgetMs()
{
    // Every attempt of the worker waits out its read time-out, then pauses before the next.
    const NetTiming timing = GetNetTiming();
    return int64_t(TvcIndyCommonCacheStream::MaxAttempts) *
           (int64_t(timing.readTimeoutSeconds) * 1000 + timing.retryPauseMs);
}

bool TfrmMain::CheckUpdateDownload()
{
    if (!DownloadSucceeded(true))
        return false;
    m_logic->InstallPlayerUpdate(m_newPlayerHash);
    m_checkUpdate = checkUpdateNone;
    m_step = sLaunchPlayer;
    return true;
}
