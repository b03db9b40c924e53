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

#include "foundation/vcSettingsUnit.h"
#include "net/HttpClient.h"
#include "net/vcNetCacheFileUnit.h"
#include "net/vcNetProxyUnit.h"
#include "tests/net/support/LocalServers.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

struct Environment
{
    Environment()
    {
        net::THttpClient::GlobalInit();
        const QByteArray mb = qgetenv("VELCREST_BENCH_FETCH_MB");
        size = (mb.isEmpty() ? 256 : mb.toLongLong()) << 20;
        work = nettest::MakeTempFolder(QStringLiteral("velcrest-fetch-bench"));
        QDir().mkpath(work + QStringLiteral("/www"));
        QDir().mkpath(work + QStringLiteral("/home"));
        setenv("HOME", QFile::encodeName(work + QStringLiteral("/home")).constData(), 1);
        InitUserSettings();
        SetNetCachePath(work + QStringLiteral("/cache"));
        QFile f(work + QStringLiteral("/www/big.bin"));
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the served file");
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131 + 7) & 0xff);
        for (int64_t done = 0; done < size; done += block.size())
            f.write(block.constData(), std::min<int64_t>(block.size(), size - done));
        f.close();
        nginx = std::make_unique<nettest::NginxServer>(work + QStringLiteral("/www"));
        url = nginx->Url(QStringLiteral("/big.bin"));
    }
    ~Environment()
    {
        nginx.reset();
        DoneUserSettings();
        QDir(work).removeRecursively();
    }

    int64_t size = 0;
    QString work;
    QString url;
    std::unique_ptr<nettest::NginxServer> nginx;
};

Environment &Env()
{
    static Environment env;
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
    Environment &env = Env();
    int round = 0;
    for (auto _ : state) {
        const QString key = keyed ? QStringLiteral("bench%1").arg(round++) : QString();
        {
            TvcNetCacheFile entry(key, true);
            const int64_t got = Fetch(env.url, [&entry](const char *data, size_t size, int64_t offset) {
                entry.Write(data, offset, static_cast<int64_t>(size));
            });
            if (got != env.size)
                state.SkipWithError("short fetch");
        }
        state.PauseTiming();
        for (const char *ext : {".cache", ".map", ".link"})
            QFile::remove(env.work + QStringLiteral("/cache/") + key + QLatin1String(ext));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * env.size);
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
    Environment &env = Env();
    for (auto _ : state)
        if (Fetch(env.url, [](const char *, size_t, int64_t) {}) != env.size)
            state.SkipWithError("short fetch");
    state.SetBytesProcessed(state.iterations() * env.size);
}

void CurlO(benchmark::State &state)
{
    Environment &env = Env();
    const QByteArray url = env.url.toUtf8();
    const QByteArray out = QFile::encodeName(env.work + QStringLiteral("/curl.out"));
    std::vector<QByteArray> args{"curl", "-sS", "--noproxy", "*", "-o", out, url};
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("curl failed");
        state.PauseTiming();
        QFile::remove(QFile::decodeName(out));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * env.size);
}

} // namespace

BENCHMARK(CacheFile)->Name("Fetch/cache_file")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(TempEntry)->Name("Fetch/temp_entry")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Discard)->Name("Fetch/discard")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(CurlO)->Name("Fetch/curl_o")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
