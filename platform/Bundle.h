#pragma once
// The running program's bundle: "X.app" two levels above the executable when it sits in
// X.app/Contents/MacOS, else the executable's own folder. Paths end without a slash.

#include <QString>

namespace platform {

QString ExecutablePath();
QString MainBundlePath();
// For tests and tools that run outside a bundle.
void SetMainBundlePathForTesting(const QString &path);
// The bundle folder that holds `executablePath` by the rule above.
QString BundlePathForExecutable(const QString &executablePath);

} // namespace platform
