/*
 * Keeps a per-user launchd agent, which runs the cache-cleaning script, in step with the cache
 * path and lifetime setting. InstallNetCacheCleanerAgent drives the rest: it asks launchd whether
 * the job is loaded and leaves a matching one alone. Otherwise it unloads the job and deletes its
 * plist, then, for a positive lifetime, writes a new plist naming the bundled script and loads it.
 * Success is judged by asking launchd again. Progress and failures go to standard output as lines.
 */
#include "net/vcNetCacheCleanerMac.h"

#include "foundation/suFileUtilsUnit.h"
#include "platform/Folders.h"
#include "platform/Launchd.h"
#include "platform/ProcessOutput.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>

const QString NetCacheCleanerAgentLabel = QStringLiteral("com.velcrest.NetCacheCleaner");

namespace {

const QString kScriptName = QStringLiteral("vcNetCacheCleaner.Mac.sh");

// Flushing after each line keeps messages in order even when output is a pipe.
void Say(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

QString NormalizeCleanerCachePath(const QString &path)
{
    if (path.isEmpty())
        return {};
    // Example: "cache" with current folder /tmp/run becomes /tmp/run/cache/. This form is the one
    // written into the plist and compared against later.
    QString absolute = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    if (!absolute.endsWith(QLatin1Char('/')))
        absolute += QLatin1Char('/');
    return absolute;
}

QByteArray NetCacheCleanerPlistText(const QString &scriptPath, const QString &cachePath, int32_t lifeDays)
{
    // The agent runs sh with the script, the cache folder and the lifetime in days as arguments.
    // It starts daily at hour 10, minute 0, and at load, only in the graphical login session, with
    // low-priority disk access.
    const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                        "<plist version=\"1.0\">\n"
                                        "<dict>\n"
                                        "\t<key>Label</key>\n"
                                        "\t<string>%1</string>\n"
                                        "\t<key>ServiceDescription</key>\n"
                                        "\t<string>Clean unused network cache of Velcrest Player</string>\n"
                                        "\t<key>ProgramArguments</key>\n"
                                        "\t<array>\n"
                                        "\t\t<string>sh</string>\n"
                                        "\t\t<string>%2</string>\n"
                                        "\t\t<string>%3</string>\n"
                                        "\t\t<string>%4</string>\n"
                                        "\t</array>\n"
                                        "\t<key>StartCalendarInterval</key>\n"
                                        "\t<dict>\n"
                                        "\t\t<key>Minute</key><integer>0</integer>\n"
                                        "\t\t<key>Hour</key><integer>10</integer>\n"
                                        "\t</dict>\n"
                                        "\t<key>LowPriorityIO</key>\n"
                                        "\t<true/>\n"
                                        "\t<key>RunAtLoad</key>\n"
                                        "\t<true/>\n"
                                        "\t<key>LimitLoadToSessionType</key>\n"
                                        "\t<string>Aqua</string>\n"
                                        "</dict>\n"
                                        "</plist>\n")
                             .arg(NetCacheCleanerAgentLabel.toHtmlEscaped(), scriptPath.toHtmlEscaped(),
                                  cachePath.toHtmlEscaped(), QString::number(lifeDays));
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

bool WriteNetCacheCleanerPlist(const QString &plistPath, const QString &scriptPath, const QString &cachePath,
                               int32_t lifeDays)
{
    const QByteArray bytes = NetCacheCleanerPlistText(scriptPath, cachePath, lifeDays);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old plist in place.
    QSaveFile file(plistPath);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

bool NetCacheCleanerPlistMatches(const QString &plistPath, const QString &cachePath, int32_t lifeDays)
{
    // A zero lifetime never matches, so a loaded agent gets unloaded when cleaning is turned off.
    if (lifeDays <= 0)
        return false;
    QFile file(plistPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString error;
    const std::optional<QVariantMap> root =
        platform::ParsePropertyList(file.readAll(), platform::PropertyListFaults::Reject, &error);
    if (!root) {
        const QByteArray line = (plistPath + QStringLiteral(": ") + error).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        return false;
    }
    const QVariant arguments = root->value(QStringLiteral("ProgramArguments"));
    if (arguments.typeId() != QMetaType::QVariantList)
        return false;
    QStringList args;
    for (const QVariant &a : arguments.toList())
        args << a.toString();
    // The cache path is compared as exact text, so both sides must be in the normalised form. A
    // script file that no longer exists counts as a mismatch.
    if (args.size() < 4 || args[0] != QLatin1String("sh") || !QFileInfo(args[1]).isFile() ||
        args[2] != cachePath)
        return false;
    const QByteArray days = args[3].toLatin1();
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(days.constData(), days.constData() + days.size(), value);
    // The whole argument must be a decimal number: "30" matches a lifetime of 30, while "30x", "
    // 30" or an empty string do not.
    return ec == std::errc() && end == days.constData() + days.size() && !days.isEmpty() && value == lifeDays;
}

// The return value says whether launchd gave a usable answer. The registered flag says whether the
// job is loaded, and it stays false on any failure.
bool IsLaunchdJobRegistered(const QString &label, bool &registered)
{
    registered = false;
    const platform::LaunchdJobReply reply = platform::Launchd().GetJob(label);
    switch (reply.kind) {
    case platform::LaunchdJobReply::Kind::RequestFailed:
        Say(QStringLiteral("Failed call launch_data_dict_insert with false result"));
        return false;
    case platform::LaunchdJobReply::Kind::NoReply:
        Say(QStringLiteral("Failed call launch_msg with nil result"));
        return false;
    case platform::LaunchdJobReply::Kind::Error:
        // ESRCH means launchd knows no such job: a usable answer that it is not loaded.
        if (reply.error == ESRCH)
            return true;
        Say(QStringLiteral("Failed to check launchd job is registered: ") +
            QString::fromLocal8Bit(std::strerror(reply.error)));
        return false;
    case platform::LaunchdJobReply::Kind::Job:
        registered = true;
        return true;
    }
    return false;
}

void RunLaunchctl(const QString &plistPath, bool load)
{
    const QFileInfo plist(plistPath);
    // launchctl runs in the plist's folder and is given only the plist's file name.
    const platform::ProcessOutput result = platform::RunAndCollectOutput(
        platform::LaunchctlProgram(),
        {load ? QStringLiteral("load") : QStringLiteral("unload"), QStringLiteral("-w"), plist.fileName()},
        plist.absolutePath());
    // The exit code is only printed; callers check the outcome by asking launchd.
    Say(QStringLiteral("Exit code %1 unload result: %2")
            .arg(result.exitCode)
            .arg(QString::fromUtf8(result.output)));
}

bool InstallNetCacheCleanerAgent(const QString &cachePath, int32_t lifeDays)
{
    // A negative lifetime (a hand-edited setting) wants no agent, as 0 does.
    if (lifeDays < 0)
        lifeDays = 0;
    QString dir;
    // The home folder lookup can throw; that ends the install, and its message is printed.
    try {
        dir = platform::HomeFolder() + QStringLiteral("/Library/LaunchAgents/");
    } catch (const std::exception &e) {
        Say(QString::fromUtf8(e.what()));
        return false;
    }
    const QString folder = NormalizeCleanerCachePath(cachePath);
    // Only a positive lifetime needs a folder. With 0, an empty one is fine, since nothing is
    // written.
    if (lifeDays > 0 && folder.isEmpty()) {
        Say(QStringLiteral("Unable use cache path ") + cachePath);
        return false;
    }
    if (!QFileInfo(dir).isDir()) {
        // With no agents folder there is no plist of ours to remove.
        if (lifeDays == 0)
            return true;
        if (!QDir().mkpath(dir)) {
            Say(QStringLiteral("Unable create path  ") + dir);
            return false;
        }
    }
    const QString plist = dir + NetCacheCleanerAgentLabel + QStringLiteral(".plist");
    bool registered = false;
    if (!IsLaunchdJobRegistered(NetCacheCleanerAgentLabel, registered))
        return false;
    if (registered) {
        // Example: a loaded agent for /tmp/run/cache/ with 30 days, and a request for the same,
        // leaves nothing to do.
        if (NetCacheCleanerPlistMatches(plist, folder, lifeDays))
            return true;
        RunLaunchctl(plist, false);
        // Stops unless launchd confirms the job is gone, so the plist is never replaced under a
        // loaded job.
        if (!IsLaunchdJobRegistered(NetCacheCleanerAgentLabel, registered) || registered)
            return false;
        QFile::remove(plist);
    } else if (lifeDays == 0) {
        // Ours and not loaded: left in place it would come back at the next login.
        QFile::remove(plist);
    }
    // From here the lifetime is positive, and a new agent is written and loaded.
    if (lifeDays == 0)
        return true;
    const QString script = GetMainBundlePath() + QStringLiteral("Contents/Resources/") + kScriptName;
    if (!QFileInfo(script).isFile()) {
        Say(QStringLiteral("Unable find cleaner script ") + script);
        return false;
    }
    if (!WriteNetCacheCleanerPlist(plist, script, folder, lifeDays)) {
        Say(QStringLiteral("Unable write ") + plist);
        return false;
    }
    RunLaunchctl(plist, true);
    // Asks launchd again; the result is true only when the new job is loaded.
    return IsLaunchdJobRegistered(NetCacheCleanerAgentLabel, registered) && registered;
}
