// Lumvid's entry: one instance per user. A later start hands its arguments (a .vcp file or a link of
// the product's scheme) to the running instance and ends. The running instance shows the main
// window, which opens each file or link it receives and ends once the player has started. With the
// dump marker present every exception raised is logged (see foundation/suDumpAllExceptionHandlers.h);
// texts are shown in the user's language.

#include "foundation/CryptoWarmUp.h"
#include "foundation/llSetupInjectedLocalizerUnit.h"
#include "foundation/suDumpAllExceptionHandlers.h"
#include "foundation/suExceptionStackInfoUnit.h"
#include "foundation/suFixShowExceptionUnit.h"
#include "foundation/vcInitMetalApiOnSonomaByOurSettingsUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "gui/Application.h"
#include "gui/Dialogs.h"
#include "gui/Language.h"
#include "gui/suSetLatestPlatformFmxStyleUnit.h"
#include "launcher/gui/MainFormUnit.h"
#include "net/vcDropboxUrlGateUnit.h"
#include "net/vcUrlGateManagerUnit.h"
#include "net/vcYaDiskUrlGateUnit.h"
#include "platform/events/RequestDispatcher.h"
#include "platform/events/TerminationRequest.h"

#include <memory>

int main(int argc, char **argv)
{
    InstallUnhandledExceptionHandler();
    // Exceptions capture their stacks from the start.
    TExceptionStackInfo::Attach();
    return RunGuarded([&] {
        gui::Application app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Lumvid"));
        // A failure from here on is shown while the application object stands.
        return RunGuarded([&] {
            // A later start hands its requests to this one and ends.
            platform::RequestDispatcher requests;
            if (requests.Start(QApplication::arguments().mid(1)) ==
                platform::RequestDispatcher::StartResult::Forwarded)
                return 0;
            // OpenSSL sets itself up on a thread of its own while the window is made.
            CryptoWarmUp crypto;

            // The dump mode, when its marker is there, logs each exception of the instance that stays.
            dump_all_exceptions::Start();
            struct DumpEnd
            {
                ~DumpEnd() { dump_all_exceptions::Stop(); }
            } dumpEnd;
            gui::InstallLanguage(ProgramLanguageResources());

            InitUserSettings();
            struct SettingsEnd
            {
                ~SettingsEnd() { DoneUserSettings(); }
            } settingsEnd;
            InitMetalApiByOurSettings();
            SetLatestPlatformFmxStyle();

            // Cloud share links: the Yandex Disk gate is asked first.
            TUrlGateManager::Instance().RegisterGate<TYaDiskUrlGate>();
            TUrlGateManager::Instance().RegisterGate<TDropboxUrlGate>();

            gui::QtDialogs boxes;
            gui::ConsoleDialogs console;
            TfrmMain::Services services;
            services.dialogs = gui::MessagesGoToConsole() ? static_cast<gui::Dialogs *>(&console) : &boxes;
            QWidget *mainWindow = nullptr;
            // Once the player has started, a later start no longer hands its request to this
            // instance, which is about to end, but runs it itself.
            services.terminate = [&requests, &mainWindow] {
                requests.StopListening();
                gui::Application::Terminate(mainWindow);
            };
            services.stopTakingRequests = [&requests] { return requests.StopTaking(); };
            services.resumeTakingRequests = [&requests] { requests.ResumeTaking(); };
            services.endRequested = &platform::TerminationRequest::Pending;
            TfrmMain window(services);
            mainWindow = &window;
            // A request to end from outside closes the window as its close button does. From its
            // arrival on, later starts are refused and run their requests themselves, and no player
            // starts but that of a request taken before it, after which the program ends.
            requests.RefuseWhile(&platform::TerminationRequest::Pending);
            platform::TerminationRequest terminate([&window] { window.close(); });

            // The requests of this start are taken at the event loop's first turn and the window is
            // shown right after them: it opens on the page of its request, and the wait before the
            // first step runs while it appears.
            requests.Install([&window](const QString &path) { window.OpenFileEvent(path); },
                             [&window](const QString &url) { window.OpenUrlEvent(url); });
            QMetaObject::invokeMethod(
                &window, [&window] { window.show(); }, Qt::QueuedConnection);
            return app.exec();
        });
    });
}
