// Reading one large file from nginx on 127.0.0.1 sequentially through a remote stream (the
// download worker and its cache entry), against curl writing the same file.
//
//   Stream/keyed        a remote stream with a cache key, read to its end in 1 MiB pieces and
//                       closed (the entry's data and map synced)
//   Curl/o_sync         `curl -o file` and then a sync of that file: the same durability
//   Stream/temporary    the same remote stream into an entry without a key (no syncs; the close,
//                       which only deletes the entry's file, is not timed, like curl's file)
//   Curl/o              plain `curl -o file`
//
// The file is $VELCREST_BENCH_STREAM_MB MiB (default 1024); files go to a folder under the system's
// temporary folder that is removed at the end. Each case runs in the same process and run, so
// their ratios compare like with like.
//
// Every case first makes one untimed round: a 1 GiB file takes 1 GiB of fresh page cache, and on a
// virtual machine pages that have been free for a while cost much more to fill the first time
// (the host maps them again). Without the round, whichever case follows the file's creation or a
// pause pays that, and the ratios measure the order of the cases instead of the cases.

#include "bench/net/LoopbackFile.h"
#include "net/vcNetIndyStreamUnit.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

LoopbackFile &Env()
{
    static LoopbackFile env("VELCREST_BENCH_STREAM_MB", 1024, QStringLiteral("velcrest-stream-bench"));
    return env;
}

// Reads the whole file through a new remote stream; false on a short read.
bool ReadThroughStream(LoopbackFile &env, bool keyed, int &round, std::vector<char> &buffer)
{
    TvcNetWorkerParams params;
    params.url = env.Url();
    params.cacheKey = keyed ? QStringLiteral("bench%1").arg(round++) : QString();
    TvcIndyPluginCacheStream stream(params);
    int64_t total = 0;
    for (int32_t n; (n = stream.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;)
        total += n;
    return total == env.Size();
}

void ThroughStream(benchmark::State &state, bool keyed)
{
    LoopbackFile &env = Env();
    std::vector<char> buffer(1 << 20);
    int round = 0;
    if (!ReadThroughStream(env, keyed, round, buffer))
        state.SkipWithError("short read");
    env.DropCacheFiles();
    for (auto _ : state) {
        TvcNetWorkerParams params;
        params.url = env.Url();
        params.cacheKey = keyed ? QStringLiteral("bench%1").arg(round++) : QString();
        auto stream = std::make_unique<TvcIndyPluginCacheStream>(params);
        int64_t total = 0;
        for (int32_t n; (n = stream->Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;)
            total += n;
        if (total != env.Size())
            state.SkipWithError("short read");
        // Closing a keyed entry syncs its data and saves its map: part of the durable result.
        // A temporary entry's close only deletes its file, as curl's file is deleted outside the
        // timing.
        if (keyed)
            stream.reset();
        state.PauseTiming();
        stream.reset();
        env.DropCacheFiles();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * env.Size());
}

void Keyed(benchmark::State &state)
{
    ThroughStream(state, true);
}

void Temporary(benchmark::State &state)
{
    ThroughStream(state, false);
}

void Curl(benchmark::State &state, bool sync)
{
    LoopbackFile &env = Env();
    const QString out = env.Work() + QStringLiteral("/curl.out");
    if (!env.CurlTo(out))
        state.SkipWithError("curl failed");
    QFile::remove(out);
    for (auto _ : state) {
        if (!env.CurlTo(out))
            state.SkipWithError("curl failed");
        if (sync) {
            const int fd = ::open(QFile::encodeName(out).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0)
                state.SkipWithError("sync failed");
            if (fd >= 0)
                ::close(fd);
        }
        state.PauseTiming();
        QFile::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * env.Size());
}

void CurlSync(benchmark::State &state)
{
    Curl(state, true);
}

void CurlPlain(benchmark::State &state)
{
    Curl(state, false);
}

} // namespace

BENCHMARK(Keyed)->Name("Stream/keyed")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlSync)->Name("Curl/o_sync")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Temporary)->Name("Stream/temporary")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlPlain)->Name("Curl/o")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
