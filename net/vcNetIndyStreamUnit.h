#pragma once
// The remote stream that the program's readers open: its worker is the libcurl download worker,
// kept by the process-wide stream manager.

#include "net/vcNetStreamManager.h"

class TvcIndyPluginCacheStream : public TvcBaseNetStream
{
public:
    explicit TvcIndyPluginCacheStream(const TvcNetWorkerParams &params);

    // The manager of this stream class.
    static TvcNetStreamCacheManager &Manager();
};

// Opens `params.url` as an IStream (with IkrDownloadCacheStream) through the process-wide manager.
std::shared_ptr<TvcNetBaseStreamAdapter> OpenRemoteStream(const TvcNetWorkerParams &params);
