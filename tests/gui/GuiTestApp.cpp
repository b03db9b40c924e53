#include "tests/gui/GuiTestApp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace {

std::unique_ptr<gui::Application> g_app;

// Ends the application object after the last test, while the program's libraries still stand.
class AppEnvironment : public testing::Environment
{
public:
    void TearDown() override { g_app.reset(); }
};

[[maybe_unused]] testing::Environment *const g_environment =
    testing::AddGlobalTestEnvironment(new AppEnvironment);

} // namespace

gui::Application &GuiTestApp()
{
    // Named after the test program, as its own argv[0] would.
    static int argc = 1;
    static char *argv[] = {program_invocation_short_name, nullptr};
    if (!g_app)
        g_app = std::make_unique<gui::Application>(argc, argv);
    return *g_app;
}

// The font configuration library keeps its caches until the process ends. Qt's widget code has no
// clean-up for exceptions: one thrown from a click handler skips the button's guard pointer, whose
// shared count is then never released, nor is the copy of the mouse event that carried the click.
// The web engine keeps its browser-process objects until the process ends, and Qt's synthesised
// mouse events keep the event points they detach.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:libQt6WebEngineCore.so\n"
           "leak:QMutableEventPoint::detach\n"
           "leak:QEventPoint::QEventPoint\n"
           "leak:QSinglePointEvent::QSinglePointEvent\n";
}
