#include "player/vcVcpConfiguratorUtilsUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "rtl/Format.h"
#include "foundation/suCryptUtilsUnit.h"
#include "foundation/suStreamsUnit.h"

#include <QByteArray>
#include <QFile>

#include <sys/stat.h>

namespace {
bool hasVcpExtension(const QString &fileName)
{
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const QString last = fileName.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && VcpNamesEqual(last.mid(dot), QStringLiteral(".vcp"));
}

// Symbolic links followed; only a regular file counts. A FIFO or a device would block the open or
// the reads for ever, and a folder holds no container.
bool fileExists(const QString &fileName)
{
    struct stat st;
    const QByteArray path = QFile::encodeName(fileName);
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

std::unique_ptr<TConfigurator> LoadConfigFromFile(const QString &fileName)
{
    if (!hasVcpExtension(fileName))
        throw Exception(QStringLiteral("Player support only vcp files"));
    if (!fileExists(fileName))
        throw Exception(Format("File not found %s", {fileName}));
    auto stream = std::make_shared<TsuIFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    return LoadConfigFromStream(std::move(stream), true);
}

std::unique_ptr<TConfigurator> LoadConfigFromStream(std::shared_ptr<IStream> stream, bool checkIntegrity)
{
    TvcVcpReader reader(std::move(stream));
    return LoadConfigFromReader(reader, checkIntegrity);
}

std::unique_ptr<TConfigurator> LoadConfigFromReader(TvcVcpReader &reader, bool checkIntegrity)
{
    std::unique_ptr<TStream> entry = reader.GetStream(QStringLiteral("config"));
    // Damage is reported before a missing entry: a cut-short container may lack it.
    if (checkIntegrity && !reader.CheckIntegrity())
        throw Exception(
            Translate(QStringLiteral("Файл битый, не докачался, попробуйте скачать его еще раз")));
    if (!entry)
        throw Exception(QStringLiteral("Error receiving config stream"));
    return ParseConfigEntry(*entry);
}

std::unique_ptr<TConfigurator> ParseConfigEntry(TStream &entry)
{
    // No configuration comes near this size; a larger entry is damage or an attack, and reading it
    // whole could take all memory.
    constexpr int64_t kMaxConfigEntry = int64_t(16) << 20;
    const int64_t size = entry.Size();
    if (size > kMaxConfigEntry)
        throw Exception(QStringLiteral("Error receiving config stream"));
    auto config = std::make_unique<TConfigurator>();
    const int64_t units = size / 2;
    QByteArray bytes(units * 2, Qt::Uninitialized);
    entry.ReadBuffer(bytes.data(), bytes.size());
    // An empty result (a text that does not decipher) gives an empty tree: every key reads its default.
    config->LoadXML(DecryptString(Utf16LEToString(bytes)));
    return config;
}

QString GetEncryptedContentHash(const TConfigurator &config)
{
    const QString hash = config.GetVariable(QStringLiteral("Params"), QStringLiteral("EncryptedContentHash"));
    return hash == QString(32, QLatin1Char('0')) ? QString() : hash;
}

QString GetCashPoints(const TConfigurator &config)
{
    return config.GetVariable(QStringLiteral("InetPartners"), QStringLiteral("CashPoints"));
}

QString GetConfigBookId(const TConfigurator &config)
{
    return config.GetVariable(QStringLiteral("Params"), QStringLiteral("ID"));
}
