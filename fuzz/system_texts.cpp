// Texts of the system the programs read: the XDG user-folder file, the locale variables, the mount
// table and the OS version setting. The first byte picks one, the rest is the text.
//  - user-dirs.dirs: a folder is "" or the absolute, clean path its first line of the key gives
//    ($HOME expanded), never the home folder itself or "/".
//  - locale: the language is the first variable set (LANGUAGE up to its first ":"), "" for C and
//    POSIX; the language chosen is one of those offered, or "".
//  - mountinfo: the mount point found holds the path; a mount written as the kernel writes it (with
//    its \ooo escapes), with a file below it, is found again. Input: a mount point's bytes, a NUL,
//    the rest of the table.
//  - OS version: three parts, none negative; a part of digits only reads as its number.

#include "foundation/llUtilsUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "foundation/suSystemUtilsUnit.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Folders.h"
#include "platform/SystemLanguage.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <optional>

#include <sys/sysmacros.h>

namespace {
void userDirs(const QByteArray &text)
{
    const QString config = fuzz::Home() + QStringLiteral("/.config");
    QDir().mkpath(config);
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(config).constData(), 1);
    {
        QFile file(config + QStringLiteral("/user-dirs.dirs"));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    const QString home = platform::HomeFolder();
    const QString key = QStringLiteral("XDG_DESKTOP_DIR");
    // The key's first line, read on its own.
    std::optional<QString> expected;
    for (QString line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('#')) || !line.startsWith(key + QLatin1Char('=')))
            continue;
        QString value = line.mid(key.size() + 1);
        expected = QString();
        if (value.size() < 2 || value.front() != QLatin1Char('"') || value.back() != QLatin1Char('"'))
            break;
        value = value.mid(1, value.size() - 2).replace(QStringLiteral("\\\""), QStringLiteral("\""));
        value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        if (value == QLatin1String("$HOME") || value.startsWith(QLatin1String("$HOME/")))
            value = home + value.mid(5);
        if (value.startsWith(QLatin1Char('/')))
            expected = QDir::cleanPath(value);
        break;
    }
    const QString folder = platform::XdgUserFolder(key);
    if (!folder.isEmpty()) {
        FUZZ_CHECK(expected && folder == *expected);
        FUZZ_CHECK(folder.startsWith(QLatin1Char('/')) && folder != QLatin1String("/"));
        FUZZ_CHECK(folder != QDir::cleanPath(home));
    } else {
        FUZZ_CHECK(!expected || expected->isEmpty() || *expected == QDir::cleanPath(home) ||
                   *expected == QLatin1String("/"));
    }
    FUZZ_CHECK(!platform::DesktopFolder().isEmpty());
}

void locale(const QByteArray &text)
{
    const char *names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    const QList<QByteArray> values = text.split('\n');
    for (int i = 0; i < 4; ++i) {
        const QByteArray value = i < values.size() ? values[i] : QByteArray();
        if (value.isEmpty() || value.contains('\0'))
            ::unsetenv(names[i]);
        else
            ::setenv(names[i], value.constData(), 1);
    }
    QByteArray first;
    for (int i = 0; i < 4 && first.isEmpty(); ++i) {
        first = qgetenv(names[i]);
        if (i == 0)
            first = first.split(':').first();
    }
    const QByteArray name = first.split('.').first();
    const QString language = platform::SystemLanguage();
    FUZZ_CHECK(language == (name == "C" || name == "POSIX" ? QString() : QString::fromLocal8Bit(first)));
    const QStringList offered = {QStringLiteral("ru"), QStringLiteral("en"), QStringLiteral("TR")};
    const QString chosen = ChooseLanguage(offered, QString());
    FUZZ_CHECK(chosen.isEmpty() || offered.contains(chosen, Qt::CaseInsensitive));
    FUZZ_CHECK(ChooseLanguage({}, QString()).isEmpty());
}

// A mount point as the kernel writes it into the table.
QByteArray escaped(const QByteArray &path)
{
    QByteArray out;
    for (char c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
            out += '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
        else
            out += c;
    }
    return out;
}

void mountInfo(const QByteArray &text)
{
    const qsizetype cut = text.indexOf('\0');
    QByteArray mountPoint = "/" + (cut < 0 ? QByteArray() : text.left(cut));
    const QByteArray table = cut < 0 ? text : text.mid(cut + 1);
    while (mountPoint.contains("//"))
        mountPoint.replace("//", "/");
    if (mountPoint.size() > 1 && mountPoint.endsWith('/'))
        mountPoint.chop(1);
    const QByteArray path = (mountPoint == "/" ? QByteArray() : mountPoint) + "/file";
    const dev_t device = makedev(250, 7);
    dev_t found = 0;

    const QByteArray any = MountPointOf(table, path, device, found);
    FUZZ_CHECK(any.isEmpty() || any == "/" || path == any || path.startsWith(any + '/'));

    // Ours is the only mount of its device, so it is found (the table's own lines name other devices
    // or hold other paths only where they are longer).
    const QByteArray line =
        "36 35 250:7 / " + escaped(mountPoint) + " rw,relatime shared:1 - ext4 /dev/x rw\n";
    const QByteArray withOurs = line + table;
    const QByteArray mine = MountPointOf(withOurs, path, device, found);
    FUZZ_CHECK(mine.size() >= mountPoint.size() || mine == "/");
    FUZZ_CHECK(mine == "/" || path == mine || path.startsWith(mine + '/'));
    if (!table.contains("250:7"))
        FUZZ_CHECK(mine == mountPoint && found == device);
}

void osVersion(const QByteArray &text)
{
    const QString s = QString::fromUtf8(text);
    const NSOperatingSystemVersion v = ParseOSVersion(s);
    FUZZ_CHECK(v.majorVersion >= 0 && v.minorVersion >= 0 && v.patchVersion >= 0);
    const QStringList parts = s.trimmed().split(QLatin1Char('.'));
    const int64_t got[3] = {v.majorVersion, v.minorVersion, v.patchVersion};
    for (int i = 0; i < 3; ++i) {
        const QString part = parts.value(i);
        bool digits = !part.isEmpty() && part.size() <= 18;
        for (QChar c : part)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (digits)
            FUZZ_CHECK(got[i] == part.toLongLong());
        else if (i >= parts.size())
            FUZZ_CHECK(got[i] == 0);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    if (size == 0)
        return 0;
    const QByteArray text = fuzz::Bytes(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        userDirs(text);
        break;
    case 1:
        locale(text);
        break;
    case 2:
        mountInfo(text);
        break;
    case 3:
        osVersion(text);
        break;
    }
    return 0;
}
