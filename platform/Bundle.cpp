/*
 * Finds the running program's bundle from the executable's resolved path under /proc, unless a
 * test override is set under g_lock.
 */
#include "platform/Bundle.h"

#include <QFileInfo>

#include <mutex>

namespace platform {

namespace {
std::mutex g_lock;
QString g_bundleOverride;
} // namespace

QString ExecutablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString BundlePathForExecutable(const QString &executablePath)
{
    QString dir = QFileInfo(executablePath).absolutePath();
    const QString tail = QStringLiteral("/Contents/MacOS");
    // For example, /a/X.app/Contents/MacOS/x gives /a/X.app/Contents/MacOS, which is cut to
    // /a/X.app; /opt/bin/x stays /opt/bin.
    if (dir.endsWith(tail)) {
        dir.chop(tail.size());
        return dir;
    }
    return dir;
}

QString MainBundlePath()
{
    {
        std::lock_guard guard(g_lock);
        if (!g_bundleOverride.isEmpty())
            return g_bundleOverride;
    }
    return BundlePathForExecutable(ExecutablePath());
}

void SetMainBundlePathForTesting(const QString &path)
{
    std::lock_guard guard(g_lock);
    g_bundleOverride = path;
}

} // namespace platform
