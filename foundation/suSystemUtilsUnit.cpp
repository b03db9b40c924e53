/*
 * Turns a dotted version text into three numbers, and computes it once per cache; GetOSVersion
 * keeps one process-wide cache over the "MacOSVersion" setting, defaulting to "10.15.7".
 */
#include "foundation/suSystemUtilsUnit.h"

#include "foundation/ProductSettings.h"

#include <QStringList>

NSOperatingSystemVersion ParseOSVersion(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    int64_t numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < 3 && i < parts.size(); ++i) {
        bool ok = false;
        const qlonglong n = parts[i].toLongLong(&ok);
        // A part that is not a number or is negative becomes 0, so "10.x.-3" gives {10, 0, 0};
        // parts past the third are ignored.
        numbers[i] = ok && n >= 0 ? n : 0;
    }
    return {numbers[0], numbers[1], numbers[2]};
}

NSOperatingSystemVersion TOSVersionCache::Get()
{
    // call_once runs the source only on the first call, even when threads race; later calls return
    // the stored value.
    std::call_once(m_once, [this] { m_value = ParseOSVersion(m_source()); });
    return m_value;
}

NSOperatingSystemVersion GetOSVersion()
{
    static TOSVersionCache cache(
        [] { return ProductSettings::Value(QStringLiteral("MacOSVersion"), QStringLiteral("10.15.7")); });
    return cache.Get();
}
