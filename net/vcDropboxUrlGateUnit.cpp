/*
 * Rewrites share-page addresses on the configured web host into direct addresses on the content
 * host. Both hosts are read from product settings on every call.
 */
#include "net/vcDropboxUrlGateUnit.h"

#include "foundation/ProductSettings.h"
#include "foundation/suStringUtilsUnit.h"

namespace {

QString WebHost()
{
    return ProductSettings::Value(QStringLiteral("DropboxWebHost"), QStringLiteral("dropbox.com"));
}

QString ContentHost()
{
    return ProductSettings::Value(QStringLiteral("DropboxContentHost"),
                                  QStringLiteral("dl.dropboxusercontent.com"));
}

} // namespace

qsizetype TDropboxUrlGate::PrefixLength(const QString &url)
{
    const QString lower = AsciiLowerCase(url);
    const QString host = AsciiLowerCase(WebHost()) + QLatin1Char('/');
    // Both sides are ASCII-lowercased, so scheme and host match in any case. The host's trailing
    // slash keeps a longer host name that merely starts with it from matching.
    for (const char *scheme : {"http://www.", "https://www.", "http://", "https://"}) {
        const QString prefix = QLatin1String(scheme) + host;
        if (lower.startsWith(prefix))
            return prefix.size();
    }
    return 0;
}

bool TDropboxUrlGate::CanHandle(const QString &url)
{
    return PrefixLength(url) > 0;
}

QString TDropboxUrlGate::Handle(const QString &url)
{
    const qsizetype prefix = PrefixLength(url);
    if (prefix == 0)
        return url;
    return QStringLiteral("https://") + ContentHost() + QLatin1Char('/') + url.mid(prefix);
}
