// The link file of a cache entry (any bytes), as an entry opening its key reads it: the entry goes on
// with the key the link's first line names (byte-order marks dropped) when that is a usable key
// (letters, digits, ".", "_" and "-", not starting with ".", at most 200 characters), else with its
// own key; its files are that key's, in the cache folder.

#include "foundation/vcSettingsUnit.h"
#include "fuzz/FuzzSupport.h"
#include "net/vcNetCacheFileUnit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const QString kKey = QStringLiteral("linkedkey");

// The key the link names, read on its own.
QString namedKey(QByteArray bytes)
{
    // The mark, and one more that UTF-8 decoding takes as its own.
    for (int i = 0; i < 2 && bytes.startsWith("\xEF\xBB\xBF"); ++i)
        bytes.remove(0, 3);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            bytes.truncate(i);
            break;
        }
    if (bytes.isEmpty() || bytes.size() > 200 || bytes.startsWith('.'))
        return QString();
    for (char c : bytes)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return QString();
    return QString::fromLatin1(bytes);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::InitInMemory();
    if (!UserSettings)
        InitUserSettings();
    if (size > 4096)
        return 0; // the entry reads the first 4096 bytes only
    QDir(EnsureNetCacheDir(true)).removeRecursively();
    const QString dir = EnsureNetCacheDir(true);
    {
        QFile link(dir + kKey + QStringLiteral(".link"));
        FUZZ_CHECK(link.open(QIODevice::WriteOnly));
        link.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const QString named = namedKey(fuzz::Bytes(data, size));
    const QString expected = named.isEmpty() ? kKey : named;
    {
        TvcNetCacheFile entry(kKey, false);
        FUZZ_CHECK(entry.CacheKey() == kKey);
        FUZZ_CHECK(entry.FinalCacheKey() == expected);
        char byte = 'x';
        entry.Write(&byte, 0, 1);
        entry.Flush();
    }
    // Nothing but the link and the final key's files, all in the cache folder.
    const QStringList files =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : files)
        FUZZ_CHECK(name == kKey + QStringLiteral(".link") || name == expected + QStringLiteral(".map") ||
                   name == expected + QStringLiteral(".cache"));
    FUZZ_CHECK(QFileInfo(dir + expected + QStringLiteral(".cache")).isFile());
    return 0;
}
