/*
 * Checks the platform layer's bundle readers against files built byte by byte in a temporary home:
 * which architectures an executable's header names, which executable a .app bundle points to, and
 * which file extensions and URL schemes its Info.plist declares. Small builders make Mach-O thin
 * and universal headers, ELF headers and XML property lists. Each test writes them with
 * WriteTestFile and compares the result with an exact list, so a reader that returns partial
 * results from damaged input fails.
 */
#include "platform/BundleInfo.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

using namespace platform;

namespace {

// Four bytes of `v`, most significant first; fat() writes all its words this way.
QByteArray be(uint32_t v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// Four bytes of `v`, least significant first; thin() writes all its words this way.
QByteArray le(uint32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// The magic and the entry count, then five big-endian words for each type, so N types take 8 +
// 20·N bytes: two types take 48, which the truncated case relies on. Only the first word of an
// entry changes with the type; the other four are the same for every entry.
QByteArray fat(const QList<uint32_t> &types)
{
    QByteArray out = be(0xCAFEBABE) + be(uint32_t(types.size()));
    for (uint32_t t : types)
        out += be(t) + be(3) + be(0x4000) + be(0x1000) + be(14);
    return out;
}

QByteArray thin(uint32_t type)
{
    // A 32-byte single-architecture header: the magic, the CPU type and two more words, all
    // little-endian, then 16 zero bytes.
    return le(0xFEEDFACF) + le(type) + le(3) + le(2) + QByteArray(16, '\0');
}

QByteArray elf(uint16_t machine)
{
    // All zeros except the identification bytes and the machine field. The machine field is stored
    // low byte first at offsets 18 and 19, in line with the little-endian flag at offset 5.
    QByteArray h(64, '\0');
    h[0] = 0x7F;
    h[1] = 'E';
    h[2] = 'L';
    h[3] = 'F';
    h[4] = 2; // 64-bit
    h[5] = 1; // little-endian
    h[18] = char(machine & 0xFF);
    h[19] = char(machine >> 8);
    return h;
}

// The nested dictionary names another executable before the top-level entry does, so a reader that
// takes the first CFBundleExecutable anywhere in the file gets "wrong".
QByteArray plist(const QString &executable)
{
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<plist version=\"1.0\"><dict>\n"
               "<key>CFBundleName</key><string>Other</string>\n"
               "<key>Nested</key><dict><key>CFBundleExecutable</key><string>wrong</string></dict>\n"
               "<key>CFBundleExecutable</key><string>%1</string>\n"
               "</dict></plist>\n")
        .arg(executable)
        .toUtf8();
}

void makeExecutable(const QString &path, const QByteArray &bytes = "#!/bin/sh\n")
{
    WriteTestFile(path, bytes);
    // WriteTestFile alone leaves no execute bit, which the "present but not executable" step
    // depends on.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

TEST(ExecutableArchitectures, ReadsMachOAndElfHeaders)
{
    TempHome home;
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QList<uint32_t> expected;
    } cases[] = {
        {"thin-arm64", thin(kCpuTypeArm64), {kCpuTypeArm64}},
        {"thin-x86_64", thin(kCpuTypeX86_64), {kCpuTypeX86_64}},
        {"fat", fat({kCpuTypeX86_64, kCpuTypeArm64}), {kCpuTypeX86_64, kCpuTypeArm64}},
        {"elf-x86_64", elf(62), {kCpuTypeX86_64}},
        {"elf-aarch64", elf(183), {kCpuTypeArm64}},
        {"elf-other", elf(8), {}},
        {"script", "#!/bin/sh\necho hi\n", {}},
        {"fat-truncated", fat({kCpuTypeX86_64, kCpuTypeArm64}).left(30), {}},
        {"java-class", be(0xCAFEBABE) + be(0x00000037) + QByteArray(64, 'x'), {}},
        {"empty", QByteArray(), {}},
    };
    // fat-truncated keeps 30 of its 48 bytes: the header and the first entry (28 bytes) are whole,
    // the second is cut off, and the expected list is still empty. java-class has the same magic
    // but its count word is 0x37, so 55 entries of 20 bytes would have to follow, and only 64
    // bytes do.
    for (const Case &c : cases) {
        const QString path = home.file(QString::fromLatin1(c.name));
        WriteTestFile(path, c.bytes);
        EXPECT_EQ(ExecutableArchitectures(path), c.expected) << c.name;
    }
    // A path that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ExecutableArchitectures(home.file("missing")).isEmpty());
}

TEST(BundleExecutablePath, FollowsInfoPlist)
{
    TempHome home;
    const QString app = home.file("abc.app");
    WriteTestFile(app + "/Contents/Info.plist", plist("player"));
    EXPECT_EQ(BundleExecutableName(app), "player");
    // Named but missing, then present but not executable, then usable.
    EXPECT_EQ(BundleExecutablePath(app), QString());
    // Without the execute bit the path stays empty until makeExecutable runs.
    WriteTestFile(app + "/Contents/MacOS/player", "data");
    EXPECT_EQ(BundleExecutablePath(app), QString());
    makeExecutable(app + "/Contents/MacOS/player");
    EXPECT_EQ(BundleExecutablePath(app), app + "/Contents/MacOS/player");
}

TEST(BundleExecutablePath, FallsBackToBundleNameAndRefusesPaths)
{
    TempHome home;
    const QString app = home.file("Demo.app");
    makeExecutable(app + "/Contents/MacOS/Demo");
    // With no Info.plist the name comes from the bundle: Demo.app gives Contents/MacOS/Demo.
    EXPECT_EQ(BundleExecutablePath(app), app + "/Contents/MacOS/Demo");
    // The trailing slash stays in the result, so the path is joined by concatenation without
    // normalising.
    EXPECT_EQ(BundleExecutablePath(app + "/"), app + "//Contents/MacOS/Demo");

    makeExecutable(home.file("outside"));
    // Each name leads out of Contents/MacOS or into a subdirectory. All of them are refused even
    // though "outside" exists and is executable, and the bundle-name fallback is not used in their
    // place.
    for (const char *bad : {"../../outside", "..", "sub/x"}) {
        WriteTestFile(app + "/Contents/Info.plist", plist(QString::fromLatin1(bad)));
        EXPECT_EQ(BundleExecutablePath(app), QString()) << bad;
    }
    // A plist that is not XML counts as missing.
    WriteTestFile(app + "/Contents/Info.plist", "bplist00\x01\x02");
    EXPECT_EQ(BundleExecutablePath(app), app + "/Contents/MacOS/Demo");
}

TEST(BundleDeclaredTypes, ReadsDocumentAndUrlTypes)
{
    TempHome home;
    const QString app = home.file("Viewer.app");
    WriteTestFile(
        app + "/Contents/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>\n"
        "<key>CFBundleVersion</key><integer>3</integer><key>LSUIElement</key><true/>\n"
        "<key>CFBundleDocumentTypes</key><array>\n"
        "  <string>not a type</string>\n"
        "  <dict><key>CFBundleTypeExtensions</key><array><string>VCP</string><integer>1</integer>"
        "<string>.pack</string></array><key>CFBundleTypeRole</key><string>Viewer</string></dict>\n"
        "  <dict><key>CFBundleTypeExtensions</key><array><string>icon</string></array>"
        "<key>CFBundleTypeRole</key><string>None</string></dict>\n"
        "  <dict><key>CFBundleTypeExtensions</key><string>vcp</string></dict>\n"
        "</array>\n"
        "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
        "<array><string>Velcrest</string><string>velcrest-dev</string></array></dict></array>\n"
        "<key>Nested</key><dict><key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
        "<array><string>wrong</string></array></dict></array></dict>\n"
        "</dict></plist>\n");
    const BundleDeclarations declared = BundleDeclaredTypes(app);
    // Extensions come out lower-case and without the leading dot. The plain string item, the
    // integer and the role-None "icon" type add nothing, and vcp appears only once.
    EXPECT_EQ(declared.extensions, QStringList({"vcp", "pack"}));
    // Schemes are lower-cased too, and the URL types inside Nested are not read.
    EXPECT_EQ(declared.urlSchemes, QStringList({"velcrest", "velcrest-dev"}));
}

TEST(BundleDeclaredTypes, FaultyFilesDeclareNothingPastTheFault)
{
    TempHome home;
    const QString app = home.file("Faulty.app");
    const QByteArray links = "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>"
                             "<array><string>velcrest</string></array></dict></array>";
    const QByteArray files = "<key>CFBundleDocumentTypes</key><array><dict><key>CFBundleTypeExtensions</key>"
                             "<array><string>vcp</string></array></dict></array>";
    const struct
    {
        const char *name;
        QByteArray text;
        QStringList extensions, schemes;
    } cases[] = {
        // Entries complete before a fault count, as the executable's name does.
        {"cut short", "<plist><dict>" + links + files.left(files.size() - 20), {}, {"velcrest"}},
        {"broken inside a type",
         "<plist><dict>" + files +
             "<key>CFBundleURLTypes</key><array><dict><key>x</key>"
             "<string>a<b/></string></dict></array>" +
             links + "</dict></plist>",
         {"vcp"},
         {}},
        {"nested too deep",
         "<plist><dict>" + links + "<key>deep</key>" + QByteArray("<array>").repeated(100) +
             QByteArray("</array>").repeated(100) + files + "</dict></plist>",
         {},
         {"velcrest"}},
        {"binary", "bplist00\x01\x02", {}, {}},
        {"no dictionary", "<plist><array>" + links + "</array></plist>", {}, {}},
    };
    // Entries read before the fault are kept. In the second case the element inside a string drops
    // the URL types that follow, but the document types before it remain. In the third case the
    // hundred nested arrays stop the read before the document types. Binary data and a top-level
    // array declare nothing.
    for (const auto &c : cases) {
        WriteTestFile(app + "/Contents/Info.plist", c.text);
        const BundleDeclarations declared = BundleDeclaredTypes(app);
        EXPECT_EQ(declared.extensions, c.extensions) << c.name;
        EXPECT_EQ(declared.urlSchemes, c.schemes) << c.name;
    }
}
