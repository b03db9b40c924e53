/*
 * Implements the base exception class and its helpers: each object keeps its message both as a
 * QString and as UTF-8 bytes for what(). Created passes each new object to a single process-wide
 * create hook, which is guarded by one mutex. The free functions map any std::exception to the run
 * time's class name and message.
 */
#include "rtl/Exceptions.h"

#include <cstring>
#include <mutex>

namespace {
std::mutex g_hookLock;
Exception::CreateHook &hookSlot()
{
    static Exception::CreateHook hook;
    return hook;
}
} // namespace

Exception::Exception(const QString &message, Notify notify)
    : m_message(message), m_utf8(message.toUtf8())
{
    if (notify == Notify::Yes)
        Created();
}

Exception::~Exception() = default;

void Exception::SetMessage(const QString &message)
{
    m_message = message;
    m_utf8 = message.toUtf8();
}

void Exception::SetCreateHook(CreateHook hook)
{
    std::lock_guard guard(g_hookLock);
    hookSlot() = std::move(hook);
}

Exception::CreateHook Exception::GetCreateHook()
{
    std::lock_guard guard(g_hookLock);
    return hookSlot();
}

void Exception::Created()
{
    // The hook is copied under the lock and called after the lock is released, so a hook may
    // itself set or read the hook without deadlocking on the non-recursive mutex.
    CreateHook hook;
    {
        std::lock_guard guard(g_hookLock);
        hook = hookSlot();
    }
    if (hook)
        hook(*this);
}

QString ExceptionText(const std::exception &e)
{
    return ExceptionClassName(e) + QStringLiteral(": ") + ExceptionMessage(e);
}

QString ExceptionMessage(const std::exception &e)
{
    if (auto *ex = dynamic_cast<const Exception *>(&e))
        return ex->Message();
    if (dynamic_cast<const std::bad_alloc *>(&e))
        return QString::fromLatin1(RtlText::OutOfMemory);
    return QString::fromUtf8(e.what());
}

QString ExceptionClassName(const std::exception &e)
{
    if (auto *ex = dynamic_cast<const Exception *>(&e))
        return QString::fromLatin1(ex->ClassName());
    if (dynamic_cast<const std::bad_alloc *>(&e))
        return QStringLiteral("EOutOfMemory");
    return QStringLiteral("Exception");
}

QString SysErrorMessage(int error)
{
    char buffer[256];
    const char *text = strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}
