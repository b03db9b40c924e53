#pragma once
// Registration of an installed application bundle with the desktop, in the role Launch Services
// has on a Mac: a desktop entry in the user's applications folder ($XDG_DATA_HOME or
// ~/.local/share, "applications/velcrest-<name>.desktop") that starts the bundle's executable and
// opens protected ".vcp" files and "velcrest:" links with it, plus the ".vcp" file type in the
// user's MIME database. The desktop's caches are refreshed when their tools are installed.

#include <QString>

namespace platform {

// The per-user data folder: $XDG_DATA_HOME when absolute, else $HOME/.local/share.
QString UserDataFolder();
// The executable of a bundle: the one its Info.plist names (CFBundleExecutable), else
// Contents/MacOS/<bundle name without ".app">, else the first executable file there; "" without one.
QString BundleExecutable(const QString &bundlePath);
// "velcrest-" + the bundle name without ".app", lower case, other characters than letters and
// digits as "-" + ".desktop".
QString DesktopEntryFileName(const QString &bundlePath);
// One argument of an Exec line, quoted and escaped as desktop entries require.
QString QuoteExecArgument(const QString &argument);
// The text of the desktop entry for an application `name` started by `executable`.
QString DesktopEntryText(const QString &name, const QString &executable);

// Writes the entry and the file type; false with `error` set when the bundle has no executable or
// a file cannot be written.
bool RegisterBundleWithDesktop(const QString &bundlePath, QString *error);

} // namespace platform
