// The registration helper on any bundle Info.plist (the bundle "Fuzz App.app" holds the executables
// "Fuzz App" and "player"). A registration that fails writes nothing; one that succeeds writes the
// bundle's desktop entry in the user's applications folder (and the ".vcp" file type where it opens
// those), whose Exec line starts an executable inside the bundle's Contents/MacOS, whose Name is one
// line, and whose MIME types are ours or valid URL schemes.

#include "fuzz/FuzzSupport.h"
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdlib>

namespace {
QStringList allFiles(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// The first argument of an Exec value: the desktop entry's own escapes undone, then its quoting.
QString execProgram(const QString &value)
{
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar c = value[++i];
            unescaped += c == QLatin1Char('n')   ? QChar(QLatin1Char('\n'))
                         : c == QLatin1Char('t') ? QChar(QLatin1Char('\t'))
                         : c == QLatin1Char('r') ? QChar(QLatin1Char('\r'))
                         : c == QLatin1Char('s') ? QChar(QLatin1Char(' '))
                                                 : c;
        } else {
            unescaped += value[i];
        }
    }
    if (!unescaped.startsWith(QLatin1Char('"')))
        return QString();
    QString program;
    for (qsizetype i = 1; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (c == QLatin1Char('"'))
            return program;
        if (c == QLatin1Char('\\') && i + 1 < unescaped.size())
            program += unescaped[++i];
        else if (c == QLatin1Char('%') && i + 1 < unescaped.size() && unescaped[i + 1] == QLatin1Char('%'))
            program += unescaped[i++];
        else
            program += c;
    }
    return QString();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    static const QString bundle = [] {
        ::setenv("PATH", "/nonexistent", 1); // the desktop's cache tools are not run
        const QString path = fuzz::Home() + QStringLiteral("/Applications/Fuzz App.app");
        QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
        for (const char *name : {"Fuzz App", "player"}) {
            QFile exe(path + QStringLiteral("/Contents/MacOS/") + QLatin1String(name));
            if (!exe.open(QIODevice::WriteOnly))
                std::abort();
            exe.write("#!/bin/sh\n");
            exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return path;
    }();
    const QString data_ = platform::UserDataFolder();
    QDir(data_).removeRecursively();
    {
        QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
        FUZZ_CHECK(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
        plist.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const QStringList before = allFiles(fuzz::Home());
    QString error;
    const bool registered = platform::RegisterBundleWithDesktop(bundle, &error);
    QStringList written;
    for (const QString &f : allFiles(fuzz::Home()))
        if (!before.contains(f))
            written << f;
    if (!registered) {
        FUZZ_CHECK(written.isEmpty() && !error.isEmpty());
        return 0;
    }
    const QString entry = data_ + QStringLiteral("/applications/") + platform::DesktopEntryFileName(bundle);
    FUZZ_CHECK(written.contains(entry));
    for (const QString &f : written)
        FUZZ_CHECK(f == entry || f == data_ + QStringLiteral("/mime/packages/velcrest-vcp.xml"));

    QFile file(entry);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    int names = 0, execs = 0;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Name=")))
            ++names;
        if (line.startsWith(QLatin1String("Exec="))) {
            ++execs;
            const QString program = execProgram(line.mid(5));
            FUZZ_CHECK(QFileInfo(program).absolutePath() == bundle + QStringLiteral("/Contents/MacOS"));
            FUZZ_CHECK(QFileInfo(program).isExecutable());
        }
        if (line.startsWith(QLatin1String("MimeType="))) {
            for (const QString &type : line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts))
                FUZZ_CHECK(type == QLatin1String("application/x-velcrest-vcp") ||
                           (type.startsWith(QLatin1String("x-scheme-handler/")) &&
                            QRegularExpression(QStringLiteral("^[a-z][a-z0-9+.-]*$"))
                                .match(type.mid(17))
                                .hasMatch()));
        }
    }
    FUZZ_CHECK(names == 1 && execs == 1);
    return 0;
}
