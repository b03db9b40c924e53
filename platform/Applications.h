#pragma once
// Where programs are installed: "/Applications/" as on a Mac. The environment variable
// VELCREST_APPLICATIONS_FOLDER, or a test setter, points it elsewhere (users without that folder,
// tests). The result always ends with "/".

#include <QString>

namespace platform {

QString ApplicationsFolder();
// An empty path restores the default.
void SetApplicationsFolder(const QString &path);

// The Launch Services registration tool (our stand-in writes a desktop entry for a bundle):
// VELCREST_LSREGISTER or the setter when given, else "lsregister" beside the running executable.
QString LaunchServicesTool();
void SetLaunchServicesTool(const QString &path);

} // namespace platform
