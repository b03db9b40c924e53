#include "tests/gui/GuiTestApp.h"

platform::gui::Application &GuiTestApp()
{
    static int argc = 1;
    static char name[] = "gui_tests";
    static char *argv[] = {name, nullptr};
    static auto *app = new platform::gui::Application(argc, argv);
    return *app;
}
