#pragma once
// Gives every window the style Lumvid carries, `osxstyle` (see gui/OsxStyle.h): Qt's Fusion style
// with Mac-like push buttons and progress bars. Call it after the application object exists and
// before the first window is made.

void SetLatestPlatformFmxStyle();
