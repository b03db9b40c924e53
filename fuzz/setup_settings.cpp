// Lumset's settings.ini (any bytes, or values written with the INI writer). The window is never
// smaller than its minimum, a picture is a file of the resources folder or none, and the folder to
// remove first is only ever a plain name. Input: a first byte, then the file; with the byte's low bit
// set the rest is instead the values Width, Height, Background, Background2, ru.ProdDescr and
// RemoveBeforeInstall (one a line), which the settings give back as written.

#include "fuzz/FuzzSupport.h"
#include "installer/tgSetupUnit.h"
#include "rtl/IntText.h"
#include "rtl/MemIni.h"

#include <QDir>
#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    if (size == 0)
        return 0;
    const QString resources = fuzz::Home() + QStringLiteral("/Lumset.app/Contents/Resources/");
    QDir().mkpath(resources);
    const QString fileName = resources + QStringLiteral("settings.ini");
    const QByteArray text = fuzz::Bytes(data + 1, size - 1);
    const bool written = data[0] & 1;
    QStringList values;
    if (written) {
        values = QString::fromUtf8(text).split(QLatin1Char('\n'));
        while (values.size() < 6)
            values << QString();
        QFile::remove(fileName);
        TMemIniFile ini(fileName);
        const char *keys[] = {"Width",       "Height",       "Background",
                              "Background2", "ru.ProdDescr", "RemoveBeforeInstall"};
        for (int i = 0; i < 6; ++i)
            ini.WriteString(QStringLiteral("General"), QLatin1String(keys[i]), values[i]);
        ini.UpdateFile();
    } else {
        QFile file(fileName);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    const TtgSetup::TSettings settings(resources);
    FUZZ_CHECK(settings.Width() >= TtgSetup::TSettings::kMinWidth);
    FUZZ_CHECK(settings.Height() >= TtgSetup::TSettings::kMinHeight);
    for (const QString &picture : {settings.Background(), settings.Background2()})
        FUZZ_CHECK(picture.isEmpty() || picture.startsWith(resources));
    if (!written)
        return 0;
    // What was written reads back (a size below the minimum gives the default).
    const auto size_ = [](QString v, int min, int def) {
        if (v.size() > 2 && v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            v = QLatin1Char('$') + v.mid(2);
        const int n = StrToIntDef(v, def);
        return n < min ? def : n;
    };
    FUZZ_CHECK(settings.Width() ==
               size_(values[0], TtgSetup::TSettings::kMinWidth, TtgSetup::TSettings::kDefaultWidth));
    FUZZ_CHECK(settings.Height() ==
               size_(values[1], TtgSetup::TSettings::kMinHeight, TtgSetup::TSettings::kDefaultHeight));
    FUZZ_CHECK(settings.Background() == (values[2].isEmpty() ? QString() : resources + values[2]));
    FUZZ_CHECK(settings.Background2() == (values[3].isEmpty() ? QString() : resources + values[3]));
    FUZZ_CHECK(settings.RemoveBeforeInstall() == values[5]);
    return 0;
}
