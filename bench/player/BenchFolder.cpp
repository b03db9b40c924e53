#include "bench/player/BenchFolder.h"

#include <QCoreApplication>
#include <QDir>

namespace {
// Removes the folder at exit; holds its own copy of the path (the static below may be gone by then).
struct Cleanup
{
    ~Cleanup()
    {
        if (!dir.isEmpty())
            QDir(dir).removeRecursively();
    }
    QString dir;
} g_cleanup;
} // namespace

QString BenchFolder()
{
    static const QString dir = [] {
        QString base = qEnvironmentVariable("VELCREST_BENCH_DIR");
        if (base.isEmpty())
            base = QDir::tempPath();
        const QString path =
            base + QStringLiteral("/velcrest-bench-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(path);
        g_cleanup.dir = path;
        return path;
    }();
    return dir;
}
