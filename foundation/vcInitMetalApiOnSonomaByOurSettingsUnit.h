#pragma once
// The start-up choice of Metal rendering: on when AppKit is 2485 or later and some display has a
// scale above 1.0; a stored "GlobalUseMetal" setting then decides in either direction. Here AppKit is
// version 0, so only a stored true switches it on. The result goes to GlobalUseMetal.

#include <optional>
#include <span>

class TUserSettingsMac;

// The rule on its own: `stored` is the stored setting when there is one.
bool decideMetal(double appKitVersion, std::span<const double> displayScales, std::optional<bool> stored);

// Decides from `settings` (key "GlobalUseMetal"), sets GlobalUseMetal and returns it.
bool InitMetalApiByOurSettings(TUserSettingsMac &settings, double appKitVersion,
                               std::span<const double> displayScales);
// The start-up step: UserSettings, this machine's AppKit version and displays.
bool InitMetalApiByOurSettings();
