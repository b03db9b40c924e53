// Reading one large file from nginx on 127.0.0.1 sequentially through a remote stream (the
// download worker and its cache entry), against curl writing the same file.
//
//   Stream/keyed        a remote stream with a cache key, read to its end in 1 MiB pieces and
//                       closed (the entry's data and map synced)
//   Curl/o_sync         `curl -o file` and then a sync of that file: the same durability
//   Stream/temporary    the same remote stream into an entry without a key (no syncs)
//   Curl/o              plain `curl -o file`
//
// The file is $VELCREST_BENCH_STREAM_MB MiB (default 1024); files go to a folder under the system's
// temporary folder that is removed at the end. Each case runs in the same process and run, so
// their ratios compare like with like.

#include "foundation/vcSettingsUnit.h"
#include "net/vcNetIndyStreamUnit.h"
#include "tests/net/support/LocalServers.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Environment
{
    Environment()
    {
        net::THttpClient::GlobalInit();
        const QByteArray mb = qgetenv("VELCREST_BENCH_STREAM_MB");
        size = (mb.isEmpty() ? 1024 : mb.toLongLong()) << 20;
        work = nettest::MakeTempFolder(QStringLiteral("velcrest-stream-bench"));
        QDir().mkpath(work + QStringLiteral("/www"));
        QDir().mkpath(work + QStringLiteral("/home"));
        setenv("HOME", QFile::encodeName(work + QStringLiteral("/home")).constData(), 1);
        setenv("TMPDIR", QFile::encodeName(work + QStringLiteral("/tmp")).constData(), 1);
        QDir().mkpath(work + QStringLiteral("/tmp"));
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

    void dropCacheFiles()
    {
        QDir(work + QStringLiteral("/cache")).removeRecursively();
        QDir(work + QStringLiteral("/tmp")).removeRecursively();
        QDir().mkpath(work + QStringLiteral("/tmp"));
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

void ThroughStream(benchmark::State &state, bool keyed)
{
    Environment &env = Env();
    std::vector<char> buffer(1 << 20);
    int round = 0;
    for (auto _ : state) {
        {
            TvcNetWorkerParams params;
            params.url = env.url;
            params.cacheKey = keyed ? QStringLiteral("bench%1").arg(round++) : QString();
            TvcIndyPluginCacheStream stream(params);
            int64_t total = 0;
            for (int32_t n; (n = stream.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;)
                total += n;
            if (total != env.size)
                state.SkipWithError("short read");
        } // closing: the keyed entry syncs its data and saves its map
        state.PauseTiming();
        env.dropCacheFiles();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * env.size);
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
        if (sync) {
            const int fd = ::open(out.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0)
                state.SkipWithError("sync failed");
            if (fd >= 0)
                ::close(fd);
        }
        state.PauseTiming();
        QFile::remove(QFile::decodeName(out));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * env.size);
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
