// Protected containers.
//
//   DigestEntry/proxy      MD5 of a large local entry through the container reader and the MD5 proxy
//                          stream (bytes per second).
//   DigestEntry/openssl    `openssl dgst -md5` on the same container file, for comparison.
//   ConfigFromSparse/<n>   loading the configuration out of a container of several GB of sparse entries,
//                          without (0) and with (1) the integrity walk; `bytes_read` counts what was read.
//
// Files go to $VELCREST_BENCH_DIR (default: the temporary folder) and are removed at the end. The size
// of the digested entry is $VELCREST_BENCH_ENTRY_MB (default 256).

#include "bench/player/BenchFolder.h"
#include "foundation/MD5.h"
#include "foundation/ProductSettings.h"
#include "foundation/suStreamsUnit.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"
#include "tools/vcppack/CountingStream.h"
#include "tools/vcppack/VcpWriter.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>

#include <atomic>
#include <cstring>
#include <random>

namespace {
const QString kKeyHex = QStringLiteral("000102030405060708090a0b0c0d0e0f");

int64_t entrySize()
{
    bool ok = false;
    const int mb = qEnvironmentVariableIntValue("VELCREST_BENCH_ENTRY_MB", &ok);
    return int64_t(ok && mb > 0 ? mb : 256) << 20;
}

// A container holding a config and a large "video" entry of random bytes.
QString largeEntryContainer()
{
    static const QString path = [] {
        const QString data = BenchFolder() + QStringLiteral("/video.bin");
        {
            QFile out(data);
            out.open(QIODevice::WriteOnly);
            std::mt19937_64 random(1);
            QByteArray block(1 << 20, Qt::Uninitialized);
            for (int64_t left = entrySize(); left > 0; left -= block.size()) {
                for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
                    const uint64_t v = random();
                    std::memcpy(block.data() + i, &v, 8);
                }
                out.write(block.constData(), std::min<int64_t>(left, block.size()));
            }
        }
        TAESKey key;
        AESKeyFromHex(kKeyHex, key);
        const QString container = BenchFolder() + QStringLiteral("/large.vcp");
        vcp::Writer writer(container);
        writer.AddEntry("config", vcp::EncipheredConfig(QStringLiteral("<config/>"), key));
        writer.AddFileEntry("video", data);
        writer.Close();
        QFile::remove(data);
        return container;
    }();
    return path;
}

// A container of four sparse entries of 2 GB and the config at its end.
QString sparseContainer()
{
    static const QString path = [] {
        TAESKey key;
        AESKeyFromHex(kKeyHex, key);
        const QString container = BenchFolder() + QStringLiteral("/sparse.vcp");
        vcp::Writer writer(container);
        for (const char *name : {"video", "a.zip", "a.zip.sign", "b.zip"})
            writer.AddSparseEntry(name, int64_t(2) << 30);
        writer.AddEntry(
            "config",
            vcp::EncipheredConfig(QStringLiteral("<config><table name=\"Params\"><variable name=\"ID\">sparse"
                                                 "</variable></table></config>"),
                                  key));
        writer.Close();
        return container;
    }();
    return path;
}

void DigestEntryThroughProxy(benchmark::State &state)
{
    const QString container = largeEntryContainer();
    int64_t bytes = 0;
    for (auto _ : state) {
        TvcVcpReader reader(std::make_shared<TsuIFileStream>(container, fmOpenRead | fmShareDenyWrite));
        std::unique_ptr<TStream> entry = reader.GetStream(QStringLiteral("video"));
        if (!entry) {
            state.SkipWithError("no video entry");
            return;
        }
        benchmark::DoNotOptimize(CalcStreamMD5(*entry));
        bytes += entry->Size();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(DigestEntryThroughProxy)->Name("DigestEntry/proxy")->Unit(benchmark::kMillisecond)->UseRealTime();

void DigestFileWithOpenssl(benchmark::State &state)
{
    const QString container = largeEntryContainer();
    const int64_t size = QFile(container).size();
    int64_t bytes = 0;
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-md5"), container});
        if (!p.waitForFinished(-1) || p.exitCode() != 0) {
            state.SkipWithError("openssl dgst -md5 failed");
            return;
        }
        bytes += size;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(DigestFileWithOpenssl)->Name("DigestEntry/openssl")->Unit(benchmark::kMillisecond)->UseRealTime();

void ConfigFromSparseContainer(benchmark::State &state)
{
    ProductSettings::SetValue(QStringLiteral("CipherKey"), kKeyHex);
    const QString container = sparseContainer();
    const bool checkIntegrity = state.range(0) != 0;
    auto count = std::make_shared<std::atomic<int64_t>>(0);
    for (auto _ : state) {
        auto stream = std::make_shared<vcp::CountingStream>(
            std::make_shared<TsuIFileStream>(container, fmOpenRead), count);
        std::unique_ptr<TConfigurator> config = LoadConfigFromStream(stream, checkIntegrity);
        if (GetConfigBookId(*config) != QStringLiteral("sparse")) {
            state.SkipWithError("configuration not read");
            return;
        }
    }
    state.counters["bytes_read"] =
        benchmark::Counter(static_cast<double>(count->load()) / static_cast<double>(state.iterations()));
    state.counters["container_GB"] = static_cast<double>(QFile(container).size()) / double(1 << 30);
}
BENCHMARK(ConfigFromSparseContainer)->Name("ConfigFromSparse")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace
