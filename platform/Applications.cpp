/*
 * Resolves the applications folder and the registration tool, each from a test override under
 * g_lock, then an environment variable, then a default.
 */
#include "platform/Applications.h"

#include "platform/Bundle.h"

#include <QFileInfo>

#include <mutex>

namespace platform {

namespace {
std::mutex g_lock;
QString g_applications;
QString g_tool;

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}
} // namespace

QString ApplicationsFolder()
{
    {
        std::lock_guard guard(g_lock);
        // The override is stored with its trailing slash already added, so it is returned as is;
        // an empty one means none is set.
        if (!g_applications.isEmpty())
            return g_applications;
    }
    const QString env = qEnvironmentVariable("VELCREST_APPLICATIONS_FOLDER");
    if (!env.isEmpty())
        return withSlash(env);
    return QStringLiteral("/Applications/");
}

void SetApplicationsFolder(const QString &path)
{
    std::lock_guard guard(g_lock);
    g_applications = path.isEmpty() ? QString() : withSlash(path);
}

QString LaunchServicesTool()
{
    {
        std::lock_guard guard(g_lock);
        if (!g_tool.isEmpty())
            return g_tool;
    }
    const QString env = qEnvironmentVariable("VELCREST_LSREGISTER");
    if (!env.isEmpty())
        return env;
    // For example, an executable at /opt/x/bin/app gives /opt/x/bin/lsregister.
    return QFileInfo(ExecutablePath()).absolutePath() + QStringLiteral("/lsregister");
}

void SetLaunchServicesTool(const QString &path)
{
    std::lock_guard guard(g_lock);
    g_tool = path;
}

} // namespace platform
