// Our launchctl on any command line and any job property list. Input: the command line's words, one
// a line, up to a NUL, then the job file "job.plist" (the only file of the folder it runs in; a word
// naming another folder is left out, and a job that asks to run at load is not loaded, so that no
// program starts). A job's marker is a file of the registry folder named by its label, there exactly
// from a load to an unload; a daily job's units are in the systemd unit folder, with one ExecStart
// line that reads back as the job's program arguments; nothing else is written.

#include "fuzz/FuzzSupport.h"
#include "platform/LaunchctlStandin.h"
#include "platform/Launchd.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {
class FakeSystemd : public platform::UserSystemd
{
public:
    bool Running() override { return true; }
    bool Systemctl(const QStringList &, QByteArray &) override { return true; }
};

QStringList allFiles(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// The ExecStart line's words, as systemd reads a line of double-quoted words.
QStringList execStartWords(const QString &line)
{
    QStringList words;
    qsizetype i = 0;
    while (i < line.size()) {
        if (line[i] == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        if (line[i] != QLatin1Char('"'))
            return {QStringLiteral("\x01unquoted")};
        QString word;
        for (++i; i < line.size() && line[i] != QLatin1Char('"'); ++i) {
            if (line[i] == QLatin1Char('\\') && i + 1 < line.size()) {
                const QChar c = line[++i];
                word += c == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : c;
            } else if ((line[i] == QLatin1Char('%') || line[i] == QLatin1Char('$')) && i + 1 < line.size() &&
                       line[i + 1] == line[i]) {
                word += line[i++];
            } else {
                word += line[i];
            }
        }
        if (i >= line.size())
            return {QStringLiteral("\x01unterminated")};
        ++i;
        words << word;
    }
    return words;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    static const QString work = [] {
        const QString folder = fuzz::Home() + QStringLiteral("/jobs");
        QDir().mkpath(folder);
        return folder;
    }();
    const QString registry = platform::LaunchdRegistryFolder();
    const QString units = platform::SystemdUserUnitFolder();
    QDir(registry).removeRecursively();
    QDir(units).removeRecursively();

    const QByteArray bytes = fuzz::Bytes(data, size);
    const qsizetype cut = bytes.indexOf('\0');
    const QByteArray plist = cut < 0 ? QByteArray() : bytes.mid(cut + 1);
    QStringList words;
    for (const QString &w : QString::fromUtf8(cut < 0 ? bytes : bytes.left(cut)).split(QLatin1Char('\n')))
        if (!w.contains(QLatin1Char('/')) && !w.contains(QStringLiteral("..")) && !w.isEmpty())
            words << w;
    const std::optional<QVariantMap> job =
        platform::ParsePropertyList(plist, platform::PropertyListFaults::Reject);
    if (job && job->value(QStringLiteral("RunAtLoad")).toBool())
        words.removeAll(QStringLiteral("load"));
    // The files named after load or unload are in the jobs folder (the libFuzzer run keeps its own
    // current folder).
    if (!words.isEmpty() &&
        (words.first() == QLatin1String("load") || words.first() == QLatin1String("unload")))
        for (qsizetype i = 1; i < words.size(); ++i)
            if (!words[i].startsWith(QLatin1Char('-')))
                words[i] = work + QLatin1Char('/') + words[i];
    {
        QFile file(work + QStringLiteral("/job.plist"));
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(plist);
    }
    const QStringList before = allFiles(fuzz::Home());

    FakeSystemd systemd;
    QByteArray out;
    platform::LaunchctlStandin(words, out, systemd);

    // What was written: markers in the registry folder, units in the unit folder.
    const QString label = job ? job->value(QStringLiteral("Label")).toString() : QString();
    const QString marker = platform::LaunchdJobMarker(label);
    for (const QString &path : allFiles(fuzz::Home())) {
        if (before.contains(path))
            continue;
        const QFileInfo info(path);
        if (info.isDir()) {
            FUZZ_CHECK(registry.startsWith(path) || units.startsWith(path));
            continue;
        }
        if (info.absolutePath() == registry) {
            FUZZ_CHECK(path == marker);
            continue;
        }
        FUZZ_CHECK(info.absolutePath() == units);
        FUZZ_CHECK(info.fileName() == label + QStringLiteral(".service") ||
                   info.fileName() == label + QStringLiteral(".timer"));
        if (!path.endsWith(QLatin1String(".service")))
            continue;
        QFile unit(path);
        FUZZ_CHECK(unit.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(unit.readAll()).split(QLatin1Char('\n'));
        const QStringList exec = lines.filter(QRegularExpression(QStringLiteral("^ExecStart=")));
        FUZZ_CHECK(exec.size() == 1);
        QStringList arguments;
        for (const QVariant &a : job->value(QStringLiteral("ProgramArguments")).toList())
            arguments << a.toString();
        if (job->value(QStringLiteral("Program")).typeId() == QMetaType::QString) {
            if (arguments.isEmpty())
                arguments << QString();
            arguments[0] = job->value(QStringLiteral("Program")).toString();
        }
        const QStringList read = execStartWords(exec.first().mid(10));
        FUZZ_CHECK(read.size() == arguments.size());
        FUZZ_CHECK(read.mid(1) == arguments.mid(1));
    }

    // A loaded job is listed, and an unload removes its marker.
    if (!marker.isEmpty() && QFileInfo::exists(marker)) {
        out.clear();
        FUZZ_CHECK(platform::LaunchctlStandin({QStringLiteral("list"), label}, out, systemd) == 0);
        FUZZ_CHECK(platform::LaunchctlStandin({QStringLiteral("unload"), work + QStringLiteral("/job.plist")},
                                              out, systemd) == 0);
        FUZZ_CHECK(!QFileInfo::exists(marker));
        FUZZ_CHECK(platform::LaunchctlStandin({QStringLiteral("list"), label}, out, systemd) == 113);
    }
    return 0;
}
