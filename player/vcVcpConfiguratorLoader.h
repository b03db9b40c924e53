#pragma once
// Reads the configuration of a remote protected file in a thread of its own: the address is opened
// as a remote stream through the cache, the container's "config" entry is read, the server must
// serve byte ranges (the player reads the rest that way), and the cache entry is re-keyed to the
// file's identity so that any address of the same file finds its bytes again.
//
// The owner polls GetState(); the result and error fields are written before the state leaves
// cltsWorking and may be read once it has. The destructor asks the thread to stop (a read waiting
// for a stalled server ends at once) and joins it.

#include "foundation/Configurator.h"
#include "foundation/suComHelpersUnit.h"
#include "net/krGlobalStreamInterfaceUnit.h"
#include "net/vcNetBaseCommonStream.h"
#include "net/vcNetProxyUnit.h"

#include <QString>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

enum TConfiguratorLoaderThreadState { cltsWorking = 0, cltsFinished = 1, cltsError = 2 };

// Brings the cache cleaner agent in line with the cache settings as they are at its start, on a
// thread of its own (the agent may wait for launchctl), so that this runs while the owner still has
// other work before its loader needs the outcome. The destructor waits for the call to end.
class TCleanerAgentCall
{
public:
    using TAgentInstaller = std::function<bool(const QString &cachePath, int32_t lifeDays)>;

    // Reads the settings here, on the caller's thread; default installer: the cleaner agent of the cache.
    explicit TCleanerAgentCall(TAgentInstaller installAgent = {});
    ~TCleanerAgentCall();
    TCleanerAgentCall(const TCleanerAgentCall &) = delete;
    TCleanerAgentCall &operator=(const TCleanerAgentCall &) = delete;

    const QString &CachePath() const { return FCachePath; }
    int32_t LifeDays() const { return FLifeDays; }
    // Waits for the call: whether the agent is in line (false when it could not be made so).
    bool Outcome();

private:
    QString FCachePath;
    int32_t FLifeDays = 0;
    std::future<bool> FOutcome;
    std::optional<bool> FResult;
};

class TConfiguratorLoaderThread
{
public:
    // What ended a load, for the owner's choice of message.
    enum class ErrorClass { None, Other, VcpMalformed, VcpUnsupported, HttpProtocol };

    // Called on the loader's thread with the configuration, or with null after a failure.
    using TOnConfigReceived = std::function<void(TConfiguratorLoaderThread &sender, TConfigurator *config)>;
    // Opens a remote stream (the stream class); returns the IStream, which also implements
    // IkrDownloadCacheStream.
    using TStreamOpener = std::function<std::shared_ptr<IStream>(const TvcNetWorkerParams &params)>;
    // Brings the cache cleaner agent in line with (cache folder, life days); false when it can't.
    using TAgentInstaller = std::function<bool(const QString &cachePath, int32_t lifeDays)>;

    struct Options
    {
        TStreamOpener openStream;     // default: the program's remote stream
        TAgentInstaller installAgent; // default: the cleaner agent of the cache
        // An agent call started earlier, for this load: its settings and outcome are used in place
        // of a call of the loader's own (installAgent is then not used).
        std::shared_ptr<TCleanerAgentCall> agentCall;
    };

    // Starts the thread, which first brings the cache cleaner agent in line with the cache settings
    // read here (or takes the outcome of the agent call given) and so decides whether the persistent
    // cache is used.
    TConfiguratorLoaderThread(const QString &url, bool resetUrlToFinalCacheLink,
                              const TvcNetProxySettings &proxy, TOnConfigReceived onConfigReceived = {},
                              Options options = {});
    ~TConfiguratorLoaderThread();
    TConfiguratorLoaderThread(const TConfiguratorLoaderThread &) = delete;
    TConfiguratorLoaderThread &operator=(const TConfiguratorLoaderThread &) = delete;

    TConfiguratorLoaderThreadState GetState() const;

    // Valid once the state has left cltsWorking.
    TConfigurator *Config() const { return FConfig.get(); }
    const std::shared_ptr<IStream> &Stream() const { return FStream; }
    IkrDownloadCacheStream *CacheStream() const;
    const QString &ErrorMessage() const { return FErrorMessage; }
    const QString &ErrorContent() const { return FErrorContent; }
    const QString &ErrorCharset() const { return FErrorCharset; }
    const QString &ErrorURL() const { return FErrorURL; }
    ErrorClass GetErrorClass() const { return FErrorClass; }
    // Valid once the state has left cltsWorking.
    bool UseCache() const { return FUseCache; }
    const QString &URL() const { return FURL; }

    // The cache key of an address: the "etag" query value of a Yandex address when it has one,
    // else the lower-case hex MD5 of the address's UTF-8 bytes. An etag key of an address that is
    // not on https starts with "plain_", so that what came over plain http never serves a read on
    // https.
    static QString MakeCacheKey(const QString &url, bool &isYandex, bool &hasEtag);
    // Re-keys the cache entry of `url` to "<ID>_<content hash, or else cash points>" (after
    // "plain_" when `url` is not on https); without either, a Yandex address without an etag is
    // discarded when it closes.
    static void RelinkCache(IkrDownloadCacheStream &stream, const TConfigurator &config, const QString &url,
                            bool isYandex, bool hasEtag);

private:
    void Execute();
    void Load();
    void SetState(TConfiguratorLoaderThreadState state);

    QString FURL;
    QString FErrorMessage;
    QString FErrorContent;
    QString FErrorCharset;
    QString FErrorURL;
    ErrorClass FErrorClass = ErrorClass::None;
    bool FUseCache = false;
    TAgentInstaller FInstallAgent;
    std::shared_ptr<TCleanerAgentCall> FAgentCall;
    QString FCachePath;
    int32_t FLifeDays = 0;
    TvcNetProxySettings FProxy;
    std::unique_ptr<TConfigurator> FConfig;
    mutable std::mutex FLock;
    bool FResetUrlToFinalCacheLink;
    TStreamOpener FOpenStream;
    std::shared_ptr<IStream> FStream;
    TOnConfigReceived FOnConfigReceived;
    TConfiguratorLoaderThreadState FState = cltsWorking;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};
