#pragma once
// The cache side of a remote file's IStream. A remote stream handed out as std::shared_ptr<IStream>
// also implements this interface; std::dynamic_pointer_cast finds it.

#include "net/krDownloadedChunksUnit.h"

#include <QString>

class IkrDownloadCacheStream
{
public:
    virtual ~IkrDownloadCacheStream() = default;

    // Whether the server honours ranges; false without a worker.
    virtual bool IsRangeSupported() = 0;
    // The worker's stored error; empty without one.
    virtual QString GetErrorText() = 0;
    // The range list of the worker's cache entry; null without a worker. It lives as long as this
    // stream does.
    virtual const IkrDownloadedChunks *GetDownloadedChunks() = 0;
    // The worker's cache entry discards its data when it is closed.
    virtual void SetClearAfterClose() = 0;
    // Re-keys the worker's cache entry (see TvcNetCacheFile::LinkCacheTo).
    virtual void LinkCacheTo(const QString &key) = 0;
    // The address after redirects; empty without a worker.
    virtual QString GetURL() = 0;
    // The header lines of the worker's last response as comma-separated text; empty without one.
    virtual QString GetResponseHeaders() = 0;
};
