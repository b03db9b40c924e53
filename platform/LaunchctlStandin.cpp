/*
 * Answers launchctl's load, unload and list commands from job property lists. Load and Unload read
 * each plist with ReadJob, then add or remove one marker file per label, holding the plist's
 * absolute path, which is all List reads back. A job with a daily StartCalendarInterval also gets
 * a systemd user service and timer, and a RunAtLoad job is spawned at once. Messages are appended
 * to out, the return value is the exit code, and every systemd call goes through the UserSystemd
 * passed in.
 */
#include "platform/LaunchctlStandin.h"

#include "platform/Folders.h"
#include "platform/Launchd.h"
#include "platform/ProcessOutput.h"
#include "platform/ProcessStart.h"
#include "platform/PropertyList.h"
#include "rtl/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

namespace {

constexpr int kNoSuchService = 113;

class RealUserSystemd : public UserSystemd
{
public:
    bool Running() override
    {
        // The user manager counts as running only when XDG_RUNTIME_DIR is set, its systemd/private
        // entry exists and systemctl is on PATH.
        const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
        return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/systemd/private")) &&
               !systemctl().isEmpty();
    }

    bool Systemctl(const QStringList &arguments, QByteArray &output) override
    {
        // Always adds --user; output is appended even on failure and only exit status 0 counts as
        // success. Without systemctl nothing runs and false is returned.
        const QString program = systemctl();
        if (program.isEmpty())
            return false;
        const ProcessOutput result =
            RunAndCollectOutput(program, QStringList{QStringLiteral("--user")} + arguments);
        output += result.output;
        return result.exitCode == 0;
    }

private:
    static QString systemctl() { return QStandardPaths::findExecutable(QStringLiteral("systemctl")); }
};

struct Job
{
    QString label;
    QStringList programArguments;
    bool runAtLoad = false;
    bool lowPriorityIO = false;
    bool daily = false;
    int hour = 0, minute = 0;
};

void Say(QByteArray &out, const QString &line)
{
    out += line.toUtf8() + '\n';
}

bool ReadJob(const QString &plistPath, Job &job, QString &error)
{
    QFile file(plistPath);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    const std::optional<QVariantMap> root = ParsePropertyList(&file, PropertyListFaults::Reject, &error);
    if (!root)
        return false;
    const QVariant label = root->value(QStringLiteral("Label"));
    // A label for which LaunchdJobMarker gives "" is refused, so Load and Unload always work with
    // a non-empty marker path.
    if (label.typeId() != QMetaType::QString || LaunchdJobMarker(label.toString()).isEmpty()) {
        error = QStringLiteral("no usable Label");
        return false;
    }
    job.label = label.toString();
    for (const QVariant &a : root->value(QStringLiteral("ProgramArguments")).toList()) {
        if (a.typeId() != QMetaType::QString) {
            error = QStringLiteral("ProgramArguments holds a value that is not a string");
            return false;
        }
        job.programArguments << a.toString();
    }
    const QVariant program = root->value(QStringLiteral("Program"));
    // Program replaces argv[0] when both keys exist, and becomes the only argument when
    // ProgramArguments is missing or empty.
    if (program.typeId() == QMetaType::QString) {
        if (job.programArguments.isEmpty())
            job.programArguments << program.toString();
        else
            job.programArguments[0] = program.toString();
    }
    if (job.programArguments.isEmpty()) {
        error = QStringLiteral("no Program or ProgramArguments");
        return false;
    }
    // Only real booleans count: a RunAtLoad given as the string "true" reads as false.
    job.runAtLoad = root->value(QStringLiteral("RunAtLoad")).typeId() == QMetaType::Bool &&
                    root->value(QStringLiteral("RunAtLoad")).toBool();
    job.lowPriorityIO = root->value(QStringLiteral("LowPriorityIO")).typeId() == QMetaType::Bool &&
                        root->value(QStringLiteral("LowPriorityIO")).toBool();
    const QVariant interval = root->value(QStringLiteral("StartCalendarInterval"));
    if (interval.typeId() == QMetaType::QVariantMap) {
        const QVariantMap when = interval.toMap();
        bool hourOk = false, minuteOk = false;
        // A missing Hour fails toInt and leaves the job unscheduled, while a missing Minute
        // defaults to 0: {Hour=3} runs daily at 03:00, {Hour=24} not at all. An array of intervals
        // is not a map and is ignored.
        job.hour = when.value(QStringLiteral("Hour")).toInt(&hourOk);
        job.minute = when.value(QStringLiteral("Minute"), 0).toInt(&minuteOk);
        // Only the daily form (an hour, perhaps a minute) is scheduled.
        job.daily =
            hourOk && minuteOk && job.hour >= 0 && job.hour < 24 && job.minute >= 0 && job.minute < 60;
    }
    return true;
}

// Starts the job's program on its own, as launchd would: from the root folder, with nothing to read
// and its output discarded, so that launchctl's caller does not wait for it.
bool StartJob(const Job &job, QString &error)
{
    QString program = job.programArguments.first();
    // A bare name is looked up in PATH; a name holding "/" is used as given.
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty()) {
        error = QStringLiteral("%1: not found").arg(job.programArguments.first());
        return false;
    }
    SpawnSetup setup;
    setup.workingDir = QStringLiteral("/");
    setup.quietStdio = true;
    setup.newSession = true;
    try {
        SpawnProcess(program, job.programArguments.mid(1), setup);
    } catch (const Exception &e) {
        error = e.Message();
        return false;
    }
    return true;
}

bool UnitNameUsable(const QString &label)
{
    // Labels limited to these characters serve as both file name and unit name: "com.example.job"
    // passes, "my job" or "a/b" gets no timer.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9:_.\\-]+$"));
    return allowed.match(label).hasMatch();
}

bool WriteWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

void AddTimer(const Job &job, QByteArray &out, UserSystemd &systemd)
{
    if (!job.daily || !UnitNameUsable(job.label) || !systemd.Running())
        return;
    const QString folder = SystemdUserUnitFolder();
    const QString base = folder + QLatin1Char('/') + job.label;
    if (!QDir().mkpath(folder) ||
        !WriteWhole(base + QStringLiteral(".service"),
                    SystemdServiceUnit(job.label, job.programArguments, job.lowPriorityIO)) ||
        !WriteWhole(base + QStringLiteral(".timer"), SystemdTimerUnit(job.label, job.hour, job.minute))) {
        Say(out, QStringLiteral("Unable to write the systemd units of %1 in %2").arg(job.label, folder));
        return;
    }
    // daemon-reload comes first so systemd sees the new unit files before enable --now links and
    // starts the timer. Failures only add a message and never change Load's exit code.
    if (!systemd.Systemctl({QStringLiteral("daemon-reload")}, out) ||
        !systemd.Systemctl(
            {QStringLiteral("enable"), QStringLiteral("--now"), job.label + QStringLiteral(".timer")}, out))
        Say(out, QStringLiteral("Unable to start the daily timer of %1").arg(job.label));
}

void RemoveTimer(const QString &label, QByteArray &out, UserSystemd &systemd)
{
    if (!UnitNameUsable(label))
        return;
    const QString base = SystemdUserUnitFolder() + QLatin1Char('/') + label;
    const QString timer = base + QStringLiteral(".timer");
    // Jobs without unit files return here without touching systemd.
    if (!QFileInfo::exists(timer) && !QFileInfo::exists(base + QStringLiteral(".service")))
        return;
    // The timer is disabled before its files go; the files are removed even when systemd is not
    // running, and the reload afterwards drops the units.
    const bool running = systemd.Running();
    if (running)
        systemd.Systemctl(
            {QStringLiteral("disable"), QStringLiteral("--now"), label + QStringLiteral(".timer")}, out);
    QFile::remove(timer);
    QFile::remove(base + QStringLiteral(".service"));
    if (running)
        systemd.Systemctl({QStringLiteral("daemon-reload")}, out);
}

int Load(const QStringList &plists, QByteArray &out, UserSystemd &systemd)
{
    int code = 0;
    for (const QString &plist : plists) {
        Job job;
        QString error;
        // The marker keeps the absolute path, so List reports the plist whatever the caller's
        // working folder.
        const QString path = QFileInfo(plist).absoluteFilePath();
        if (!ReadJob(path, job, error)) {
            Say(out, QStringLiteral("Load failed: %1: %2").arg(plist, error));
            code = 1;
            continue;
        }
        const QString marker = LaunchdJobMarker(job.label);
        // Not an error: the code stays as it was and neither timer nor program is set up again.
        if (QFileInfo::exists(marker)) {
            Say(out, QStringLiteral("%1: service already loaded").arg(plist));
            continue;
        }
        if (!MakePrivateFolders(LaunchdRegistryFolder()) ||
            !WriteWhole(marker, QFile::encodeName(path) + '\n')) {
            Say(out, QStringLiteral("Load failed: %1: unable to register %2").arg(plist, job.label));
            code = 1;
            continue;
        }
        // Timer and start come only after the marker exists; their failures are reported but leave
        // the exit code unchanged.
        AddTimer(job, out, systemd);
        if (job.runAtLoad && !StartJob(job, error))
            Say(out, QStringLiteral("%1: unable to start: %2").arg(job.label, error));
    }
    return code;
}

int Unload(const QStringList &plists, QByteArray &out, UserSystemd &systemd)
{
    int code = 0;
    for (const QString &plist : plists) {
        Job job;
        QString error;
        if (!ReadJob(QFileInfo(plist).absoluteFilePath(), job, error)) {
            Say(out, QStringLiteral("Unload failed: %1: %2").arg(plist, error));
            code = 1;
            continue;
        }
        // Done before the marker check, so leftover units are removed even for a job that is not
        // registered.
        RemoveTimer(job.label, out, systemd);
        const QString marker = LaunchdJobMarker(job.label);
        if (!QFile::exists(marker)) {
            Say(out, QStringLiteral("Could not find specified service"));
            // code keeps the last failure: a malformed plist followed by an unregistered one gives
            // 113, the reverse order gives 1.
            code = kNoSuchService;
            continue;
        }
        if (!QFile::remove(marker)) {
            Say(out, QStringLiteral("Unload failed: %1: unable to unregister %2").arg(plist, job.label));
            code = 1;
        }
    }
    return code;
}

int List(const QStringList &labels, QByteArray &out)
{
    if (labels.isEmpty()) {
        Say(out, QStringLiteral("PID\tStatus\tLabel"));
        const QStringList names =
            QDir(LaunchdRegistryFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QString &name : names)
            Say(out, QStringLiteral("-\t0\t%1").arg(name));
        return 0;
    }
    const QString label = labels.first();
    const QString marker = LaunchdJobMarker(label);
    QFile file(marker);
    if (marker.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        Say(out, QStringLiteral("Could not find service \"%1\" in domain for port").arg(label));
        return kNoSuchService;
    }
    const QString plist = QFile::decodeName(file.readLine().trimmed());
    Say(out, QStringLiteral("{\n\t\"Label\" = \"%1\";\n\t\"Plist\" = \"%2\";\n};").arg(label, plist));
    return 0;
}

} // namespace

std::unique_ptr<UserSystemd> MakeUserSystemd()
{
    return std::make_unique<RealUserSystemd>();
}

QString SystemdUserUnitFolder()
{
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = HomeFolder() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

QString SystemdQuote(const QString &argument)
{
    // Backslash, quote and newline get backslash escapes; % and $ are doubled so systemd expands
    // neither specifiers nor variables: 50% $HOME becomes "50%% $$HOME".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        switch (c.unicode()) {
        case '\\':
            quoted += QLatin1String("\\\\");
            break;
        case '"':
            quoted += QLatin1String("\\\"");
            break;
        case '\n':
            quoted += QLatin1String("\\n");
            break;
        case '%':
            quoted += QLatin1String("%%");
            break;
        case '$':
            quoted += QLatin1String("$$");
            break;
        default:
            quoted += c;
        }
    }
    return quoted + QLatin1Char('"');
}

QByteArray SystemdServiceUnit(const QString &label, const QStringList &programArguments, bool lowPriorityIO)
{
    QStringList quoted;
    for (const QString &a : programArguments)
        quoted << SystemdQuote(a);
    QString program = programArguments.value(0);
    // A bare program name is resolved in PATH when the unit is written; when it is not found, the
    // quoted bare name stays.
    if (!program.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            quoted[0] = SystemdQuote(found);
    }
    QString text = QStringLiteral("[Unit]\nDescription=%1\n\n[Service]\nType=oneshot\nExecStart=%2\n")
                       .arg(label, quoted.join(QLatin1Char(' ')));
    if (lowPriorityIO)
        text += QStringLiteral("IOSchedulingClass=idle\n");
    return text.toUtf8();
}

QByteArray SystemdTimerUnit(const QString &label, int hour, int minute)
{
    // Hour and minute are padded to two digits: 3 and 5 give "OnCalendar=*-*-* 03:05:00".
    // WantedBy=timers.target is where enable links the timer.
    return QStringLiteral("[Unit]\nDescription=Daily run of %1\n\n[Timer]\nOnCalendar=*-*-* %2:%3:00\n\n"
                          "[Install]\nWantedBy=timers.target\n")
        .arg(label)
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

int LaunchctlStandin(const QStringList &arguments, QByteArray &out, UserSystemd &systemd)
{
    const QString command = arguments.value(0);
    QStringList rest = arguments.mid(1);
    if (command == QLatin1String("list"))
        return List(rest, out);
    if (command == QLatin1String("load") || command == QLatin1String("unload")) {
        // -w and -F are dropped wherever they appear and have no effect; load or unload with
        // nothing left falls through to the usage line.
        rest.removeIf([](const QString &a) { return a == QLatin1String("-w") || a == QLatin1String("-F"); });
        if (!rest.isEmpty())
            return command == QLatin1String("load") ? Load(rest, out, systemd) : Unload(rest, out, systemd);
    }
    // Unknown commands and an empty argument list end here with exit code 64.
    Say(out,
        QStringLiteral("usage: launchctl load [-w] <plist>... | unload [-w] <plist>... | list [<label>]"));
    return 64;
}

} // namespace platform
