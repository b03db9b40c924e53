// What a bundle from a player package tells about itself: its Info.plist (the input as the file)
// and the processor types of its executable (the input as the executable). The executable named is
// inside the bundle's MacOS folder or nothing; declared types come lower case, each once; an
// executable never lists more types than its header has room for.

#include "fuzz/FuzzSupport.h"
#include "platform/BundleInfo.h"

#include <QDir>
#include <QFile>

#include <set>

namespace {
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}

void checkList(const QStringList &list)
{
    std::set<QString> seen;
    for (const QString &item : list) {
        FUZZ_CHECK(item == item.toLower() && !item.startsWith(QLatin1Char('.')));
        FUZZ_CHECK(seen.insert(item).second);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Init();
    const QString app = fuzz::Home() + QStringLiteral("/Player.app");
    const QString macos = app + QStringLiteral("/Contents/MacOS/");
    static const bool made = QDir().mkpath(macos);
    FUZZ_CHECK(made);
    const QByteArray bytes = fuzz::Bytes(data, size);

    writeFile(app + QStringLiteral("/Contents/Info.plist"), bytes);
    platform::BundleExecutableName(app);
    const QString executable = platform::BundleExecutablePath(app);
    if (!executable.isEmpty()) {
        FUZZ_CHECK(executable.startsWith(macos));
        const QString name = executable.mid(macos.size());
        FUZZ_CHECK(!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
                   name != QLatin1String(".."));
    }
    const platform::BundleDeclarations declared = platform::BundleDeclaredTypes(app);
    checkList(declared.extensions);
    checkList(declared.urlSchemes);

    const QString binary = macos + QStringLiteral("Player");
    writeFile(binary, bytes);
    const QList<uint32_t> types = platform::ExecutableArchitectures(binary);
    // A universal header takes 8 bytes and each slice 20; a single-architecture header gives one.
    FUZZ_CHECK(types.size() <= 1 || types.size() <= qsizetype(size / 20));
    return 0;
}
