/*
 * Routes alerts to a replaceable sink held under a mutex, falling back to writing "Title: Message"
 * on standard error when no sink is set.
 */
#include "platform/Alerts.h"

#include <QByteArray>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {
std::mutex g_sinkLock;
AlertSink g_sink;
} // namespace

void WriteAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        // A failed write other than an interruption ends the call silently, and the remaining
        // bytes are dropped.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= n;
    }
}

bool AlertsForcedToStderr()
{
    const char *v = std::getenv("VELCREST_ALERTS");
    return v && std::strcmp(v, "stderr") == 0;
}

void WriteAlertToStderr(AlertLevel, const QString &message, const QString &title)
{
    WriteAll(2, (title + QStringLiteral(": ") + message + QLatin1Char('\n')).toUtf8());
}

void ShowAlert(AlertLevel level, const QString &message, const QString &title)
{
    // The sink is copied out under the lock and called after the lock is released, so a sink that
    // blocks until the user closes a box, or that calls SetAlertSink itself, neither holds nor
    // deadlocks on g_sinkLock.
    AlertSink sink;
    {
        std::lock_guard guard(g_sinkLock);
        sink = g_sink;
    }
    if (!sink)
        WriteAlertToStderr(level, message, title);
    else
        sink(level, message, title);
}

AlertSink SetAlertSink(AlertSink sink)
{
    std::lock_guard guard(g_sinkLock);
    AlertSink old = std::move(g_sink);
    g_sink = std::move(sink);
    return old;
}

} // namespace platform
