// vcppack: writes a protected container (.vcp) from files.
//
//   vcppack -o OUT.vcp [--key HEX | --settings FILE] [--config CONFIG.xml] [--entry NAME=FILE]...
//
// Entries are written in the order given. --config enciphers an XML configuration into the entry
// "config"; its key is --key (32 hexadecimal digits) or the CipherKey of a product settings file
// (--settings, by default the one this build generated).

#include "foundation/Configurator.h"
#include "foundation/ProductSettings.h"
#include "rtl/Exceptions.h"
#include "foundation/suCryptUtilsUnit.h"
#include "tools/vcppack/VcpWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace {
void usage(FILE *out)
{
    std::fputs("usage: vcppack -o OUT.vcp [--key HEX | --settings FILE] [--config CONFIG.xml] "
               "[--entry NAME=FILE]...\n"
               "  -o, --output FILE    the container to write (replaced if it exists)\n"
               "  --config FILE        XML configuration, enciphered into the entry \"config\"\n"
               "  --entry NAME=FILE    an entry NAME holding the bytes of FILE\n"
               "  --key HEX            cipher key, 32 hexadecimal digits\n"
               "  --settings FILE      product settings file whose CipherKey is used\n"
               "Entries are written in the order given.\n",
               out);
}

struct Item
{
    bool config = false;
    QByteArray name;
    QString file;
};

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "vcppack: %s\n", message.toLocal8Bit().constData());
    std::exit(1);
}

QString readXml(const QString &fileName)
{
    QFile in(fileName);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot open %1: %2").arg(fileName, in.errorString()));
    QByteArray bytes = in.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // The text is enciphered as it is read: bytes that are not UTF-8 (a file in another encoding)
    // would go in as replacement characters, so they are refused.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString xml = decoder(bytes);
    if (decoder.hasError())
        fail(QStringLiteral("%1 is not UTF-8 text").arg(fileName));
    TConfigurator check;
    try {
        check.SetXML(xml);
    } catch (const Exception &e) {
        fail(QStringLiteral("%1 is not valid XML: %2").arg(fileName, e.Message()));
    }
    return xml;
}

// True when both names lead to one existing file (links followed).
bool sameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

TAESKey resolveKey(const std::optional<QString> &keyHex, const std::optional<QString> &settings)
{
    TAESKey key;
    if (keyHex) {
        if (!AESKeyFromHex(*keyHex, key))
            fail(QStringLiteral("--key needs 32 hexadecimal digits"));
        return key;
    }
    QString file = settings.value_or(QString());
#ifdef VCPPACK_DEFAULT_SETTINGS
    if (file.isEmpty())
        file = QStringLiteral(VCPPACK_DEFAULT_SETTINGS);
#endif
    if (!file.isEmpty()) {
        if (!QFileInfo(file).isFile())
            fail(QStringLiteral("no product settings file %1 (pass --key or --settings)").arg(file));
        ProductSettings::SetFileName(file);
    }
    if (!BuiltInCipherKey(key))
        fail(QStringLiteral("no valid CipherKey in %1 (pass --key or --settings)")
                 .arg(ProductSettings::FileName()));
    return key;
}
} // namespace

int main(int argc, char **argv)
{
    QString output;
    std::optional<QString> keyHex, settings;
    std::vector<Item> items;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        auto value = [&]() -> QString {
            if (i + 1 >= argc)
                fail(QStringLiteral("%1 needs a value").arg(arg));
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            usage(stdout);
            return 0;
        } else if (arg == QLatin1String("-o") || arg == QLatin1String("--output")) {
            output = value();
        } else if (arg == QLatin1String("--key")) {
            keyHex = value();
        } else if (arg == QLatin1String("--settings")) {
            settings = value();
        } else if (arg == QLatin1String("--config")) {
            items.push_back({true, QByteArrayLiteral("config"), value()});
        } else if (arg == QLatin1String("--entry")) {
            const QString spec = value();
            const qsizetype eq = spec.indexOf(QLatin1Char('='));
            if (eq <= 0 || eq == spec.size() - 1)
                fail(QStringLiteral("--entry takes NAME=FILE, not %1").arg(spec));
            items.push_back({false, spec.left(eq).toUtf8(), spec.mid(eq + 1)});
        } else {
            usage(stderr);
            fail(QStringLiteral("unknown argument %1").arg(arg));
        }
    }
    if (output.isEmpty()) {
        usage(stderr);
        return 2;
    }

    // Set once the output has been created (and so replaced): only then is it removed on a failure.
    bool created = false;
    try {
        // Everything that can be checked is checked before the output is created.
        for (const Item &item : items)
            if (sameFile(item.file, output))
                fail(QStringLiteral("%1 is the output itself: it would be emptied before it is read")
                         .arg(item.file));
        std::optional<TAESKey> key;
        std::vector<QByteArray> configs(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i].config)
                continue;
            if (!key)
                key = resolveKey(keyHex, settings);
            configs[i] = vcp::EncipheredConfig(readXml(items[i].file), *key);
        }
        vcp::Writer writer(output);
        created = true;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].config)
                writer.AddEntry(items[i].name, configs[i]);
            else
                writer.AddFileEntry(items[i].name, items[i].file);
        }
        writer.Close();
    } catch (const Exception &e) {
        if (created)
            QFile::remove(output);
        fail(e.Message());
    }
    return 0;
}
