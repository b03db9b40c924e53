#pragma once
// Registration of an installed application bundle with the desktop, in the role Launch Services
// has on a Mac: a desktop entry in the user's applications folder ($XDG_DATA_HOME or
// ~/.local/share, "applications/velcrest-<name>.desktop") that starts the bundle's executable and
// opens with it what its Info.plist declares: protected ".vcp" files (the document type with the
// extension "vcp", whose file type then goes into the user's MIME database) and links of its URL
// schemes. A bundle that declares nothing is still listed as an application but opens nothing. The
// desktop's caches are refreshed when their tools are installed.

#include "platform/BundleInfo.h"

#include <QString>
#include <QStringList>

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
// The desktop's MIME types for what a bundle declares it opens: "application/x-velcrest-vcp" for
// the extension "vcp" (other extensions have no type of ours and are left out), then
// "x-scheme-handler/<scheme>" for every URL scheme that is a valid one.
QStringList DesktopMimeTypes(const BundleDeclarations &declarations);
// The text of the desktop entry for an application `name` started by `executable` that opens
// `mimeTypes` (no MimeType line when empty).
QString DesktopEntryText(const QString &name, const QString &executable, const QStringList &mimeTypes);

// Writes the entry, and the ".vcp" file type when the bundle declares it; false with `error` set
// when the bundle has no executable or a file cannot be written.
bool RegisterBundleWithDesktop(const QString &bundlePath, QString *error);

} // namespace platform
