// Unpacking a player package (milliseconds per unpack of the whole package, bytes per second of the
// package file).
//
//   Unpack/ours     InstallPlayerFromZipFile into the players folder (unpacked beside the bundle's
//                   place, renamed into it; checks that nothing lands outside the bundle)
//   Unpack/bsdtar   `bsdtar -xf` of the same zip into an empty folder, for comparison
//   Unpack/unzip    `unzip -q` of the same zip into an empty folder, for comparison
//   Unpack/side_by_side  the three in turn within each iteration (the order rotating), so that a
//                   change in the machine's load weighs on all of them alike: the counters give each
//                   one's mean time and ours against bsdtar's (the goal: at most 1.0)
//
// The package is made once per run: about 400 files in a bundle's layout, about 150 MB zipped with
// `zip` (one large executable, some libraries, many small resources; half of each block random, the
// rest compressible). Each unpack's result is removed between iterations, outside the timing.

#include "bench/player/BenchFolder.h"
#include "player/vcDownloadPlayersUtilsUnit.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstring>
#include <random>

namespace {

const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef");

void writeFile(const QString &path, int64_t size, std::mt19937_64 &random)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (int64_t left = size; left > 0; left -= block.size()) {
        // Machine code and resources compress to roughly two thirds: half random, half a pattern.
        for (qsizetype i = 0; i + 8 <= block.size() / 2; i += 8) {
            const uint64_t v = random();
            std::memcpy(block.data() + i, &v, 8);
        }
        for (qsizetype i = block.size() / 2; i < block.size(); ++i)
            block[i] = char("Velcrest player resources "[i % 26]);
        out.write(block.constData(), std::min<int64_t>(left, block.size()));
    }
}

// The package, zipped by `zip` from a bundle tree written for it.
const QString &package()
{
    static const QString zip = [] {
        const QString tree = BenchFolder() + QStringLiteral("/tree");
        std::mt19937_64 random(7);
        writeFile(tree + "/Contents/MacOS/player", 80 << 20, random);
        writeFile(tree + "/Contents/Info.plist", 2 << 10, random);
        for (int i = 0; i < 24; ++i)
            writeFile(tree + QStringLiteral("/Contents/Frameworks/Lib%1.framework/Versions/A/Lib%1").arg(i),
                      int64_t(4) << 20, random);
        for (int i = 0; i < 375; ++i)
            writeFile(tree + QStringLiteral("/Contents/Resources/group%1/item%2.dat").arg(i % 12).arg(i),
                      int64_t(60 + (i * 37) % 420) << 10, random);
        const QString out = BenchFolder() + QStringLiteral("/") + kHash + QStringLiteral(".zip");
        QProcess zipper;
        zipper.setWorkingDirectory(tree);
        zipper.start(QStringLiteral("zip"), {QStringLiteral("-qr"), out, QStringLiteral("Contents")});
        if (!zipper.waitForFinished(-1) || zipper.exitCode() != 0)
            return QString();
        QDir(tree).removeRecursively();
        return out;
    }();
    return zip;
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool unpackOurs(const QString &zip)
{
    try {
        InstallPlayerFromZipFile(zip, kHash);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

void removeOurs()
{
    QDir(GetPlayersFolder() + kHash + QStringLiteral(".app")).removeRecursively();
}

bool unpackWith(const QString &program, const QString &zip)
{
    const QString dir = BenchFolder() + QStringLiteral("/") + program;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return program == QLatin1String("bsdtar") ? run(program, {QStringLiteral("-xf"), zip, QStringLiteral("-C"), dir})
                                              : run(program, {QStringLiteral("-q"), zip, QStringLiteral("-d"), dir});
}

void removeTool(const QString &program)
{
    QDir(BenchFolder() + QStringLiteral("/") + program).removeRecursively();
}

const QString &preparedPackage()
{
    qputenv("HOME", QFile::encodeName(BenchFolder() + QStringLiteral("/home")));
    return package();
}

void Ours(benchmark::State &state)
{
    const QString zip = preparedPackage();
    if (zip.isEmpty())
        return state.SkipWithError("zip failed");
    for (auto _ : state) {
        if (!unpackOurs(zip))
            return state.SkipWithError("unpack failed");
        state.PauseTiming();
        removeOurs();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFile(zip).size());
    state.counters["package_MB"] = double(QFile(zip).size()) / 1e6;
}

void Tool(benchmark::State &state, const QString &program)
{
    const QString zip = preparedPackage();
    if (zip.isEmpty())
        return state.SkipWithError("zip failed");
    for (auto _ : state) {
        if (!unpackWith(program, zip))
            return state.SkipWithError(qPrintable(program + QStringLiteral(" failed")));
        state.PauseTiming();
        removeTool(program);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFile(zip).size());
}

void Bsdtar(benchmark::State &state)
{
    Tool(state, QStringLiteral("bsdtar"));
}

void Unzip(benchmark::State &state)
{
    Tool(state, QStringLiteral("unzip"));
}

void SideBySide(benchmark::State &state)
{
    const QString zip = preparedPackage();
    if (zip.isEmpty())
        return state.SkipWithError("zip failed");
    const QString names[] = {QStringLiteral("ours"), QStringLiteral("bsdtar"), QStringLiteral("unzip")};
    double total[3] = {0, 0, 0};
    int turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            QElapsedTimer clock;
            clock.start();
            const bool ok = which == 0 ? unpackOurs(zip) : unpackWith(names[which], zip);
            total[which] += double(clock.nsecsElapsed()) / 1e6;
            if (!ok)
                return state.SkipWithError(qPrintable(names[which] + QStringLiteral(" failed")));
            state.PauseTiming();
            which == 0 ? removeOurs() : removeTool(names[which]);
            state.ResumeTiming();
        }
        ++turn;
    }
    const double n = double(state.iterations());
    for (int k = 0; k < 3; ++k)
        state.counters[(names[k] + QStringLiteral("_ms")).toStdString()] = total[k] / n;
    state.counters["ours_vs_bsdtar"] = total[0] / total[1];
    state.counters["ours_vs_unzip"] = total[0] / total[2];
}

} // namespace

BENCHMARK(Ours)->Name("Unpack/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Bsdtar)->Name("Unpack/bsdtar")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Unzip)->Name("Unpack/unzip")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(SideBySide)->Name("Unpack/side_by_side")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);
