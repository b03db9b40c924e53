/*
 * Builds the scratch installer layout under HOME, points the applications folder and the
 * registration tool at it, and sets both back to empty when destroyed. Files are written first and
 * then given their mode with chmod. FileMode and IsLink use lstat, so a link is looked at itself
 * and not its target.
 */
#include "tests/installer/InstallerFixture.h"

#include "platform/Applications.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

// Every path comes from HOME as it is when the fixture is made.
InstallerFixture::InstallerFixture()
    : home(qEnvironmentVariable("HOME")), bundle(home + QStringLiteral("/Lumset.app")),
      storage(bundle + QStringLiteral("/Contents/vcstorage")),
      resources(bundle + QStringLiteral("/Contents/Resources")), apps(home + QStringLiteral("/Applications")),
      registerLog(home + QStringLiteral("/registered.log"))
{
    QDir().mkpath(storage);
    QDir().mkpath(resources);
    QDir().mkpath(apps);
    platform::SetApplicationsFolder(apps);
    // A plain tool exists from the start; a test may replace it with MakeRegisterTool(extraShell).
    MakeRegisterTool();
}

InstallerFixture::~InstallerFixture()
{
    platform::SetApplicationsFolder(QString());
    platform::SetLaunchServicesTool(QString());
}

void InstallerFixture::AddFile(const QString &relative, const QByteArray &bytes, int mode)
{
    const QString path = storage + QLatin1Char('/') + relative;
    // chmod is not reduced by the umask, so the file ends with exactly `mode`.
    WriteTestFile(path, bytes);
    ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode));
}

void InstallerFixture::AddSamplePrograms()
{
    AddFile(QStringLiteral("A.app/Contents/MacOS/A"), "#!/bin/sh\nexit 0\n", 0755);
    AddFile(QStringLiteral("A.app/Contents/Resources/data/a.txt"), "alpha", 0640);
    // A link inside the bundle, as frameworks carry them.
    const QByteArray link = QFile::encodeName(storage + QStringLiteral("/A.app/Contents/Current"));
    ::symlink("Resources/data", link.constData());
    AddFile(QStringLiteral("B.app/Contents/MacOS/B"), "#!/bin/sh\nexit 0\n", 0755);
    AddFile(QStringLiteral("B.app/Contents/Info.plist"), "<plist/>");
    AddFile(QStringLiteral("readme.txt"), "not a program");
}

void InstallerFixture::WriteSettings(const QString &text)
{
    WriteTestFile(resources + QStringLiteral("/settings.ini"), text.toUtf8());
}

void InstallerFixture::MakeRegisterTool(const QString &extraShell)
{
    // The script runs extraShell, then appends its first argument and a newline to registerLog,
    // one line per registration.
    const QString tool = home + QStringLiteral("/lsregister");
    WriteTestFile(tool, (QStringLiteral("#!/bin/sh\n") + extraShell +
                         QStringLiteral("\nprintf '%s\\n' \"$1\" >> '") + registerLog + QStringLiteral("'\n"))
                            .toUtf8());
    ::chmod(QFile::encodeName(tool).constData(), 0755);
    platform::SetLaunchServicesTool(tool);
}

QStringList InstallerFixture::Registered() const
{
    // One entry per registration; the trailing newline gives no empty entry.
    return QString::fromUtf8(ReadTestFile(registerLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int FileMode(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the type: a regular
    // file with 0100755 gives 0755, and a failed lstat gives -1.
    return static_cast<int>(st.st_mode & 07777);
}

bool IsLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}
