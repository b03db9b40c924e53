// A container of several GB made of sparse entries: looking up and loading the configuration reads
// the entry headers and the entry, never the data it skips.

#include "foundation/ProductSettings.h"
#include "foundation/suStreamsUnit.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"
#include "tools/vcppack/CountingStream.h"
#include "tools/vcppack/VcpWriter.h"

#include <gtest/gtest.h>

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
