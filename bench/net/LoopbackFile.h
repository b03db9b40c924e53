#pragma once
// The served side of the network benchmarks: a large file of $<sizeVariable> MiB in a folder of
// its own under the system's temporary folder, served by nginx on 127.0.0.1, with HOME and the
// settings store pointed into that folder and the net cache in its "cache" subfolder. Everything
// is removed when the object ends.

#include "tests/net/support/LocalServers.h"

#include <QString>

#include <cstdint>
#include <memory>

class LoopbackFile
{
public:
    LoopbackFile(const char *sizeVariable, int64_t defaultMiB, const QString &prefix);
    ~LoopbackFile();

    int64_t Size() const { return m_size; }
    const QString &Work() const { return m_work; }
    const QString &Url() const { return m_url; }
    // Empties the cache folder and the temporary folder.
    void DropCacheFiles() const;
    // `curl -o out` of the served file (no proxy); false when curl fails.
    bool CurlTo(const QString &out) const;

private:
    int64_t m_size = 0;
    QString m_work;
    QString m_url;
    std::unique_ptr<nettest::NginxServer> m_nginx;
};
