#include "platform/BundleInfo.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

using namespace platform;

namespace {

QByteArray be(uint32_t v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray le(uint32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray fat(const QList<uint32_t> &types)
{
    QByteArray out = be(0xCAFEBABE) + be(uint32_t(types.size()));
    for (uint32_t t : types)
        out += be(t) + be(3) + be(0x4000) + be(0x1000) + be(14);
    return out;
}

QByteArray thin(uint32_t type)
{
    return le(0xFEEDFACF) + le(type) + le(3) + le(2) + QByteArray(16, '\0');
}

QByteArray elf(uint16_t machine)
{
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
    for (const Case &c : cases) {
        const QString path = home.file(QString::fromLatin1(c.name));
        WriteTestFile(path, c.bytes);
        EXPECT_EQ(ExecutableArchitectures(path), c.expected) << c.name;
    }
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
    EXPECT_EQ(BundleExecutablePath(app), app + "/Contents/MacOS/Demo");
    EXPECT_EQ(BundleExecutablePath(app + "/"), app + "//Contents/MacOS/Demo");

    makeExecutable(home.file("outside"));
    for (const char *bad : {"../../outside", "..", "sub/x"}) {
        WriteTestFile(app + "/Contents/Info.plist", plist(QString::fromLatin1(bad)));
        EXPECT_EQ(BundleExecutablePath(app), QString()) << bad;
    }
    // A plist that is not XML counts as missing.
    WriteTestFile(app + "/Contents/Info.plist", "bplist00\x01\x02");
    EXPECT_EQ(BundleExecutablePath(app), app + "/Contents/MacOS/Demo");
}
