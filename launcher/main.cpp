// Lumvid's entry: one instance per user. A later start hands its arguments to the running instance
// and ends; the running instance opens each local .vcp file it receives: it reads the file's
// configuration, installs the player build the file carries when it is missing, starts the player
// with the file and ends. With the dump marker present every exception raised is logged (see
// foundation/suDumpAllExceptionHandlers.h); texts are shown in the user's language.

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suDumpAllExceptionHandlers.h"
#include "foundation/suExceptionStackInfoUnit.h"
#include "gui/Application.h"
#include "gui/LocaliserTranslator.h"
#include "launcher/gui/SafariBrowserUnit.h"
#include "net/vcDropboxUrlGateUnit.h"
#include "net/vcYaDiskUrlGateUnit.h"
#include "platform/events/RequestDispatcher.h"
#include "platform/events/TerminationRequest.h"
#include "player/vcPlayerDependenciesMacUnit.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"
#include "rtl/Exceptions.h"

#include <QLabel>

#include <cstdio>
#include <memory>

namespace {

// The player delivery of a local file; the message of a failure.
QString openLocalFile(const QString &path)
{
    try {
        std::unique_ptr<TConfigurator> config = LoadConfigFromFile(path);
        auto logic = TMacLauncherLogic::Create(*config, true);
        if (!logic->GetComponentsToDownload().empty())
            logic->ExtractComponentsFromVcp(path);
        logic->LaunchPlayer(path, true);
        return QString();
    } catch (const std::exception &e) {
        return ExceptionText(e);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The web view of the failed-download window needs this before the application object.
    TSafariBrowser::PrepareApplication();
    platform::gui::Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumvid"));
    // Exceptions capture their stacks; then the dump mode, when its marker is there, logs each one.
    TExceptionStackInfo::Attach();
    dump_all_exceptions::Start();
    struct DumpEnd
    {
        ~DumpEnd() { dump_all_exceptions::Stop(); }
    } dumpEnd;
    platform::gui::InstallLanguage(ProgramLanguageResources());

    // Finding the socket's folder can fail as well (no private folder for it): a message, not a crash.
    std::unique_ptr<platform::RequestDispatcher> requests;
    try {
        requests = std::make_unique<platform::RequestDispatcher>();
        if (requests->Start(QApplication::arguments().mid(1)) ==
            platform::RequestDispatcher::StartResult::Forwarded)
            return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", ExceptionText(e).toLocal8Bit().constData());
        return 1;
    }

    QLabel window(Translate(QStringLiteral("Откройте файл .vcp")));
    window.setWindowTitle(Translate(QStringLiteral("Velcrest Плеер")));
    window.setMargin(24);
    window.setWordWrap(true); // messages in every language fit the window
    window.resize(420, 120);
    window.show();
    // A request to end from outside closes the window as its close button does.
    platform::TerminationRequest terminate([&window] { window.close(); });

    // Cloud share links: the Yandex Disk gate is asked first.
    TUrlGateManager::Instance().RegisterGate<TYaDiskUrlGate>();
    TUrlGateManager::Instance().RegisterGate<TDropboxUrlGate>();

    platform::RequestDispatcher &dispatcher = *requests;
    dispatcher.Install(
        [&](const QString &path) {
            const QString error = openLocalFile(path);
            if (error.isEmpty()) {
                // Starts from now on take over instead of handing their files to an ending program.
                dispatcher.StopListening();
                QApplication::quit();
                return;
            }
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            window.setText(error);
        },
        [&](const QString &url) {
            const QString text = QStringLiteral("%1: links are not opened by this build").arg(url);
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
            window.setText(text);
        });
    return app.exec();
}
