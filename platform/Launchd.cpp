/*
 * Answers launchd's job question from marker files. The default port turns a label into its marker
 * path and reports the job as registered when anything exists at that path. Tests can put in their
 * own port and launchctl path. Both replacements sit behind one mutex, and each accessor takes
 * that mutex on every call.
 */
#include "platform/Launchd.h"

#include "platform/Bundle.h"
#include "platform/Folders.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace platform {

namespace {

class MarkerPort : public LaunchdPort
{
public:
    LaunchdJobReply GetJob(const QString &label) override
    {
        QString marker;
        try {
            // Any exception thrown while building the marker path is reported as NoReply, not as
            // an error number.
            marker = LaunchdJobMarker(label);
        } catch (...) {
            return {LaunchdJobReply::Kind::NoReply, 0};
        }
        if (marker.isEmpty())
            return {LaunchdJobReply::Kind::RequestFailed, 0};
        struct stat st;
        // lstat does not follow links, so a link at the label's name counts as registered even
        // when its target is gone. So does a file of any type.
        if (::lstat(QFile::encodeName(marker).constData(), &st) == 0)
            return {LaunchdJobReply::Kind::Job, 0};
        // A missing marker, or a path part that is not a folder, becomes ESRCH (no such job). Any
        // other errno is passed on unchanged.
        if (errno == ENOENT || errno == ENOTDIR)
            return {LaunchdJobReply::Kind::Error, ESRCH};
        return {LaunchdJobReply::Kind::Error, errno};
    }
};

std::mutex g_lock;
std::shared_ptr<LaunchdPort> g_port;
QString g_launchctl;

} // namespace

LaunchdPort &Launchd()
{
    static MarkerPort markers;
    std::lock_guard guard(g_lock);
    // A test port, when one is set, takes the place of the static marker port.
    return g_port ? *g_port : markers;
}

void SetLaunchdForTesting(std::shared_ptr<LaunchdPort> port)
{
    std::lock_guard guard(g_lock);
    g_port = std::move(port);
}

QString LaunchctlProgram()
{
    {
        std::lock_guard guard(g_lock);
        if (!g_launchctl.isEmpty())
            return g_launchctl;
    }
    return QFileInfo(ExecutablePath()).absolutePath() + QStringLiteral("/launchctl");
}

void SetLaunchctlProgramForTesting(const QString &path)
{
    std::lock_guard guard(g_lock);
    g_launchctl = path;
}

QString LaunchdRegistryFolder()
{
    return LibraryFolder() + QStringLiteral("/LaunchAgents/.standin");
}

QString LaunchdJobMarker(const QString &label)
{
    if (label.isEmpty() || label == QLatin1String(".") || label == QLatin1String("..") ||
        label.contains(QLatin1Char('/')) || label.contains(QChar(0)))
        return {};
    return LaunchdRegistryFolder() + QLatin1Char('/') + label;
}

} // namespace platform
