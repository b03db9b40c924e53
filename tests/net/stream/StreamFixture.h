#pragma once
// What the remote-stream tests share: a fresh settings store and cache folder, timings shortened
// to milliseconds, and helpers that open workers and read from them.

#include "foundation/ProductSettings.h"
#include "foundation/vcSettingsUnit.h"
#include "net/vcNetBaseCommonStream.h"
#include "net/vcNetIndyCommonStreamUnit.h"
#include "tests/net/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

inline std::ostream &operator<<(std::ostream &os, const QString &text)
{
    return os << text.toStdString();
}
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

class StreamTest : public testing::Test
{
protected:
    void SetUp() override
    {
        net::THttpClient::GlobalInit();
        InitUserSettings();
        m_cacheDir = QDir::homePath() + QStringLiteral("/cache/");
        SetNetCachePath(m_cacheDir);
        NetTiming timing;
        timing.pollMs = 2;
        timing.retryPauseMs = 5;
        timing.readTimeoutSeconds = 1;
        SetNetTiming(timing);
        ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QString());
    }
    void TearDown() override
    {
        SetNetTiming(NetTiming());
        ProductSettings::SetValue(QStringLiteral("RelayProxyHost"), QStringLiteral("relay-proxy.invalid"));
        DoneUserSettings();
    }

    static TvcNetWorkerParams Params(const QString &url, const QString &key = QString())
    {
        TvcNetWorkerParams p;
        p.url = url;
        p.cacheKey = key;
        return p;
    }

    static std::unique_ptr<TvcNetBaseCommonStream> Open(const TvcNetWorkerParams &params)
    {
        return TvcIndyCommonCacheStream::Create(params);
    }

    static QByteArray ReadAt(TvcNetBaseCommonStream &worker, int64_t offset, int64_t count)
    {
        QByteArray out(static_cast<qsizetype>(count), '\0');
        const int64_t n = worker.StreamReadRequest(out.data(), offset, count);
        out.truncate(static_cast<qsizetype>(n));
        return out;
    }

    // The text of the exception `call` raises; "<none>" when it returns.
    static QString ErrorOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const Exception &e) {
            return e.Message();
        }
        return QStringLiteral("<none>");
    }

    // The text of the error a read of `count` bytes at `offset` ends with ("<none>" when it
    // returns); a read still waiting after `seconds` is stopped ("Operation aborted").
    static QString ReadError(TvcNetBaseCommonStream &worker, int64_t offset, int64_t count,
                             QByteArray *got = nullptr, int seconds = 20)
    {
        std::atomic<bool> stop{false}, done{false};
        QString error;
        std::thread reader([&] {
            TNetReaderStopScope scope(stop);
            error = ErrorOf([&] {
                const QByteArray bytes = ReadAt(worker, offset, count);
                if (got)
                    *got = bytes;
            });
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        reader.join();
        return error;
    }

    QString m_cacheDir;
};
