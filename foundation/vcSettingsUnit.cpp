/*
 * Owns the process-wide UserSettings pointer between InitUserSettings and DoneUserSettings.
 */
#include "foundation/vcSettingsUnit.h"

TUserSettingsMac *UserSettings = nullptr;

void InitUserSettings()
{
    auto settings = std::make_unique<TUserSettingsMac>();
    settings->ChangeSection(QStringLiteral("Settings"));
    // Deleted only after the new store is built, so a throwing constructor keeps the old one.
    delete UserSettings;
    UserSettings = settings.release();
}

void DoneUserSettings()
{
    TUserSettingsMac *settings = UserSettings;
    UserSettings = nullptr;
    delete settings;
}
