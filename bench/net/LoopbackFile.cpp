/*
 * Builds the served side of the network benchmarks. The constructor makes a work folder, points
 * HOME, TMPDIR, the settings and the net cache into it, writes a file of the requested size and
 * starts nginx on it. DropCacheFiles resets the cache and temporary folders between rounds, and
 * CurlTo fetches the file with curl for comparison.
 */
#include "bench/net/LoopbackFile.h"

#include "foundation/vcSettingsUnit.h"
#include "net/HttpClient.h"
#include "net/vcNetCacheFileUnit.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

LoopbackFile::LoopbackFile(const char *sizeVariable, int64_t defaultMiB, const QString &prefix)
{
    net::THttpClient::GlobalInit();
    const QByteArray mb = qgetenv(sizeVariable);
    // The MiB count becomes bytes by a 20-bit shift, so 256 gives 268435456. A value that is not a
    // number parses as 0, which gives an empty file.
    m_size = (mb.isEmpty() ? defaultMiB : mb.toLongLong()) << 20;
    m_work = nettest::MakeTempFolder(prefix);
    for (const char *folder : {"/www", "/home", "/tmp"})
        QDir().mkpath(m_work + QLatin1String(folder));
    // Both are set before InitUserSettings, so the settings store lands under the work folder.
    setenv("HOME", QFile::encodeName(m_work + QStringLiteral("/home")).constData(), 1);
    setenv("TMPDIR", QFile::encodeName(m_work + QStringLiteral("/tmp")).constData(), 1);
    InitUserSettings();
    SetNetCachePath(m_work + QStringLiteral("/cache"));
    QFile f(m_work + QStringLiteral("/www/big.bin"));
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the served file");
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 131 + 7) & 0xff);
    // One 1 MiB block is reused for every write, and the last write is cut to what is left.
    for (int64_t done = 0; done < m_size; done += block.size())
        f.write(block.constData(), std::min<int64_t>(block.size(), m_size - done));
    f.close();
    m_nginx = std::make_unique<nettest::NginxServer>(m_work + QStringLiteral("/www"));
    m_url = m_nginx->Url(QStringLiteral("/big.bin"));
}

LoopbackFile::~LoopbackFile()
{
    // nginx stops before the folder it serves is removed.
    m_nginx.reset();
    DoneUserSettings();
    QDir(m_work).removeRecursively();
}

void LoopbackFile::DropCacheFiles() const
{
    QDir(m_work + QStringLiteral("/cache")).removeRecursively();
    QDir(m_work + QStringLiteral("/tmp")).removeRecursively();
    // The folder is made again because TMPDIR still points here.
    QDir().mkpath(m_work + QStringLiteral("/tmp"));
}

bool LoopbackFile::CurlTo(const QString &out) const
{
    std::vector<QByteArray> args{"curl", "-sS", "--noproxy", "*", "-o", QFile::encodeName(out), m_url.toUtf8()};
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    // The result is true only when curl started, was reaped and exited with status 0.
    return posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) == 0 &&
           ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
