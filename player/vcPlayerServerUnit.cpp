/*
 * Reads the player download base from the product settings and adds a trailing slash when it lacks
 * one.
 */
#include "player/vcPlayerServerUnit.h"

#include "foundation/ProductSettings.h"

namespace PlayerServer {

QString DownloadBase()
{
    QString base = ProductSettings::Value(QStringLiteral("PlayerDownloadBase"));
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

} // namespace PlayerServer
