/*
 * Writes the bytes to a new temporary file beside the target, syncs and closes it, and only then
 * renames it over the target name. Once the temporary file exists, every failure removes it and
 * raises EFCreateError with the system's message.
 */
#include "rtl/WholeFile.h"

#include "rtl/Exceptions.h"
#include "rtl/Format.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void WriteFileWhole(const QString &fileName, const QByteArray &bytes, mode_t mode)
{
    const QByteArray target = QFile::encodeName(fileName);
    QByteArray temp = target + ".tmp.XXXXXX";
    auto fail = [&](int error) {
        ::unlink(temp.constData());
        throw EFCreateError(Format(RtlText::CreateFileError, {fileName, SysErrorMessage(error)}));
    };
    // A unique name per write, so writers in threads of one process never share a temporary file.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError(Format(RtlText::CreateFileError, {fileName, SysErrorMessage(errno)}));
    if (::fchmod(fd, mode) != 0) {
        const int error = errno;
        ::close(fd);
        fail(error);
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        // EINTR retries at the same offset. A write that returns 0 makes no progress, so it is
        // reported as EIO instead of looping forever.
        const ssize_t put = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            const int error = put < 0 ? errno : EIO;
            ::close(fd);
            fail(error);
        }
        done += put;
    }
    // Close runs even when fsync fails, so the descriptor is never leaked; the fsync error is
    // reported first.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0)
        fail(synced != 0 ? synced : closed);
    if (::rename(temp.constData(), target.constData()) != 0)
        fail(errno);
}
