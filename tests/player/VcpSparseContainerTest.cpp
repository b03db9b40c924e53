// A container of several GB made of sparse entries: looking up and loading the configuration reads
// the entry headers and the entry, never the data it skips.

#include "foundation/ProductSettings.h"
#include "foundation/suStreamsUnit.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"
#include "tools/vcppack/CountingStream.h"
#include "tools/vcppack/VcpWriter.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <atomic>

TEST(VcpSparseContainer, LoadingTheConfigReadsOnlyHeadersAndTheEntry)
{
    const QString keyHex = QStringLiteral("0f0e0d0c0b0a09080706050403020100");
    ProductSettings::SetValue(QStringLiteral("CipherKey"), keyHex);
    TAESKey key;
    ASSERT_TRUE(AESKeyFromHex(keyHex, key));
    const QByteArray config = vcp::EncipheredConfig(
        QStringLiteral(
            "<config><table name=\"Params\"><variable name=\"ID\">big</variable></table></config>"),
        key);

    const QString path = QString::fromLocal8Bit(qgetenv("TMPDIR")) + QStringLiteral("/big.vcp");
    {
        vcp::Writer writer(path);
        for (const char *name : {"video", "a.zip", "a.zip.sign"})
            writer.AddSparseEntry(name, int64_t(3) << 30);
        writer.AddEntry("config", config);
        writer.Close();
    }
    const int64_t headers = 8 + (4 + 5 + 8) + (4 + 5 + 8) + (4 + 10 + 8) + (4 + 6 + 8);

    auto count = std::make_shared<std::atomic<int64_t>>(0);
    auto stream =
        std::make_shared<vcp::CountingStream>(std::make_shared<TsuIFileStream>(path, fmOpenRead), count);
    auto loaded = LoadConfigFromStream(stream, true);
    EXPECT_EQ(GetConfigBookId(*loaded), QStringLiteral("big"));
    // The lookup and the integrity walk each read the headers once; the entry is read once.
    EXPECT_LE(count->load(), 2 * headers + config.size());
}

namespace {
// Refuses every read once `budget` bytes have been read through it or its clones.
class BudgetStream : public vcp::CountingStream
{
public:
    BudgetStream(std::shared_ptr<IStream> inner, std::shared_ptr<std::atomic<int64_t>> count, int64_t budget)
        : CountingStream(std::move(inner), count), m_count(std::move(count)), m_budget(budget)
    {
    }
    HRESULT Read(void *buffer, uint32_t count, uint32_t *done) override
    {
        if (m_count->load() + count > m_budget)
            return E_FAIL;
        return CountingStream::Read(buffer, count, done);
    }

private:
    std::shared_ptr<std::atomic<int64_t>> m_count;
    int64_t m_budget;
};
} // namespace

TEST(VcpSparseContainer, LookupsSkipNamesThatCannotMatch)
{
    // A 512 MiB name (a hole in the file) before the entries that are looked up.
    const QString path = QString::fromLocal8Bit(qgetenv("TMPDIR")) + QStringLiteral("/bigname.vcp");
    constexpr int32_t kHugeName = 512 << 20;
    {
        vcp::Writer writer(path);
        QByteArray length(4, '\0');
        qToLittleEndian<int32_t>(kHugeName, length.data());
        writer.AddRaw(length);
        writer.AddHole(kHugeName);
        QByteArray size(8, '\0');
        qToLittleEndian<int64_t>(2, size.data());
        writer.AddRaw(size + "xy");
        writer.AddEntry("config", "abc");
        writer.AddEntry("\xD0\xB2\xD0\xB8\xD0\xB4\xD0\xB5\xD0\xBE", "utf-8 name"); // 5 letters in 10 bytes
        writer.Close();
    }
    struct Case
    {
        QString name;
        QByteArray data; // null: not found
    };
    const Case cases[] = {
        {QStringLiteral("config"), "abc"},
        {QStringLiteral("видео"), "utf-8 name"},
        {QStringLiteral("missing"), QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        auto count = std::make_shared<std::atomic<int64_t>>(0);
        // The headers, the names that may match and the entry: nothing near the huge name's size.
        TvcVcpReader reader(
            std::make_shared<BudgetStream>(std::make_shared<TsuIFileStream>(path, fmOpenRead), count, 4096));
        auto window = reader.Find(c.name);
        if (c.data.isNull()) {
            EXPECT_EQ(window, nullptr);
            continue;
        }
        ASSERT_NE(window, nullptr);
        TsuOleStream entry(window);
        EXPECT_EQ(entry.ReadAll(), c.data);
    }
    TvcVcpReader reader(std::make_shared<TsuIFileStream>(path, fmOpenRead));
    EXPECT_TRUE(reader.CheckIntegrity());
}
