/*
 * Hands an online file's address to the player and starts the player: CreateVcpUrlFile writes the
 * address into a new file named from SystemTempFolder and NewGuidText and returns its path, which
 * StartPlayerProcess passes as the player's one argument.
 */
#include "player/vcPlayerUtilsUnit.h"

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "platform/BundleInfo.h"
#include "platform/ProcessStart.h"

#include <QFile>

#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

QString SystemTempFolder()
{
    QString folder;
    // Precedence follows this order, and a variable set to an empty value is skipped like an unset
    // one.
    for (const char *name : {"TMP", "TMPDIR", "TEMP"}) {
        const char *value = std::getenv(name);
        if (value && *value) {
            folder = QFile::decodeName(value);
            break;
        }
    }
    if (folder.isEmpty())
        folder = QStringLiteral("/tmp");
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString NewGuidText()
{
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        throw EOSError(QStringLiteral("Cannot create a GUID"));
    // Only the version nibble and the two variant bits are overwritten, so the other 122 bits stay
    // random.
    b[6] = (b[6] & 0x0F) | 0x40; // version 4
    b[8] = (b[8] & 0x3F) | 0x80; // RFC 4122 variant
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(b), sizeof b).toHex().toUpper();
    return QStringLiteral("{%1-%2-%3-%4-%5}")
        .arg(QString::fromLatin1(hex.mid(0, 8)), QString::fromLatin1(hex.mid(8, 4)),
             QString::fromLatin1(hex.mid(12, 4)), QString::fromLatin1(hex.mid(16, 4)),
             QString::fromLatin1(hex.mid(20, 12)));
}

QString CreateVcpUrlFile(const QString &url)
{
    const QString fileName = Format("%s%s.vcpurl", {SystemTempFolder(), NewGuidText()});
    // O_EXCL with O_NOFOLLOW makes the open fail rather than reuse an existing file or follow a
    // link at this name.
    const int fd = ::open(QFile::encodeName(fileName).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EFCreateError(Format(RtlText::CreateFileError, {fileName, SysErrorMessage(errno)}));
    const QByteArray bytes = url.toUtf8();
    qsizetype done = 0;
    // A short write continues from the new offset, and an interrupted call is retried.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is kept here because close and unlink can change it, and the partial file is
            // removed.
            const int error = errno;
            ::close(fd);
            ::unlink(QFile::encodeName(fileName).constData());
            throw EWriteError(Format("Cannot write %s: %s", {fileName, SysErrorMessage(error)}));
        }
        done += n;
    }
    ::close(fd);
    return fileName;
}

void StartPlayerProcess(const QString &appPath, const QString &argument)
{
    const QString executable = platform::BundleExecutablePath(appPath);
    if (executable.isEmpty())
        throw Exception(Format("Player start failed: %s", {"no executable in " + appPath}));
    try {
        platform::StartDetachedProcess(executable, {argument});
    } catch (const EOSError &e) {
        throw Exception(Format("Player start failed: %s", {e.Message()}));
    }
}
