#pragma once
// Gives every window the style the program carries: Qt's Fusion style with the program's own style
// sheet ":/styles/osxstyle.qss" when that resource is linked in (otherwise Fusion alone). Call it
// after the application object exists and before the first window is made.

void SetLatestPlatformFmxStyle();
