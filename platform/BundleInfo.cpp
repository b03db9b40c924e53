#include "platform/BundleInfo.h"

#include "platform/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <optional>

namespace platform {

namespace {

// The top-level dictionary of <appPath>/Contents/Info.plist. Empty when the file is missing or not
// an XML property list; a fault later in the file keeps the entries read before it.
QVariantMap readInfoPlist(const QString &appPath)
{
    QFile file(appPath + QStringLiteral("/Contents/Info.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ParsePropertyList(&file, PropertyListFaults::KeepEntriesBefore).value_or(QVariantMap());
}

QString stringValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The strings of an array value; a single string stands for an array of one, as the Mac accepts.
QStringList stringList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return {value.toString()};
    QStringList out;
    if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : value.toList()) {
            if (item.typeId() == QMetaType::QString)
                out.append(item.toString());
        }
    }
    return out;
}

// The dictionaries of the array under `key` whose role (CFBundleTypeRole) is not "None".
QList<QVariantMap> declaredTypes(const QVariantMap &info, const QString &key)
{
    QList<QVariantMap> out;
    for (const QVariant &item : info.value(key).toList()) {
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap type = item.toMap();
        if (stringValue(type.value(QStringLiteral("CFBundleTypeRole"))) != QLatin1String("None"))
            out.append(type);
    }
    return out;
}

void appendOnce(QStringList &list, const QString &value)
{
    if (!value.isEmpty() && !list.contains(value))
        list.append(value);
}

uint32_t be32(const uchar *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t le32(const uchar *p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

uint32_t elfMachineToCpuType(uint16_t machine)
{
    switch (machine) {
    case 3: // EM_386
        return kCpuTypeX86;
    case 62: // EM_X86_64
        return kCpuTypeX86_64;
    case 40: // EM_ARM
        return kCpuTypeArm;
    case 183: // EM_AARCH64
        return kCpuTypeArm64;
    default:
        return 0;
    }
}

} // namespace

QString BundleExecutableName(const QString &appPath)
{
    return stringValue(readInfoPlist(appPath).value(QStringLiteral("CFBundleExecutable")));
}

BundleDeclarations BundleDeclaredTypes(const QString &appPath)
{
    const QVariantMap info = readInfoPlist(appPath);
    BundleDeclarations out;
    for (const QVariantMap &type : declaredTypes(info, QStringLiteral("CFBundleDocumentTypes"))) {
        for (QString extension : stringList(type.value(QStringLiteral("CFBundleTypeExtensions")))) {
            if (extension.startsWith(QLatin1Char('.')))
                extension.remove(0, 1);
            appendOnce(out.extensions, extension.toLower());
        }
    }
    for (const QVariantMap &type : declaredTypes(info, QStringLiteral("CFBundleURLTypes"))) {
        for (const QString &scheme : stringList(type.value(QStringLiteral("CFBundleURLSchemes"))))
            appendOnce(out.urlSchemes, scheme.toLower());
    }
    return out;
}

QString BundleExecutablePath(const QString &appPath)
{
    QString name = BundleExecutableName(appPath);
    if (name.isEmpty()) {
        QString folder = appPath;
        while (folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        name = QFileInfo(folder).fileName();
        if (name.endsWith(QLatin1String(".app")))
            name.chop(4);
    }
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')))
        return {};
    const QString path = appPath + QStringLiteral("/Contents/MacOS/") + name;
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable())
        return {};
    return path;
}

QList<uint32_t> ExecutableArchitectures(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(4096);
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    const qsizetype size = head.size();
    if (size < 8)
        return {};

    QList<uint32_t> result;
    const uint32_t magicBe = be32(p);
    if (magicBe == 0xCAFEBABE || magicBe == 0xCAFEBABF) {
        // Universal file: big-endian on every machine; 20-byte entries, 32 bytes for the 64-bit form.
        const qsizetype entrySize = magicBe == 0xCAFEBABE ? 20 : 32;
        const uint32_t count = be32(p + 4);
        // The same magic opens Java class files, whose next field is far larger than any slice count.
        if (count == 0 || count > 64)
            return {};
        for (uint32_t i = 0; i < count; ++i) {
            const qsizetype at = 8 + qsizetype(i) * entrySize;
            if (at + entrySize > size)
                return {};
            result.append(be32(p + at));
        }
        return result;
    }
    if (magicBe == 0xCFFAEDFE || magicBe == 0xCEFAEDFE) { // little-endian Mach-O, 64 or 32 bits
        result.append(le32(p + 4));
        return result;
    }
    if (magicBe == 0xFEEDFACF || magicBe == 0xFEEDFACE) { // big-endian Mach-O
        result.append(be32(p + 4));
        return result;
    }
    if (magicBe == 0x7F454C46 && size >= 20) { // ELF
        const bool bigEndian = p[5] == 2;
        const uint16_t machine = bigEndian ? uint16_t(p[18] << 8 | p[19]) : uint16_t(p[19] << 8 | p[18]);
        if (const uint32_t type = elfMachineToCpuType(machine))
            result.append(type);
    }
    return result;
}

} // namespace platform
