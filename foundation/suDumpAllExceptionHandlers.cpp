#include "foundation/suDumpAllExceptionHandlers.h"

#include "foundation/suCryptUtilsUnit.h"
#include "foundation/suExceptionStackInfoUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "foundation/suFixShowExceptionUnit.h"
#include "platform/Alerts.h"
#include "platform/Folders.h"
#include "rtl/Exceptions.h"
#include "rtl/TickCount.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace dump_all_exceptions {

namespace {

const QString kMarker = QStringLiteral("DumpAllExceptions.txt");
const QString kFolder = QStringLiteral("DumpAllExceptions");
constexpr int kMaxStackLines = 20;
const uintptr_t kStackEnd = 0xBE00EF00;

struct State
{
    std::mutex lock; // one exception's lines at a time
    QString logFileName;
    QByteArray logPath;
    Exception::CreateHook saved;
    bool on = false;
};

State &state()
{
    static State *s = new State; // never destroyed: threads may still raise while the process ends
    return *s;
}

thread_local bool t_inHook = false;

// Writes the lines to standard output and appends them to the log; failures are ignored.
void writeLines(const QStringList &lines)
{
    QByteArray block;
    for (const QString &line : lines)
        block += line.toUtf8() + '\n';
    try {
        platform::WriteAll(STDOUT_FILENO, block);
    } catch (...) {
    }
    const QByteArray &path = state().logPath;
    if (path.isEmpty())
        return;
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    try {
        platform::WriteAll(fd, block);
    } catch (...) {
    }
    ::close(fd);
}

__attribute__((noinline)) QString stackLines()
{
    TExceptionStackInfo info;
    // Captured in this frame, as the stack capture hook does, so the first line is the code that
    // made the exception.
    TExceptionStackInfo::Capture(info, std::max(0, TExceptionStackInfo::DroppedFrames()) + 1);
    int count = std::min(info.Count, kMaxStackLines);
    bool ended = false;
    for (int i = 0; i < count; ++i) {
        if (reinterpret_cast<uintptr_t>(info.Stack[i]) == kStackEnd) {
            count = i;
            ended = true;
            break;
        }
    }
    if (count == 0)
        return QString();
    QString text = TExceptionStackInfo::GetSymbols(info.Stack, count);
    if (ended)
        text += QStringLiteral("\n---");
    return text;
}

__attribute__((noinline)) void dumpHook(Exception &e)
{
    State &s = state();
    if (!t_inHook) {
        t_inHook = true;
        try {
            QStringList lines{
                QStringLiteral("Raised exception"), QStringLiteral("Exception Data:"),
                EncryptString(QString::fromLatin1(e.ClassName()) + QStringLiteral(": ") + e.Message()),
                QStringLiteral("Stack:")};
            const QString stack = stackLines();
            if (!stack.isEmpty())
                lines << stack;
            std::lock_guard guard(s.lock);
            writeLines(lines);
        } catch (...) {
            // Nothing logged for this one.
        }
        t_inHook = false;
    }
    if (s.saved)
        s.saved(e);
}

} // namespace

bool Start()
{
    State &s = state();
    if (s.on)
        return true;
    s.saved = Exception::GetCreateHook();
    QString desktop, downloads;
    try {
        desktop = GetDesktopFolder(); // made when missing
        if (desktop.isEmpty())
            desktop = platform::DesktopFolder();
        downloads = platform::DownloadsFolder();
    } catch (const std::exception &) {
        return false; // no usable home folder: no place for a marker either
    }
    if (!QFileInfo::exists(desktop + QLatin1Char('/') + kMarker) &&
        !QFileInfo::exists(downloads + QLatin1Char('/') + kMarker))
        return false;

    const QString folder = desktop + QLatin1Char('/') + kFolder;
    writeLines({QStringLiteral("Dump mode enabled, save logs to:"), folder + QLatin1Char('/')});
    platform::MakePrivateFolders(folder);
    s.logFileName = QStringLiteral("%1/%2/%3.log").arg(desktop, kFolder).arg(GetTickCount64());
    s.logPath = s.logFileName.toLocal8Bit();
    s.on = true;
    Exception::SetCreateHook(&dumpHook);

    ShowNoteAlert(QStringLiteral("Debug mode enabled"), QStringLiteral("Information"));
    {
        std::lock_guard guard(s.lock);
        writeLines({QStringLiteral("Run application:"), GetRealApplicationPath()});
    }
    return true;
}

void Stop()
{
    State &s = state();
    if (!s.on)
        return;
    Exception::SetCreateHook(s.saved);
    // The saved hook stays: a thread that took the dump hook just before may still chain to it.
    std::lock_guard guard(s.lock);
    s.logFileName.clear();
    s.logPath.clear();
    s.on = false;
}

QString LogFileName()
{
    State &s = state();
    std::lock_guard guard(s.lock);
    return s.logFileName;
}

} // namespace dump_all_exceptions
