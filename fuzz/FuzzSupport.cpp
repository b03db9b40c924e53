/*
 * Gives each fuzz process one private folder, made once under a chosen base, used as HOME and
 * TMPDIR and removed at exit, with the fuzz key set as the product's CipherKey. The other helpers
 * turn raw input into bytes, text or a cloneable stream, remove folder trees and abort on a failed
 * check.
 */
#include "fuzz/FuzzSupport.h"

#include "foundation/ProductSettings.h"
#include "rtl/Streams.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <ftw.h>
#include <unistd.h>

namespace fuzz {
namespace {
QString g_home;

int removeOne(const char *path, const struct stat *, int, struct FTW *)
{
    // ENOENT counts as done, so a vanished entry does not stop the walk; any other failure returns
    // -1 and ends nftw.
    return ::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

void removeHome()
{
    RemoveTree(g_home);
}

// A memory stream over shared bytes whose clones start at the same position.
class CloneableMemoryIStream : public TsuStreamAdapter
{
public:
    explicit CloneableMemoryIStream(const QByteArray &bytes)
        : TsuStreamAdapter(std::make_unique<TMemoryStream>(bytes)), m_bytes(bytes)
    {
    }

    HRESULT Clone(std::shared_ptr<IStream> *out) override
    {
        if (!out)
            return STG_E_INVALIDPOINTER;
        auto clone = std::make_shared<CloneableMemoryIStream>(m_bytes);
        // The clone gets its own stream over the same bytes, moved to this stream's position.
        clone->Stream().Seek(Stream().Position(), TSeekOrigin::soBeginning);
        *out = std::move(clone);
        return S_OK;
    }

private:
    QByteArray m_bytes;
};

void initIn(const char *base)
{
    static std::once_flag once;
    // Only the first call runs, so the base that the first Init or InitInMemory passes decides for
    // the process.
    std::call_once(once, [base] {
        QByteArray pattern = QByteArray(base) + "/velcrest-fuzz.XXXXXX";
        // mkdtemp replaces XXXXXX in place and creates the folder with mode 0700.
        if (!::mkdtemp(pattern.data())) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        g_home = QFile::decodeName(pattern);
        ::setenv("HOME", pattern.constData(), 1);
        ::setenv("TMPDIR", pattern.constData(), 1);
        std::atexit(removeHome);
        ProductSettings::SetValue(QStringLiteral("CipherKey"), QString::fromLatin1(kCipherKeyHex));
    });
}
} // namespace

void Init()
{
    const char *base = std::getenv("VELCREST_FUZZ_TMP");
    initIn(base && *base ? base : "/tmp");
}

void InitInMemory()
{
    static const bool shm = ::access("/dev/shm", W_OK | X_OK) == 0;
    if (shm)
        initIn("/dev/shm");
    else
        Init();
}

const QString &Home()
{
    return g_home;
}

TAESKey CipherKey()
{
    TAESKey key;
    AESKeyFromHex(QString::fromLatin1(kCipherKeyHex), key);
    return key;
}

QString Utf16(const uint8_t *data, size_t size)
{
    // Host byte order, half the size rounded down: 5 bytes give 2 code units.
    return QString(reinterpret_cast<const QChar *>(data), static_cast<qsizetype>(size / 2));
}

QString Utf8(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

std::shared_ptr<IStream> MemoryIStream(const QByteArray &bytes)
{
    return std::make_shared<CloneableMemoryIStream>(bytes);
}

void RemoveTree(const QString &path)
{
    if (path.isEmpty())
        return;
    ::nftw(QFile::encodeName(path).constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

void Fail(const char *file, int line, const char *what)
{
    std::fprintf(stderr, "fuzz: %s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz
