#pragma once
// The one application object of the window tests (made on first use, never destroyed).

#include "platform/gui/Application.h"

platform::gui::Application &GuiTestApp();
