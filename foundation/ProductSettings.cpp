/*
 * Serves product values from one INI file, with per-process overrides checked before it. All
 * functions share one State guarded by its mutex. The INI file is opened on the first Value call
 * and kept until SetFileName names another file.
 */
#include "foundation/ProductSettings.h"

#include "rtl/MemIni.h"
#include "platform/Bundle.h"

#include <QHash>

#include <memory>
#include <mutex>

namespace {
const QString kSection = QStringLiteral("Product");

struct State
{
    std::mutex lock;
    QString fileName;
    std::unique_ptr<TMemIniFile> ini;
    QHash<QString, QString> overrides;
};

State &state()
{
    static State *s = new State; // never destroyed: read from threads until exit
    return *s;
}
} // namespace

QString ProductSettings::FileName()
{
    State &s = state();
    std::lock_guard guard(s.lock);
    if (!s.fileName.isEmpty())
        return s.fileName;
    return platform::MainBundlePath() + QStringLiteral("/Contents/Resources/product.ini");
}

void ProductSettings::SetFileName(const QString &fileName)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    s.fileName = fileName;
    s.ini.reset();
}

void ProductSettings::SetValue(const QString &key, const QString &value)
{
    State &s = state();
    std::lock_guard guard(s.lock);
    // Keys are stored lower-cased, so SetValue("Name") is found by Value("NAME").
    s.overrides.insert(key.toLower(), value);
}

QString ProductSettings::Value(const QString &key, const QString &def)
{
    // Taken before the guard because FileName locks the same non-recursive mutex.
    const QString file = FileName();
    State &s = state();
    std::lock_guard guard(s.lock);
    auto it = s.overrides.constFind(key.toLower());
    if (it != s.overrides.constEnd())
        return *it;
    if (!s.ini)
        s.ini = std::make_unique<TMemIniFile>(file);
    return s.ini->ReadString(kSection, key, def);
}
