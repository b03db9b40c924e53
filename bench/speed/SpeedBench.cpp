// Where a user waits, the project against a peer in the same run, pair by pair (the order of the two
// alternates from round to round; each round gives a ratio, the median is reported):
//
//   start    Lumvid to its first window against a minimal Qt Widgets program (a window with one
//            label), both offscreen; a preloaded probe ends each once its first window is painted.
//            A second pair ends each at its first window's exposure instead, before any painting
//            (the measure of earlier figures). The runtime folder is on /dev/shm when it can be, as
//            a desktop session's is on tmpfs.
//   remote   a velcrest: link to the demo file on a local nginx, from Lumvid's start to the demo
//            player's first line, against curl of the configuration's range, curl of the player
//            package, bsdtar -xf and the player's start.
//   install  Lumset's copy job (the setup engine, registration left out) against cp -a of the same
//            program folder: 8 files of 1.6 MB, and 399 files of 245 MB. Written data is synced
//            between runs, untimed.
//
// Usage: speed_bench [start] [remote] [install]   (all three without arguments)
// VELCREST_BENCH_ROUNDS (default 9) sets the rounds; VELCREST_BENCH_DIR the scratch folder.

#include "installer/tgSetupUnit.h"
#include "platform/Applications.h"
#include "tests/net/support/LocalServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace {

int Rounds()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("VELCREST_BENCH_ROUNDS", &ok);
    return ok && n > 0 ? n : 9;
}

QString Load()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 0);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

// Runs `program` to its end; its time in milliseconds.
double RunTimed(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(120000))
        Fail(program + QStringLiteral(" did not run"));
    const double ms = timer.nsecsElapsed() / 1e6;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        Fail(program + QStringLiteral(" failed with status %1").arg(p.exitCode()));
    return ms;
}

void Run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        Fail(program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(" failed"));
}

// Waits until `path` holds something; false after `ms`.
bool WaitForContent(const QString &path, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (QFileInfo(path).size() <= 0) {
        if (timer.elapsed() > ms)
            return false;
        ::usleep(250);
    }
    return true;
}

// The runtime folders' parent: on tmpfs where there is one.
QString RuntimeBase()
{
    static QTemporaryDir shm(QStringLiteral("/dev/shm/speed-bench-XXXXXX"));
    return shm.isValid() ? shm.path() : QString();
}

QString RuntimeFolder(const QString &home)
{
    const QString base = RuntimeBase();
    return base.isEmpty() ? home + QStringLiteral("/run")
                          : base + QLatin1Char('/') + QFileInfo(home).fileName();
}

// A fresh home folder with a private runtime folder.
QString FreshHome(const QString &base, const QString &name)
{
    const QString home = base + QLatin1Char('/') + name;
    QDir(home).removeRecursively();
    const QString run = RuntimeFolder(home);
    QDir(run).removeRecursively();
    QDir().mkpath(run);
    QDir().mkpath(home + QStringLiteral("/tmp"));
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return home;
}

QProcessEnvironment HomeEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeFolder(home));
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Runs `rounds` rounds of the pair (ours, peer), alternating which goes first, and prints the times,
// the ratio of each round and the medians.
void Pair(const char *title, const std::function<double()> &ours, const std::function<double()> &peer,
          const char *oursName, const char *peerName)
{
    const int rounds = Rounds();
    const QString loadBefore = Load();
    std::printf("%s, %d rounds\n", title, rounds);
    std::vector<double> a, b, ratios;
    for (int i = 0; i < rounds; ++i) {
        double x, y;
        if (i % 2 == 0) {
            x = ours();
            y = peer();
        } else {
            y = peer();
            x = ours();
        }
        a.push_back(x);
        b.push_back(y);
        ratios.push_back(x / y);
        std::printf("  round %d: %s %.1f ms, %s %.1f ms, ratio %.2f\n", i + 1, oursName, x, peerName, y,
                    x / y);
        std::fflush(stdout);
    }
    std::printf("  median ratio %.2f (%s %.1f ms, %s %.1f ms); 1-minute load %s -> %s on %ld cores\n\n",
                Median(ratios), oursName, Median(a), peerName, Median(b), qPrintable(loadBefore),
                qPrintable(Load()), ::sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
}

void StartPair(const QString &scratch)
{
    int n = 0;
    const auto run = [&](const QString &program, bool atExpose) {
        QProcessEnvironment env = HomeEnvironment(FreshHome(scratch, QStringLiteral("start%1").arg(++n)));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FIRST_WINDOW_PROBE));
        if (atExpose)
            env.insert(QStringLiteral("VELCREST_PROBE_AT"), QStringLiteral("expose"));
        return RunTimed(program, {}, env);
    };
    // The first start of each fills the page cache.
    run(QStringLiteral(LUMVID_EXECUTABLE), false);
    run(QStringLiteral(MINIMAL_WINDOW), false);
    Pair(
        "start: Lumvid to its first window painted vs a minimal Qt Widgets program (offscreen)",
        [&] { return run(QStringLiteral(LUMVID_EXECUTABLE), false); },
        [&] { return run(QStringLiteral(MINIMAL_WINDOW), false); }, "Lumvid", "minimal");
    Pair(
        "start: the same to the first window's exposure, before it is painted",
        [&] { return run(QStringLiteral(LUMVID_EXECUTABLE), true); },
        [&] { return run(QStringLiteral(MINIMAL_WINDOW), true); }, "Lumvid", "minimal");
}

void RemotePair(const QString &scratch)
{
    const QString hash = QStringLiteral(DEMO_PLAYER_HASH);
    const QString demo = QStringLiteral(DEMO_DIR);
    const QString www = scratch + QStringLiteral("/www");
    QDir().mkpath(www + QStringLiteral("/files"));
    QDir().mkpath(www + QStringLiteral("/playerversions"));
    for (const QString &name : {hash + QStringLiteral(".zip"), hash + QStringLiteral(".zip.sign")})
        if (!QFile::copy(demo + QLatin1Char('/') + name, www + QStringLiteral("/playerversions/") + name))
            Fail(QStringLiteral("no ") + name + QStringLiteral(" (build demo_vcp)"));
    if (!QFile::copy(demo + QStringLiteral("/demo.vcp"), www + QStringLiteral("/files/demo.vcp")))
        Fail(QStringLiteral("no demo.vcp (build demo_vcp)"));
    nettest::NginxServer nginx(www, true);

    // Lumvid's bundle with the local player server.
    const QString bundle = scratch + QStringLiteral("/Lumvid.app");
    QDir(bundle).removeRecursively();
    Run(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral(LUMVID_BUNDLE), bundle});
    const QString ini = bundle + QStringLiteral("/Contents/Resources/product.ini");
    Run(QStringLiteral("sed"), {QStringLiteral("-i"),
                                QStringLiteral("s|^PlayerDownloadBase=.*|PlayerDownloadBase=") +
                                    nginx.Url(QStringLiteral("/playerversions/")) + QLatin1Char('|'),
                                ini});
    const QString link = QStringLiteral("velcrest:h|127.0.0.1:%1/files/demo.vcp").arg(nginx.Port());
    const QString fileUrl = nginx.Url(QStringLiteral("/files/demo.vcp"));
    const QString zipUrl = nginx.Url(QStringLiteral("/playerversions/") + hash + QStringLiteral(".zip"));

    int n = 0;
    const auto lumvid = [&] {
        const QString home = FreshHome(scratch, QStringLiteral("remote%1").arg(++n));
        QProcessEnvironment env = HomeEnvironment(home);
        const QString log = home + QStringLiteral("/player.log");
        env.insert(QStringLiteral("VELCREST_DEMO_PLAYER_LOG"), log);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer timer;
        timer.start();
        p.start(bundle + QStringLiteral("/Contents/MacOS/Lumvid"), {link});
        if (!WaitForContent(log, 60000))
            Fail(QStringLiteral("Lumvid did not start the player"));
        const double ms = timer.nsecsElapsed() / 1e6;
        p.waitForFinished(30000);
        return ms;
    };
    const auto peer = [&] {
        const QString home = FreshHome(scratch, QStringLiteral("remote%1").arg(++n));
        const QString log = home + QStringLiteral("/player.log");
        const QString app = home + QStringLiteral("/player.app");
        QDir().mkpath(app);
        QProcessEnvironment env = HomeEnvironment(home);
        env.insert(QStringLiteral("VELCREST_DEMO_PLAYER_LOG"), log);
        QElapsedTimer timer;
        timer.start();
        Run(QStringLiteral("curl"), {QStringLiteral("-sSf"), QStringLiteral("-r"), QStringLiteral("0-16383"),
                                     QStringLiteral("-o"), home + QStringLiteral("/head.bin"), fileUrl});
        Run(QStringLiteral("curl"),
            {QStringLiteral("-sSf"), QStringLiteral("-o"), home + QStringLiteral("/p.zip"), zipUrl});
        Run(QStringLiteral("bsdtar"),
            {QStringLiteral("-xf"), home + QStringLiteral("/p.zip"), QStringLiteral("-C"), app});
        QProcess player;
        player.setProcessEnvironment(env);
        player.setProcessChannelMode(QProcess::ForwardedChannels);
        player.start(app + QStringLiteral("/Contents/MacOS/demoplayer"), {fileUrl});
        if (!WaitForContent(log, 60000))
            Fail(QStringLiteral("the peer's player did not start"));
        const double ms = timer.nsecsElapsed() / 1e6;
        player.waitForFinished(30000);
        return ms;
    };
    lumvid();
    peer();
    Pair("remote: a velcrest: link, start to the player's first line, vs curl + curl + bsdtar -xf + player",
         lumvid, peer, "Lumvid", "peer");
}

// Writes `count` files of `total` bytes in all (sizes drawn around the mean) under `app`, in folders
// of up to 40 files.
void MakeProgram(const QString &app, int count, qint64 total, bool equalSizes)
{
    std::mt19937_64 random(count);
    std::vector<double> weights(count, 1.0);
    if (!equalSizes)
        for (double &w : weights)
            w = 1.0 + static_cast<double>(random() % 2000) / 100.0;
    double sum = 0;
    for (double w : weights)
        sum += w;
    std::vector<char> block(1 << 20);
    for (char &c : block)
        c = static_cast<char>(random());
    for (int i = 0; i < count; ++i) {
        const QString dir = app + QStringLiteral("/Contents/Resources/part%1").arg(i / 40);
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/file%1.bin").arg(i));
        if (!f.open(QIODevice::WriteOnly))
            Fail(QStringLiteral("cannot write ") + f.fileName());
        qint64 left = static_cast<qint64>(total * weights[i] / sum);
        while (left > 0) {
            const qint64 n = std::min<qint64>(left, static_cast<qint64>(block.size()));
            f.write(block.data(), n);
            left -= n;
        }
    }
}

void InstallPair(const QString &scratch, const char *title, int count, qint64 total, bool equalSizes)
{
    const QString bundle = scratch + QStringLiteral("/Lumset.app");
    QDir(bundle).removeRecursively();
    const QString program = bundle + QStringLiteral("/Contents/vcstorage/P.app");
    MakeProgram(program, count, total, equalSizes);
    const QString target = scratch + QStringLiteral("/Applications");
    platform::SetApplicationsFolder(target + QLatin1Char('/'));
    platform::SetLaunchServicesTool(scratch + QStringLiteral("/no-lsregister"));
    const auto clean = [&] {
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        ::sync();
    };
    const auto ours = [&] {
        clean();
        TtgSetup setup(bundle);
        QElapsedTimer timer;
        timer.start();
        QString error;
        bool finished = false;
        setup.Install([&](double, bool end) { finished = finished || end; },
                      [&](const QString &text) { error = text; });
        while (setup.Running())
            ::usleep(100);
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!error.isEmpty() || !finished)
            Fail(QStringLiteral("the copy job failed: ") + error);
        return ms;
    };
    const auto peer = [&] {
        clean();
        QElapsedTimer timer;
        timer.start();
        Run(QStringLiteral("cp"), {QStringLiteral("-a"), program, target + QStringLiteral("/P.app")});
        return timer.nsecsElapsed() / 1e6;
    };
    ours();
    peer();
    Pair(title, ours, peer, "Lumset", "cp -a");
    clean();
    QDir(bundle).removeRecursively();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList which = app.arguments().mid(1);
    if (which.isEmpty())
        which = {QStringLiteral("start"), QStringLiteral("remote"), QStringLiteral("install")};
    QString base = qEnvironmentVariable("VELCREST_BENCH_DIR");
    QTemporaryDir temp(base.isEmpty() ? QDir::tempPath() + QStringLiteral("/speed-bench-XXXXXX")
                                      : base + QStringLiteral("/speed-bench-XXXXXX"));
    if (!temp.isValid()) {
        std::fprintf(stderr, "speed_bench: no scratch folder\n");
        return 1;
    }
    try {
        for (const QString &w : which) {
            if (w == QLatin1String("start"))
                StartPair(temp.path());
            else if (w == QLatin1String("remote"))
                RemotePair(temp.path());
            else if (w == QLatin1String("install")) {
                InstallPair(temp.path(), "install: Lumset's copy job vs cp -a, 8 files of 1.6 MB", 8,
                            qint64(8) * 1600 * 1000, true);
                InstallPair(temp.path(), "install: Lumset's copy job vs cp -a, 399 files of 245 MB", 399,
                            qint64(245) * 1000 * 1000, false);
            } else {
                std::fprintf(stderr, "usage: speed_bench [start] [remote] [install]\n");
                return 2;
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "speed_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
