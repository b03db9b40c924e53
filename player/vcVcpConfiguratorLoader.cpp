#include "player/vcVcpConfiguratorLoader.h"

#include "foundation/MD5.h"
#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suStringUtilsUnit.h"
#include "foundation/suURLUnit.h"
#include "net/HttpClient.h"
#include "net/vcNetCacheCleanerMac.h"
#include "net/vcNetCacheFileUnit.h"
#include "net/vcNetIndyStreamUnit.h"
#include "net/vcNetStreamManager.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"
#include "rtl/Format.h"

namespace {

const QString kUnsupportedText = QStringLiteral(
    "Вы пытаетесь открыть новую версию Vcp файла. Данная программа не поддерживает этот формат. Обновите, "
    "пожалуйста, программу.");

// Entries that addresses share (by the etag of a Yandex address, by the file's ID and content)
// are kept apart by the scheme their bytes come over: bytes read over plain http never serve a
// read that starts on https.
QString SharedKeyPrefix(const QString &url)
{
    return net::IsHttps(url) ? QString() : QStringLiteral("plain_");
}

} // namespace

TConfiguratorLoaderThread::TConfiguratorLoaderThread(const QString &url, bool resetUrlToFinalCacheLink,
                                                     const TvcNetProxySettings &proxy,
                                                     TOnConfigReceived onConfigReceived, Options options)
    : FURL(url), FProxy(proxy), FResetUrlToFinalCacheLink(resetUrlToFinalCacheLink),
      FOpenStream(std::move(options.openStream)), FOnConfigReceived(std::move(onConfigReceived))
{
    if (!FOpenStream)
        FOpenStream = [](const TvcNetWorkerParams &params) -> std::shared_ptr<IStream> {
            return OpenRemoteStream(params);
        };
    FInstallAgent = options.installAgent ? std::move(options.installAgent) : InstallNetCacheCleanerAgent;
    FAgentCall = std::move(options.agentCall);
    // The settings are read here, on the owner's thread (or were, by the agent call given); the agent
    // (which may wait for launchctl) is brought in line off the owner's thread, so the window goes on
    // at once.
    FCachePath = FAgentCall ? FAgentCall->CachePath() : GetNetCachePath(true);
    FLifeDays = FAgentCall ? FAgentCall->LifeDays() : GetNetCacheLifeDays();
    FThread = std::thread([this] { Execute(); });
}

TCleanerAgentCall::TCleanerAgentCall(TAgentInstaller installAgent)
    : FCachePath(GetNetCachePath(true)), FLifeDays(GetNetCacheLifeDays())
{
    if (!installAgent)
        installAgent = InstallNetCacheCleanerAgent;
    FOutcome = std::async(std::launch::async, [install = std::move(installAgent), path = FCachePath,
                                               days = FLifeDays] { return install(path, days); });
}

TCleanerAgentCall::~TCleanerAgentCall()
{
    if (FOutcome.valid())
        FOutcome.wait();
}

bool TCleanerAgentCall::Outcome()
{
    if (!FResult) {
        try {
            FResult = FOutcome.get();
        } catch (...) {
            FResult = false;
            throw;
        }
    }
    return *FResult;
}

TConfiguratorLoaderThread::~TConfiguratorLoaderThread()
{
    FTerminated.store(true);
    if (FThread.joinable())
        FThread.join();
    FConfig.reset();
    FStream.reset();
}

TConfiguratorLoaderThreadState TConfiguratorLoaderThread::GetState() const
{
    std::lock_guard guard(FLock);
    return FState;
}

void TConfiguratorLoaderThread::SetState(TConfiguratorLoaderThreadState state)
{
    std::lock_guard guard(FLock);
    FState = state;
}

IkrDownloadCacheStream *TConfiguratorLoaderThread::CacheStream() const
{
    return dynamic_cast<IkrDownloadCacheStream *>(FStream.get());
}

void TConfiguratorLoaderThread::Execute()
{
    // Waits of this thread for the stream's worker end as soon as the destructor asks.
    TNetReaderStopScope stopScope(FTerminated);
    try {
        // The agent is brought in line on every load, also when the cache is off.
        const bool agentInLine = FAgentCall ? FAgentCall->Outcome() : FInstallAgent(FCachePath, FLifeDays);
        FUseCache = agentInLine && FLifeDays > 0;
        Load();
        return;
    } catch (const EVcHTTPProtocolException &e) {
        FErrorMessage = e.Message();
        FErrorClass = ErrorClass::HttpProtocol;
        FErrorContent = e.ErrorMessage();
        FErrorCharset = e.Charset();
        FErrorURL = e.URL();
    } catch (const EVcpMalformed &e) {
        FErrorMessage = e.Message();
        FErrorClass = ErrorClass::VcpMalformed;
    } catch (const EVcpUnsupported &e) {
        FErrorMessage = e.Message();
        FErrorClass = ErrorClass::VcpUnsupported;
    } catch (const Exception &e) {
        FErrorMessage = e.Message();
        FErrorClass = ErrorClass::Other;
    } catch (const std::exception &e) {
        FErrorMessage = QString::fromLocal8Bit(e.what());
        FErrorClass = ErrorClass::Other;
    } catch (...) {
        FErrorMessage = QStringLiteral("Unknown exception");
        FErrorClass = ErrorClass::Other;
    }
    FConfig.reset();
    try {
        if (IkrDownloadCacheStream *cache = CacheStream())
            cache->SetClearAfterClose();
    } catch (...) {
    }
    SetState(cltsError);
    if (FOnConfigReceived) {
        try {
            FOnConfigReceived(*this, nullptr);
        } catch (...) {
        }
    }
}

void TConfiguratorLoaderThread::Load()
{
    bool isYandex = false;
    bool hasEtag = false;
    TvcNetWorkerParams params;
    params.url = FURL;
    if (FUseCache)
        params.cacheKey = MakeCacheKey(FURL, isYandex, hasEtag);
    params.resetUrlToFinalCacheLink = FResetUrlToFinalCacheLink;
    params.proxy = FProxy;
    // A failure of the transfer surfaces in the reads of this thread.
    params.onException = [](std::exception_ptr error) { std::rethrow_exception(error); };
    FStream = FOpenStream(params);

    try {
        // The header and the configuration are read as their bytes arrive: an answer without a
        // length is not waited for to its end, and one that is no container fails at its first bytes.
        std::function<int64_t()> knownSize;
        if (auto *adapter = dynamic_cast<TvcNetBaseStreamAdapter *>(FStream.get()))
            knownSize = [adapter] { return adapter->NetStream().KnownSize(); };
        TvcVcpReader reader(FStream, std::move(knownSize));
        FConfig = LoadConfigFromReader(reader, false);
    } catch (const EVcpMalformed &) {
        throw EVcpMalformed(Format(Translate(QStringLiteral("Файл по адресу %s поврежден")), {FURL}));
    } catch (const EVcpUnsupported &) {
        throw EVcpUnsupported(kUnsupportedText);
    }

    IkrDownloadCacheStream *cache = CacheStream();
    if (!cache || !cache->IsRangeSupported())
        throw Exception(Format(Translate(QStringLiteral(
                                   "Сервер, на котором расположен файл:\r\n%s\r\nне поддерживает докачку.")),
                               {FURL}));

    // The entry gets its final key before anyone learns that the load finished: the owner, the
    // cleaner and the free-space check then only ever see it settled. A failed re-link keeps the
    // bytes out of the persistent cache but does not fail the load.
    if (FUseCache) {
        try {
            RelinkCache(*cache, *FConfig, FURL, isYandex, hasEtag);
        } catch (...) {
            cache->SetClearAfterClose();
        }
    }
    SetState(cltsFinished);
    // The owner may already use the result: nothing after this point changes the state.
    if (!FTerminated.load() && FOnConfigReceived) {
        try {
            FOnConfigReceived(*this, FConfig.get());
        } catch (...) {
        }
    }
}

QString TConfiguratorLoaderThread::MakeCacheKey(const QString &url, bool &isYandex, bool &hasEtag)
{
    isYandex = false;
    hasEtag = false;
    TsuURL parsed(url);
    QString query = parsed.Params;
    if (query.startsWith(QLatin1Char('?')))
        query.remove(0, 1);
    QString etag;
    QString fileName;
    QString fileSize;
    for (const QString &pair : query.split(QLatin1Char('&'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // Names compare without regard to ASCII case.
        const QString name = AsciiLowerCase(eq < 0 ? pair : pair.left(eq));
        const QString value = eq < 0 ? QString() : pair.mid(eq + 1);
        // The first pair of a name counts.
        if (name == QLatin1String("etag") && etag.isNull())
            etag = value.isNull() ? QStringLiteral("") : value;
        else if (name == QLatin1String("filename") && fileName.isNull())
            fileName = value.isNull() ? QStringLiteral("") : value;
        else if (name == QLatin1String("fsize") && fileSize.isNull())
            fileSize = value.isNull() ? QStringLiteral("") : value;
    }
    if (parsed.Host.contains(QLatin1String("yandex")))
        isYandex = true;
    if (!fileName.isEmpty() && !fileSize.isEmpty())
        isYandex = true;
    QString key;
    if (isYandex)
        key = etag;
    if (!key.isEmpty()) {
        hasEtag = true;
        return SharedKeyPrefix(url) + key;
    }
    return MD5DigestToHex(MD5OfAnsiString(url.toUtf8()));
}

void TConfiguratorLoaderThread::RelinkCache(IkrDownloadCacheStream &stream, const TConfigurator &config,
                                            const QString &url, bool isYandex, bool hasEtag)
{
    const QString id = GetConfigBookId(config);
    QString hash = GetEncryptedContentHash(config);
    if (hash.isEmpty())
        hash = GetCashPoints(config);
    if (!hash.isEmpty())
        stream.LinkCacheTo(SharedKeyPrefix(url) + id + QLatin1Char('_') + hash);
    else if (isYandex && !hasEtag)
        stream.SetClearAfterClose();
}
