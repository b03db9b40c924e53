/*
 * Registers a bundle with the freedesktop menus. RegisterBundleWithDesktop finds the executable
 * with BundleExecutable. DesktopMimeTypes turns what BundleDeclaredTypes reads from Info.plist
 * into MIME types. DesktopEntryText then builds the entry, which is stored under the name from
 * DesktopEntryFileName. When the ".vcp" type is among the MIME types, a shared-mime-info package
 * for it is written first, and afterwards the desktop's caches are rebuilt by running their tools.
 */
#include "platform/DesktopEntry.h"

#include "platform/BundleInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

namespace {

const char *const kVcpExtension = "vcp";
const char *const kVcpMimeType = "application/x-velcrest-vcp";

// A URL scheme as links spell it: a letter, then letters, digits, "+", "-" and ".".
bool isValidScheme(const QString &scheme)
{
    if (scheme.isEmpty())
        return false;
    // Checks each character in turn: the first must be a letter, later ones a letter or one of the
    // "other" set. "web+x" passes, "1web" fails at its first character and "a_b" at "_".
    for (qsizetype i = 0; i < scheme.size(); ++i) {
        const char16_t c = scheme.at(i).unicode();
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other))
            return false;
    }
    return true;
}

// cleanPath drops a trailing slash first, so "/Apps/My App.app/" gives "My App"; ".APP" is removed
// too, and a name without the suffix is kept whole.
QString bundleName(const QString &bundlePath)
{
    QString name = QFileInfo(QDir::cleanPath(bundlePath)).fileName();
    if (name.endsWith(QLatin1String(".app"), Qt::CaseInsensitive))
        name.chop(4);
    return name;
}

// The string escapes of a desktop entry value.
QString escapeValue(const QString &value)
{
    QString out;
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // The result of mkpath is not checked: a folder that cannot be made shows up as the open
    // failure below. QSaveFile replaces the target only at commit, so a failed write leaves an
    // earlier file untouched.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

void refresh(const QString &tool, const QString &folder)
{
    // A missing tool is not an error, the caches are then just not rebuilt. Output goes to the
    // null device, the wait is at most 30 seconds and the exit status is not read, so registration
    // never fails here.
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return;
    QProcess process;
    process.setProgram(program);
    process.setArguments({folder});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    process.waitForFinished(30000);
}

} // namespace

QString UserDataFolder()
{
    // A relative XDG_DATA_HOME is ignored and the HOME-based default used instead.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::cleanPath(qEnvironmentVariable("HOME") + QStringLiteral("/.local/share"));
}

QString BundleExecutable(const QString &bundlePath)
{
    // The executable the bundle's Info.plist names comes first, as the Mac starts it.
    const QString declared = BundleExecutablePath(QDir::cleanPath(bundlePath));
    if (!declared.isEmpty())
        return QFileInfo(declared).absoluteFilePath();
    // Reached when Info.plist names no usable executable: the file named after the bundle folder,
    // then the first executable file in Contents/MacOS in name order.
    const QString macos = QDir::cleanPath(bundlePath) + QStringLiteral("/Contents/MacOS/");
    const QFileInfo named(macos + bundleName(bundlePath));
    if (named.isFile() && named.isExecutable())
        return named.absoluteFilePath();
    const QFileInfoList entries = QDir(macos).entryInfoList(QDir::Files | QDir::Executable, QDir::Name);
    return entries.isEmpty() ? QString() : entries.first().absoluteFilePath();
}

QString DesktopEntryFileName(const QString &bundlePath)
{
    // After lowering, every character that is not a letter or digit, "." and spaces included,
    // becomes "-": "My App.app" gives the id "my-app".
    QString id;
    for (QChar c : bundleName(bundlePath).toLower())
        id += c.isLetterOrNumber() ? c : QLatin1Char('-');
    return QStringLiteral("velcrest-") + id + QStringLiteral(".desktop");
}

QString QuoteExecArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QStringList DesktopMimeTypes(const BundleDeclarations &declarations)
{
    QStringList types;
    if (declarations.extensions.contains(QLatin1String(kVcpExtension)))
        types.append(QLatin1String(kVcpMimeType));
    for (const QString &scheme : declarations.urlSchemes) {
        // Validity is tested on the scheme as declared, duplicates after lowering: schemes
        // "Web+X", "web+x" and "1bad" give the single type "x-scheme-handler/web+x".
        const QString type = QStringLiteral("x-scheme-handler/") + scheme.toLower();
        if (isValidScheme(scheme) && !types.contains(type))
            types.append(type);
    }
    return types;
}

QString DesktopEntryText(const QString &name, const QString &executable, const QStringList &mimeTypes)
{
    // The Exec value is quoted first and string-escaped second, so a backslash in the executable's
    // path becomes two backslashes in the quoted argument and four in the file.
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Version=1.0\n"
                                  "Name=%1\n"
                                  "Exec=%2 %u\n"
                                  "Terminal=false\n"
                                  "Categories=AudioVideo;Viewer;\n")
                       .arg(escapeValue(name), escapeValue(QuoteExecArgument(executable)));
    if (!mimeTypes.isEmpty())
        text += QStringLiteral("MimeType=") + mimeTypes.join(QLatin1Char(';')) + QStringLiteral(";\n");
    return text;
}

bool RegisterBundleWithDesktop(const QString &bundlePath, QString *error)
{
    const QString executable = BundleExecutable(bundlePath);
    if (executable.isEmpty()) {
        if (error)
            *error = bundlePath + QStringLiteral(": no executable in Contents/MacOS");
        return false;
    }
    const QStringList mimeTypes = DesktopMimeTypes(BundleDeclaredTypes(QDir::cleanPath(bundlePath)));
    const QString data = UserDataFolder();
    const QString applications = data + QStringLiteral("/applications");
    const QString mime = data + QStringLiteral("/mime");
    // The file type belongs to the bundles that open it: one that does not leaves it as it is.
    const bool opensVcp = mimeTypes.contains(QLatin1String(kVcpMimeType));
    // The MIME package comes before the entry, so a failure here returns without writing the
    // entry; update-mime-database runs only when this package was written.
    if (opensVcp) {
        const QByteArray mimeXml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
            "  <mime-type type=\"application/x-velcrest-vcp\">\n"
            "    <comment>Velcrest protected file</comment>\n"
            "    <glob pattern=\"*.vcp\"/>\n"
            "  </mime-type>\n"
            "</mime-info>\n";
        if (!writeFile(mime + QStringLiteral("/packages/velcrest-vcp.xml"), mimeXml, error))
            return false;
    }
    if (!writeFile(applications + QLatin1Char('/') + DesktopEntryFileName(bundlePath),
                   DesktopEntryText(bundleName(bundlePath), executable, mimeTypes).toUtf8(), error))
        return false;
    if (opensVcp)
        refresh(QStringLiteral("update-mime-database"), mime);
    // Run even for an entry without a MimeType line, so the new entry is indexed in any case.
    refresh(QStringLiteral("update-desktop-database"), applications);
    return true;
}

} // namespace platform
