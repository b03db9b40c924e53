#pragma once
// One file to fetch: the remote address and the local file the download is written to. Download
// threads take lists of these; the launcher logic lists its player packages as a derived class.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TDownloadItem
{
public:
    TDownloadItem(const QString &url, const QString &destPath) : URL(url), DestPath(destPath) {}
    virtual ~TDownloadItem() = default;

    QString URL;
    QString DestPath;
    // The most bytes the answer may have; -1 for no bound. A longer answer fails the item as soon as
    // it is known to be longer (a stated length before any byte is copied, else the first byte past
    // the bound), and leaves no file.
    int64_t MaxBytes = -1;
    // Set by the list that fetched the item when it failed for an answer longer than MaxBytes; read
    // once the list has ended.
    bool TooLong = false;
};

// An owning list of items, in order.
using TDownloadItemList = std::vector<std::unique_ptr<TDownloadItem>>;
