#pragma once
// What the programs need to know of an application bundle other than their own: its main
// executable (named by Contents/Info.plist), the files and links it declares it opens, and the
// processor architectures its executable holds.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace platform {

// Processor types as the executable headers of the Mac name them.
constexpr uint32_t kCpuTypeX86 = 0x00000007;
constexpr uint32_t kCpuTypeX86_64 = 0x01000007;
constexpr uint32_t kCpuTypeArm = 0x0000000C;
constexpr uint32_t kCpuTypeArm64 = 0x0100000C;

// The value of CFBundleExecutable in <appPath>/Contents/Info.plist (an XML property list); empty
// when the file, the key or a string value is missing.
QString BundleExecutableName(const QString &appPath);
// <appPath>/Contents/MacOS/<name>, where name is CFBundleExecutable or else the bundle's folder name
// without ".app". Empty when the name is unusable (empty, "." or "..", or holding a "/") or the file
// is not an executable regular file.
QString BundleExecutablePath(const QString &appPath);

// What a bundle's Info.plist declares it opens: the file name extensions of its document types
// (CFBundleDocumentTypes, each with CFBundleTypeExtensions) and the schemes of its URL types
// (CFBundleURLTypes, each with CFBundleURLSchemes). Lower case, without a leading ".", each once, in
// the order declared. A type whose CFBundleTypeRole is "None" only describes the type and is left
// out. Both lists are empty when the bundle declares nothing or has no readable XML Info.plist.
struct BundleDeclarations
{
    QStringList extensions;
    QStringList urlSchemes;
};
BundleDeclarations BundleDeclaredTypes(const QString &appPath);

// The processor types of an executable: each slice of a universal (fat) file in order, the one type
// of a single-architecture Mach-O file, or for an ELF file its machine mapped to the Mac's types
// (x86-64 to kCpuTypeX86_64). Anything else, or a file that cannot be read, gives an empty list.
QList<uint32_t> ExecutableArchitectures(const QString &path);

} // namespace platform
