// Lumset: copies the programs its bundle carries into the applications folder and registers them.
#include "foundation/suFixShowExceptionUnit.h"
#include "foundation/vcInitMetalApiOnSonomaByOurSettingsUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "installer/gui/MainFormUnit.h"
#include "gui/Application.h"
#include "gui/Dialogs.h"
#include "gui/Language.h"
#include "platform/events/TerminationRequest.h"

int main(int argc, char **argv)
{
    InstallUnhandledExceptionHandler();
    return RunGuarded([&] {
        gui::Application app(argc, argv);
        // The user's language before the first window (the setup engine reads the product
        // description of that language).
        gui::InstallLanguage(ProgramLanguageResources());
        // A failure from here on is shown while the application object stands, so its stop alert
        // is a real window (the outer guard only has standard error left).
        return RunGuarded([&] {
            InitUserSettings();
            struct SettingsEnd
            {
                ~SettingsEnd() { DoneUserSettings(); }
            } settingsEnd;
            InitMetalApiByOurSettings();

            gui::QtDialogs dialogs;
            // The window sizes itself by its frame and centres itself once it is shown.
            TfrmMain window(dialogs, {TfrmMain::GetBundlePath()});
            window.show();
            // SIGTERM ends a running installation as "Yes" to the close question does.
            platform::TerminationRequest terminate([&window] { window.TerminateRequest(); });
            return app.exec();
        });
    });
}
