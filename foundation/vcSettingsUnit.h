#pragma once
// The process-wide settings store for section "Settings"; every settings key of the programs goes
// through it. Created by InitUserSettings at start-up (after the exception reporting is installed)
// and released by DoneUserSettings at the end.

#include "foundation/vcUserSettingsUnit.h"

extern TUserSettingsMac *UserSettings;

// Creates UserSettings on section "Settings"; raises like TUserSettingsMac's constructor.
void InitUserSettings();
// Sets UserSettings to null, then releases the object.
void DoneUserSettings();
