#include "foundation/suDumpAllExceptionHandlers.h"

#include "foundation/suCryptUtilsUnit.h"
#include "foundation/suExceptionStackInfoUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "foundation/suFixShowExceptionUnit.h"
#include "platform/Alerts.h"
#include "platform/Folders.h"
#include "rtl/Exceptions.h"
#include "rtl/ThrowSites.h"
#include "rtl/TickCount.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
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
    RaiseHook saved = nullptr;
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

// Makes the log file `path` (kept, empty) and tells whether it takes bytes: it can be created, and
// its volume has room for its first block; a plain file there already (a start in the same
// millisecond) is shared.
bool canTakeLog(const QByteArray &path)
{
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.constData(), kFlags | O_CREAT | O_EXCL, 0600);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST)
        fd = ::open(path.constData(), kFlags | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (usable && made) {
        // Room is asked for and given back: a full volume still lets an empty file be made.
        const int error = ::posix_fallocate(fd, 0, 1);
        if (error == ENOSPC || error == EDQUOT || ::ftruncate(fd, 0) != 0)
            usable = false;
    }
    ::close(fd);
    return usable;
}

// The stack of the throwing thread from the code that threw, up to kMaxStackLines lines, ended by
// "---" when the end marker cut it short; "" when there is none.
__attribute__((noinline)) QString stackLines(uintptr_t site)
{
    // The frames above the throwing code: this routine, the hook and the throw routine.
    constexpr int kOwnFrames = 3;
    constexpr int kSearched = 8;
    void *frames[kSearched + kMaxStackLines];
    const int n = backtrace(frames, kSearched + kMaxStackLines);
    int first = kOwnFrames;
    for (int i = 0; i < std::min(n, kSearched); ++i) {
        // A wrapped backtrace may give the address one byte before the return address.
        const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
        if (site != 0 && (address == site || address + 1 == site)) {
            first = i;
            break;
        }
    }
    int count = std::clamp(n - first, 0, kMaxStackLines);
    bool ended = false;
    for (int i = 0; i < count; ++i) {
        if (reinterpret_cast<uintptr_t>(frames[first + i]) == kStackEnd) {
            count = i;
            ended = true;
            break;
        }
    }
    if (count == 0)
        return QString();
    // Each address is a return address; the byte before it lies in the call itself, so a call that
    // is the last instruction of its function (a throw) is not named after the function behind it.
    for (int i = 0; i < count; ++i)
        frames[first + i] = static_cast<char *>(frames[first + i]) - 1;
    QString text = TExceptionStackInfo::GetSymbols(frames + first, count);
    if (ended)
        text += QStringLiteral("\n---");
    return text;
}

// The class name of a thrown object of a std::exception class: the run time's name for its own
// classes, else the C++ name of the thrown type.
QString className(const std::exception &e, const std::type_info &type)
{
    if (dynamic_cast<const Exception *>(&e) || dynamic_cast<const std::bad_alloc *>(&e))
        return ExceptionClassName(e);
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                 std::free);
    return status == 0 && name ? QString::fromUtf8(name.get()) : QString::fromLatin1(type.name());
}

__attribute__((noinline)) void dumpHook(void *object, const std::type_info &type, uintptr_t site)
{
    State &s = state();
    if (!t_inHook) {
        t_inHook = true;
        try {
            QStringList lines{QStringLiteral("Raised exception")};
            // An object of any std::exception class is an exception object with a class and a
            // message; anything else thrown (an int, a pointer) has neither.
            if (const std::exception *e = ThrownAs<std::exception>(object, type))
                lines << QStringLiteral("Exception Data:")
                      << EncryptString(className(*e, type) + QStringLiteral(": ") + ExceptionMessage(*e));
            lines << QStringLiteral("Stack:");
            const QString stack = stackLines(site);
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
        s.saved(object, type, site);
}

} // namespace

bool Start()
{
    State &s = state();
    if (s.on)
        return true;
    s.saved = GetRaiseHook();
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
    // Only a folder of this user's own that others cannot enter takes the log (one that is open to
    // others is closed first); otherwise the lines go to standard output alone, and the announcement
    // says so instead of naming a folder that gets nothing.
    QString logFileName;
    if (platform::MakePrivateFolders(desktop) && platform::UsePrivateFolder(folder)) {
        logFileName = QStringLiteral("%1/%2/%3.log").arg(desktop, kFolder).arg(GetTickCount64());
        // Named only when the log really can be written there: a folder of the user's own that is
        // read-only, or a full volume, takes nothing either.
        if (!canTakeLog(QFile::encodeName(logFileName)))
            logFileName.clear();
    }
    writeLines({QStringLiteral("Dump mode enabled, save logs to:"),
                logFileName.isEmpty() ? QString::fromLatin1(kStandardOutput) : folder + QLatin1Char('/')});
    if (!logFileName.isEmpty()) {
        s.logFileName = logFileName;
        s.logPath = QFile::encodeName(logFileName);
    }
    s.on = true;
    SetRaiseHook(&dumpHook);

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
    SetRaiseHook(s.saved);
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
