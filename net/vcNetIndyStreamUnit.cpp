/*
 * Binds this stream class to the process-wide manager, which uses TvcIndyCommonCacheStream::Create
 * as its worker factory.
 */
#include "net/vcNetIndyStreamUnit.h"

#include "net/vcNetIndyCommonStreamUnit.h"

TvcIndyPluginCacheStream::TvcIndyPluginCacheStream(const TvcNetWorkerParams &params)
    : TvcBaseNetStream(Manager(), params)
{
}

TvcNetStreamCacheManager &TvcIndyPluginCacheStream::Manager()
{
    // GetInstance raises if the manager was first made with another factory.
    return TvcNetStreamCacheManager::GetInstance(&TvcIndyCommonCacheStream::Create);
}

std::shared_ptr<TvcNetBaseStreamAdapter> OpenRemoteStream(const TvcNetWorkerParams &params)
{
    return std::make_shared<TvcNetBaseStreamAdapter>(std::make_unique<TvcIndyPluginCacheStream>(params));
}
