// A container of several GB made of sparse entries: looking up and loading the configuration reads
// the entry headers and the entry, never the data it skips.

#include "foundation/ProductSettings.h"
#include "foundation/suStreamsUnit.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"
#include "tools/vcppack/VcpWriter.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {
// Counts the bytes read through it and through every clone of it.
class CountingStream : public IStream
{
public:
    CountingStream(std::shared_ptr<IStream> inner, std::shared_ptr<std::atomic<int64_t>> count)
        : m_inner(std::move(inner)), m_count(std::move(count))
    {
    }
    HRESULT Read(void *buffer, uint32_t count, uint32_t *done) override
    {
        uint32_t n = 0;
        const HRESULT res = m_inner->Read(buffer, count, &n);
        *m_count += n;
        if (done)
            *done = n;
        return res;
    }
    HRESULT Write(const void *b, uint32_t c, uint32_t *d) override { return m_inner->Write(b, c, d); }
    HRESULT Seek(int64_t m, uint32_t o, uint64_t *p) override { return m_inner->Seek(m, o, p); }
    HRESULT SetSize(uint64_t s) override { return m_inner->SetSize(s); }
    HRESULT CopyTo(IStream &d, uint64_t c, uint64_t *r, uint64_t *w) override
    {
        return m_inner->CopyTo(d, c, r, w);
    }
    HRESULT Commit(uint32_t f) override { return m_inner->Commit(f); }
    HRESULT Revert() override { return m_inner->Revert(); }
    HRESULT LockRegion(uint64_t o, uint64_t c, uint32_t t) override { return m_inner->LockRegion(o, c, t); }
    HRESULT UnlockRegion(uint64_t o, uint64_t c, uint32_t t) override
    {
        return m_inner->UnlockRegion(o, c, t);
    }
    HRESULT Stat(TStatStg *s, uint32_t f) override { return m_inner->Stat(s, f); }
    HRESULT Clone(std::shared_ptr<IStream> *out) override
    {
        std::shared_ptr<IStream> inner;
        const HRESULT res = m_inner->Clone(&inner);
        *out = inner ? std::make_shared<CountingStream>(inner, m_count) : nullptr;
        return res;
    }

private:
    std::shared_ptr<IStream> m_inner;
    std::shared_ptr<std::atomic<int64_t>> m_count;
};
} // namespace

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
    auto stream = std::make_shared<CountingStream>(std::make_shared<TsuIFileStream>(path, fmOpenRead), count);
    auto loaded = LoadConfigFromStream(stream, true);
    EXPECT_EQ(GetConfigBookId(*loaded), QStringLiteral("big"));
    // The lookup and the integrity walk each read the headers once; the entry is read once.
    EXPECT_LE(count->load(), 2 * headers + config.size());
}
