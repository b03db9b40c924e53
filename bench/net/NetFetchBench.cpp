// Fetching one large file from nginx on 127.0.0.1 (bytes per second).
//
//   Fetch/cache_file   our HTTP client writing into a keyed cache entry, with its sync of the data
//                      file and map save every 10 MiB
//   Fetch/temp_entry   the same into an entry without a key (the same writes, no syncs)
//   Fetch/discard      our HTTP client with the body thrown away
//   Fetch/curl_o       `curl -o` of the same file into a plain file, for comparison
//
// The file is $VELCREST_BENCH_FETCH_MB MiB (default 256); files go to a folder under /tmp that is
// removed at the end.

#include "bench/net/LoopbackFile.h"
#include "net/HttpClient.h"
#include "net/vcNetCacheFileUnit.h"
#include "net/vcNetProxyUnit.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <memory>
#include <vector>


namespace {

LoopbackFile &Env()
{
    static LoopbackFile env("VELCREST_BENCH_FETCH_MB", 256, QStringLiteral("velcrest-fetch-bench"));
    return env;
}

int64_t Fetch(const QString &url, const std::function<void(const char *, size_t, int64_t)> &sink)
{
    net::HttpRequest request;
    request.url = url;
    request.rangeFrom = 0;
    request.userAgent = GetUserAgent();
    int64_t offset = 0;
    net::HttpCallbacks callbacks;
    callbacks.onBody = [&](const char *data, size_t size) {
        sink(data, size, offset);
        offset += static_cast<int64_t>(size);
        return true;
    };
    net::THttpClient client;
    client.Perform(request, callbacks);
    return offset;
}

void IntoEntry(benchmark::State &state, bool keyed)
{
    LoopbackFile &env = Env();
    int round = 0;
    for (auto _ : state) {
        const QString key = keyed ? QStringLiteral("bench%1").arg(round++) : QString();
        {
            TvcNetCacheFile entry(key, true);
            const int64_t got = Fetch(env.Url(), [&entry](const char *data, size_t size, int64_t offset) {
                entry.Write(data, offset, static_cast<int64_t>(size));
            });
            if (got != env.Size())
                state.SkipWithError("short fetch");
        }
        state.PauseTiming();
        for (const char *ext : {".cache", ".map", ".link"})
            QFile::remove(env.Work() + QStringLiteral("/cache/") + key + QLatin1String(ext));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * env.Size());
}

void CacheFile(benchmark::State &state)
{
    IntoEntry(state, true);
}

void TempEntry(benchmark::State &state)
{
    IntoEntry(state, false);
}

void Discard(benchmark::State &state)
{
    LoopbackFile &env = Env();
    for (auto _ : state)
        if (Fetch(env.Url(), [](const char *, size_t, int64_t) {}) != env.Size())
            state.SkipWithError("short fetch");
    state.SetBytesProcessed(state.iterations() * env.Size());
}

void CurlO(benchmark::State &state)
{
    LoopbackFile &env = Env();
    const QString out = env.Work() + QStringLiteral("/curl.out");
    for (auto _ : state) {
        if (!env.CurlTo(out))
            state.SkipWithError("curl failed");
        state.PauseTiming();
        QFile::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * env.Size());
}

} // namespace

BENCHMARK(CacheFile)->Name("Fetch/cache_file")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(TempEntry)->Name("Fetch/temp_entry")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Discard)->Name("Fetch/discard")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(CurlO)->Name("Fetch/curl_o")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
