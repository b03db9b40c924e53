// The settings store on a hand-edited settings file. The input is the file, then optionally a NUL
// and a key and value separated by a NUL to write. Every key listed reads back; a key and value
// that the store takes read back as written, and the keys that were there keep their values.

#include "foundation/vcUserSettingsUnit.h"
#include "fuzz/FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QByteArray bytes = fuzz::Bytes(data, size);
    const qsizetype cut = bytes.indexOf('\0');
    const QByteArray file = cut < 0 ? bytes : bytes.left(cut);

    TUserSettingsMac settings;
    settings.ChangeSection(QStringLiteral("Settings"));
    QDir().mkpath(QFileInfo(settings.FileName()).path());
    {
        QFile out(settings.FileName());
        FUZZ_CHECK(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(out.write(file) == file.size());
    }

    const QString none = QStringLiteral("\x01none");
    std::map<QString, QString> before;
    for (const QString &key : settings.GetKeys()) {
        const QString value = settings.GetString(key, none);
        FUZZ_CHECK(value != none);
        before.emplace(key.toLower(), value); // the first of duplicates is read
        settings.GetInt(key, 0);
        settings.GetBool(key, false);
    }

    if (cut >= 0) {
        const QList<QByteArray> parts = bytes.mid(cut + 1).split('\0');
        const QString key = QString::fromUtf8(parts.value(0));
        const QString value = QString::fromUtf8(parts.value(1));
        bool taken = true;
        try {
            settings.SetString(key, value);
        } catch (const EConvertError &) {
            taken = false;
        }
        if (taken) {
            FUZZ_CHECK(settings.GetString(key, none) == value);
            for (const auto &[k, v] : before)
                if (k != key.toLower())
                    FUZZ_CHECK(settings.GetString(k, none) == v);
        }
    }
    QFile::remove(settings.FileName());
    return 0;
}
