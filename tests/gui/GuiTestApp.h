#pragma once
// The one application object of a window test program: made on first use, ended after the last
// test. Both window test programs (gui_tests, installer_gui_tests) build this file in.

#include "gui/Application.h"

gui::Application &GuiTestApp();
