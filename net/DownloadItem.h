#pragma once
// One file to fetch: the remote address and the local file the download is written to. Download
// threads take lists of these; the launcher logic lists its player packages as a derived class.

#include <QString>

#include <memory>
#include <vector>

class TDownloadItem
{
public:
    TDownloadItem(const QString &url, const QString &destPath) : URL(url), DestPath(destPath) {}
    virtual ~TDownloadItem() = default;

    QString URL;
    QString DestPath;
};

// An owning list of items, in order.
using TDownloadItemList = std::vector<std::unique_ptr<TDownloadItem>>;
