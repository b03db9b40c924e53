/*
 * Decides at start-up whether Metal rendering is on and stores the result in GlobalUseMetal.
 * decideMetal holds the rule. The settings overload computes it with no stored value and passes
 * that as the default of the "GlobalUseMetal" key, so a stored key wins.
 */
#include "foundation/vcInitMetalApiOnSonomaByOurSettingsUnit.h"

#include "foundation/vcSettingsUnit.h"
#include "platform/AppKit.h"

#include <algorithm>
#include <vector>

bool decideMetal(double appKitVersion, std::span<const double> displayScales, std::optional<bool> stored)
{
    const bool byDisplays = appKitVersion >= 2485 && std::any_of(displayScales.begin(), displayScales.end(),
                                                                 [](double s) { return s > 1.0; });
    return stored.value_or(byDisplays);
}

bool InitMetalApiByOurSettings(TUserSettingsMac &settings, double appKitVersion,
                               std::span<const double> displayScales)
{
    const bool soFar = decideMetal(appKitVersion, displayScales, std::nullopt);
    GlobalUseMetal = settings.GetBool(QStringLiteral("GlobalUseMetal"), soFar);
    return GlobalUseMetal;
}

bool InitMetalApiByOurSettings()
{
    const double version = platform::AppKitVersion();
    // Below 2485 decideMetal ignores the scales, so they are not queried.
    const std::vector<double> scales = version >= 2485 ? platform::DisplayScales() : std::vector<double>{};
    if (!UserSettings)
        throw Exception(QStringLiteral("The settings store is not initialised."));
    return InitMetalApiByOurSettings(*UserSettings, version, scales);
}
