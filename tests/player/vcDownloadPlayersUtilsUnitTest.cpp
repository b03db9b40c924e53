#include "player/vcDownloadPlayersUtilsUnit.h"

#include "foundation/ProductSettings.h"
#include "foundation/suCryptUtilsUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "tests/player/ZipFixture.h"
#include "tests/support/FlockFault.h"

#include "tests/support/TempHome.h"
#include <cerrno>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString H = QStringLiteral("0123456789abcdef0123456789ABCDEF");
const QString H2 = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString H3 = QStringLiteral("11111111111111111111111111111111");

class PlayersFolderTest : public testing::Test
{
protected:
    void SetUp() override { UseBuildProductSettings(); }

    QString players() const { return TestHome() + "/Library/Application Support/Velcrest Player/"; }
    QString app() const { return players() + H + ".app/"; }

    void install(const std::vector<ZipEntry> &entries)
    {
        TMemoryStream stream(MakeZip(entries));
        InstallPlayerFromZipStream(stream, H);
    }

    void writeRedirect(const QString &from, const QByteArray &to)
    {
        WriteTestFile(players() + from + ".redirect", to);
    }

    std::string resolveError(const QString &hash)
    {
        try {
            ResolvePlayerRedirect(hash);
        } catch (const Exception &e) {
            return e.Message().toStdString();
        }
        return "no error";
    }
};

// A package stream whose process is killed once `killAfter` bytes in all have been read.
class KilledWhileReading : public TMemoryStream
{
public:
    KilledWhileReading(const QByteArray &bytes, int64_t killAfter) : TMemoryStream(bytes), m_left(killAfter) {}
    int32_t Read(void *buffer, int32_t count) override
    {
        m_left -= count;
        if (m_left < 0)
            ::raise(SIGKILL);
        return TMemoryStream::Read(buffer, count);
    }

private:
    int64_t m_left;
};

// A package stream that counts the reads and seeks made of it.
class CountingReads : public TMemoryStream
{
public:
    using TMemoryStream::TMemoryStream;
    int32_t Read(void *buffer, int32_t count) override
    {
        ++reads;
        return TMemoryStream::Read(buffer, count);
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        ++seeks;
        return TMemoryStream::Seek(offset, origin);
    }
    int reads = 0;
    int seeks = 0;
};

// The hidden unpacking folders in the players folder.
QStringList unpackingFolders(const QString &players)
{
    return QDir(players).entryList({"*unpacking-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

QFile::Permissions mode0755()
{
    return QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
           QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
}

} // namespace

TEST_F(PlayersFolderTest, Locations)
{
    ProductSettings::SetValue("PlayerDownloadBase", "https://players.example.test/playerversions/");
    EXPECT_EQ(GetPlayerZipUrl(H), "https://players.example.test/playerversions/" + H + ".zip");
    ProductSettings::SetValue("PlayerDownloadBase", "https://players.example.test/playerversions");
    EXPECT_EQ(GetPlayerZipUrl(H), "https://players.example.test/playerversions/" + H + ".zip");
    RestoreProductValue("PlayerDownloadBase");

    EXPECT_EQ(GetPlayersFolder(), players());
    EXPECT_FALSE(QFileInfo::exists(players()));
    EXPECT_EQ(ForcePlayersFolder(), players());
    EXPECT_TRUE(QFileInfo(players()).isDir());
    EXPECT_EQ(GetRedirectFileName(H), players() + H + ".redirect");
}

// Bundles are unpacked, renamed and deleted in the players folder by name: a players folder that
// another user could swap for a link (through a folder on its way they can write) is never used.
TEST_F(PlayersFolderTest, APlayersFolderThatOthersCanChangeIsRefused)
{
    const QString library = TestHome() + "/Library";
    QDir().mkpath(players());
    ASSERT_EQ(::chmod(QFile::encodeName(library).constData(), 0777), 0);
    const QString expected = QStringLiteral("Папку %1 нельзя использовать: папку %2 может изменить другой "
                                            "пользователь. Запретите другим пользователям запись в нее.")
                                 .arg(players(), library);
    try {
        install({{"Contents/MacOS/player", "x"}});
        ADD_FAILURE() << "the players folder was used";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.Message(), expected);
    }
    EXPECT_EQ(QDir(players()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    ASSERT_EQ(::chmod(QFile::encodeName(library).constData(), 0755), 0);
    install({{"Contents/MacOS/player", "x"}});
    EXPECT_TRUE(QFileInfo(app() + "Contents/MacOS/player").isFile());
}

TEST_F(PlayersFolderTest, PlayerHashes)
{
    EXPECT_TRUE(IsPlayerHash(H));
    for (const QString &bad : {QString(), QString("../../../../opt/X"), H.left(31), H + "0", H.left(31) + "g",
                               H.left(31) + "\n", H2 + "\n"})
        EXPECT_FALSE(IsPlayerHash(bad)) << bad.toStdString();
    EXPECT_THROW(CheckPlayerHash("../x"), Exception);
}

TEST_F(PlayersFolderTest, RedirectChains)
{
    EXPECT_EQ(ResolvePlayerRedirect(H), H);

    writeRedirect(H, H.toUtf8());
    EXPECT_EQ(resolveError(H),
              "self-directed redirect detected at " + H.toStdString() + ". Please try again");
    EXPECT_FALSE(QFileInfo::exists(GetRedirectFileName(H)));
    EXPECT_EQ(ResolvePlayerRedirect(H), H);

    // H -> H2 -> H: the walk stops at the second H and H2's file goes.
    writeRedirect(H, H2.toUtf8());
    writeRedirect(H2, H.toUtf8());
    EXPECT_EQ(resolveError(H),
              "self-directed redirect detected at " + H2.toStdString() + ". Please try again");
    EXPECT_TRUE(QFileInfo::exists(GetRedirectFileName(H)));
    EXPECT_FALSE(QFileInfo::exists(GetRedirectFileName(H2)));
    EXPECT_EQ(ResolvePlayerRedirect(H), H2);

    // Comparison is exact: an upper-case form is another name, and a byte-order mark is not content.
    writeRedirect(H2, "\xEF\xBB\xBF" + H3.toUtf8());
    EXPECT_EQ(ResolvePlayerRedirect(H), H3);
    writeRedirect(H3, H2.toUpper().toUtf8());
    EXPECT_EQ(ResolvePlayerRedirect(H), H2.toUpper());
}

TEST_F(PlayersFolderTest, RedirectToSomethingNotAHashStops)
{
    // A line end (or any other text) never names a file: the bad redirect goes, the error names it.
    writeRedirect(H, (H2 + "\n").toUtf8());
    EXPECT_EQ(resolveError(H), "Invalid player hash " + H2.toStdString() + "\n");
    EXPECT_FALSE(QFileInfo::exists(GetRedirectFileName(H)));
    writeRedirect(H, "../../../../tmp/x");
    EXPECT_NE(resolveError(H), "no error");
    EXPECT_THROW(ResolvePlayerRedirect("../x"), Exception);
}

TEST_F(PlayersFolderTest, InstallMovesBackslashNamesAndOpensFilesForRunning)
{
    install({{"Contents\\Info.plist", "<plist/>"},
             {"Contents\\MacOS\\player", "#!/bin/sh\n", 0100644},
             {"Contents/Resources/", ""},
             {"Contents/Resources/a.txt", "a"},
             {"Contents/.hidden/data", "x", 0100644},
             {"Contents/Frameworks/F/Versions/A/lib", "lib"},
             {"Contents/Frameworks/F/Versions/Current", "A", 0120777}});
    EXPECT_EQ(ReadTestFile(app() + "Contents/MacOS/player"), "#!/bin/sh\n");
    EXPECT_EQ(QFile::permissions(app() + "Contents/MacOS/player") & ~QFile::Permissions(), mode0755());
    EXPECT_EQ(QFile::permissions(app() + "Contents/Resources/a.txt"), mode0755());
    EXPECT_FALSE(QFileInfo::exists(app() + "Contents\\MacOS\\player"));
    EXPECT_TRUE(QFileInfo(app() + "Contents/Resources").isDir());
    // Hidden folders keep the package's own bits.
    EXPECT_FALSE(QFile::permissions(app() + "Contents/.hidden/data") & QFile::ExeOwner);
    // A link that stays inside the bundle is made as a link.
    EXPECT_EQ(QFileInfo(app() + "Contents/Frameworks/F/Versions/Current").symLinkTarget(),
              app() + "Contents/Frameworks/F/Versions/A");
    EXPECT_EQ(ReadTestFile(app() + "Contents/Frameworks/F/Versions/Current/lib"), "lib");
}

TEST_F(PlayersFolderTest, EntriesThatLeaveTheBundleAreRefused)
{
    const QString outside = TestHome() + "/evil";
    struct Case
    {
        const char *name;
        std::vector<ZipEntry> entries;
    } cases[] = {
        {"dotdot", {{"Contents/ok", "1"}, {"../evil", "x"}}},
        {"backslash dotdot", {{"Contents\\..\\..\\evil", "x"}}},
        {"deep dotdot", {{"Contents/../../../../evil", "x"}}},
        {"absolute", {{outside, "x"}}},
        {"link out", {{"Contents/l", "../../evil", 0120777}}},
        {"absolute link", {{"Contents/l", outside.toUtf8(), 0120777}}},
        // A link to the bundle folder followed by a climb from there.
        {"link chain", {{"Contents/up", "..", 0120777}, {"Contents/x", "up/../../evil", 0120777}}},
    };
    for (const Case &c : cases) {
        EXPECT_THROW(install(c.entries), EPlayerPackageError) << c.name;
        EXPECT_FALSE(QFileInfo::exists(outside)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(players() + "evil")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(app())) << c.name;
    }
}

TEST_F(PlayersFolderTest, FailedUnpackLeavesNoBundle)
{
    TMemoryStream notZip(QByteArray("<html>Service unavailable</html>"));
    EXPECT_THROW(InstallPlayerFromZipStream(notZip, H), Exception);
    EXPECT_FALSE(QFileInfo::exists(app()));

    // A damaged entry (its data changed after packing) fails the CRC check.
    QByteArray zip = MakeZip({{"Contents/MacOS/player", QByteArray(4000, 'p')}});
    const qsizetype at = zip.indexOf("Contents/MacOS/player") + 21 + 5;
    zip[at] = char(zip[at] ^ 0x55);
    TMemoryStream damaged(zip);
    EXPECT_THROW(InstallPlayerFromZipStream(damaged, H), Exception);
    EXPECT_FALSE(QFileInfo::exists(app()));

    const QString file = TestHome() + "/tmp/" + H + ".zip";
    WriteTestFile(file, "PK\x03\x04 truncated");
    EXPECT_THROW(InstallPlayerFromZipFile(file, H), Exception);
    EXPECT_FALSE(QFileInfo::exists(app()));
    EXPECT_THROW(InstallPlayerFromZipFile(file + ".missing", H), Exception);
    EXPECT_FALSE(QFileInfo::exists(app()));
}

TEST_F(PlayersFolderTest, KilledUnpackLeavesNoBundleAndIsClearedByTheNext)
{
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 40; ++i) {
        // Random bytes, so that the package is as large as the bundle.
        QByteArray data(64 * 1024, '\0');
        QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        entries.push_back({QStringLiteral("Contents/Resources/part%1").arg(i), data});
    }
    entries.push_back({"Contents/MacOS/player", "#!/bin/sh\n"});
    const QByteArray zip = MakeZip(entries);
    ForcePlayersFolder();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KilledWhileReading stream(zip, zip.size() / 2);
        try {
            InstallPlayerFromZipStream(stream, H);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the unpack ended before the kill";

    // Half a bundle never counts as installed; it lies in a hidden folder until the next unpack.
    EXPECT_FALSE(QFileInfo::exists(app()));
    EXPECT_EQ(unpackingFolders(players()).size(), 1);

    TMemoryStream stream(zip);
    InstallPlayerFromZipStream(stream, H);
    EXPECT_EQ(ReadTestFile(app() + "Contents/MacOS/player"), "#!/bin/sh\n");
    EXPECT_EQ(ReadTestFile(app() + "Contents/Resources/part39"), entries[39].data);
    EXPECT_TRUE(unpackingFolders(players()).isEmpty());
}

// On a file system that keeps no locks an unpack goes on without its turn, and leaves the unpacking
// folders it finds alone: without the turn it can't tell a killed unpack's from a running one's.
TEST_F(PlayersFolderTest, AnUnpackGoesOnWhereTheFileSystemKeepsNoLocks)
{
    const QString running = players() + "." + H2 + ".app.unpacking-Ab3dE6";
    ASSERT_TRUE(QDir().mkpath(running));
    {
        const FlockFault noLocks(ENOLCK);
        install({{"Contents/MacOS/player", "#!/bin/sh\n"}});
    }
    EXPECT_EQ(ReadTestFile(app() + "Contents/MacOS/player"), "#!/bin/sh\n");
    EXPECT_EQ(unpackingFolders(players()), QStringList{"." + H2 + ".app.unpacking-Ab3dE6"});
    // With its turn, the next unpack clears it.
    install({{"Contents/MacOS/player", "#!/bin/sh\n"}});
    EXPECT_TRUE(unpackingFolders(players()).isEmpty());
}

TEST_F(PlayersFolderTest, PackageIsReadInLargePieces)
{
    // 8 MiB in 64 entries: the package is read ahead in pieces of a MiB, not in the zip reader's
    // small ones, and seeked only where the reader jumps.
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 64; ++i) {
        QByteArray data(128 * 1024, '\0');
        QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        entries.push_back({QStringLiteral("Contents/Resources/r%1/part%2").arg(i / 16).arg(i), data});
    }
    CountingReads stream(MakeZip(entries));
    InstallPlayerFromZipStream(stream, H);
    EXPECT_EQ(ReadTestFile(app() + "Contents/Resources/r3/part63"), entries[63].data);
    EXPECT_LE(stream.reads, 40) << stream.seeks << " seeks";
    EXPECT_LE(stream.seeks, 40) << stream.reads << " reads";
}

TEST_F(PlayersFolderTest, LargePackagesAreUnpackedWhole)
{
    // Large enough to be unpacked by several threads side by side.
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 40; ++i) {
        QByteArray data(512 * 1024, '\0');
        QRandomGenerator(quint32(i)).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        entries.push_back({QStringLiteral("Contents/Resources/r%1/part%2").arg(i % 5).arg(i), data});
    }
    // A path held twice (the names differ in their separators): the later entry wins.
    entries.push_back({"Contents\\Resources\\r0\\part0", "replaced"});
    const QByteArray zip = MakeZip(entries);
    {
        TMemoryStream stream(zip);
        InstallPlayerFromZipStream(stream, H);
    }
    EXPECT_EQ(ReadTestFile(app() + "Contents/Resources/r0/part0"), "replaced");
    for (int i = 1; i < 40; ++i)
        EXPECT_EQ(ReadTestFile(app() + QStringLiteral("Contents/Resources/r%1/part%2").arg(i % 5).arg(i)),
                  entries[size_t(i)].data)
            << i;
    QDir(app()).removeRecursively();

    // One damaged entry among them fails the whole unpack, and nothing of it stays.
    QByteArray damaged = zip;
    const qsizetype at = damaged.indexOf("Contents/Resources/r0/part20") + 300;
    damaged[at] = char(damaged[at] ^ 0x55);
    TMemoryStream stream(damaged);
    EXPECT_THROW(InstallPlayerFromZipStream(stream, H), Exception);
    EXPECT_FALSE(QFileInfo::exists(app()));
    EXPECT_TRUE(unpackingFolders(players()).isEmpty());
}

TEST_F(PlayersFolderTest, UnpackingOverAnExistingBundle)
{
    install({{"Contents/MacOS/player", "v1"}, {"Contents/Resources/old.txt", "old"}});
    install({{"Contents/MacOS/player", "v2"}});
    EXPECT_EQ(ReadTestFile(app() + "Contents/MacOS/player"), "v2");
    EXPECT_EQ(ReadTestFile(app() + "Contents/Resources/old.txt"), "old");

    // A failure over an existing bundle leaves the bundle where it is.
    EXPECT_THROW(install({{"../evil", "x"}}), EPlayerPackageError);
    EXPECT_EQ(ReadTestFile(app() + "Contents/MacOS/player"), "v2");

    // A link of an earlier install is never written through: the package's folder takes its place.
    install({{"Contents/up", "..", 0120777}});
    install({{"Contents/up/evil", "x"}});
    EXPECT_FALSE(QFileInfo::exists(app() + "evil"));
    EXPECT_FALSE(QFileInfo(app() + "Contents/up").isSymLink());
    EXPECT_EQ(ReadTestFile(app() + "Contents/up/evil"), "x");
    EXPECT_EQ(ReadTestFile(app() + "Contents/Resources/old.txt"), "old");

    const QString file = TestHome() + "/p.zip";
    WriteTestFile(file, MakeZip({{"Contents/MacOS/player", "v3"}}));
    InstallPlayerFromZipFile(file, H);
    EXPECT_EQ(ReadTestFile(app() + "Contents/MacOS/player"), "v3");
}

// A link planted as an unpacking leftover or in a bundle's place is removed as a link: what it
// points to stays whole, whatever the install does around it.
TEST_F(PlayersFolderTest, LinksInThePlayersFolderAreRemovedNeverFollowed)
{
    const QString outside = TestHome() + "/outside";
    const auto plant = [&] {
        QDir().mkpath(outside + "/inner");
        WriteTestFile(outside + "/kept.txt", "kept");
        WriteTestFile(outside + "/inner/deep.txt", "deep");
    };
    const auto outsideWhole = [&] {
        return ReadTestFile(outside + "/kept.txt") == "kept" &&
               ReadTestFile(outside + "/inner/deep.txt") == "deep";
    };
    struct Case
    {
        const char *what;
        QString link; // planted before the install, pointing at `outside`
    } cases[] = {
        {"leftover unpacking folder", "." + H2 + ".app.unpacking-AbC123"},
        {"the bundle itself", H + ".app"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plant();
        ForcePlayersFolder();
        DeleteTree(players() + c.link); // the bundle of the row before
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                            QFile::encodeName(players() + c.link).constData()),
                  0);
        install({{"Contents/MacOS/player", "v1"}});
        EXPECT_TRUE(outsideWhole());
        EXPECT_FALSE(QFileInfo(players() + c.link).isSymLink());
        EXPECT_EQ(ReadTestFile(app() + "Contents/MacOS/player"), "v1");
        EXPECT_FALSE(QFileInfo(app()).isSymLink());
        EXPECT_TRUE(unpackingFolders(players()).isEmpty());
    }

    // A link inside a leftover goes as a link too.
    const QString leftover = players() + "." + H2 + ".app.unpacking-Inside";
    QDir().mkpath(leftover + "/Contents");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(leftover + "/Contents/out").constData()),
              0);
    install({{"Contents/MacOS/player", "v2"}});
    EXPECT_TRUE(outsideWhole());
    EXPECT_TRUE(unpackingFolders(players()).isEmpty());
}

// Files of the players folder are short: a longer one is never read whole.
TEST_F(PlayersFolderTest, LongTextFilesAreRefused)
{
    ForcePlayersFolder();
    const QByteArray bound(MaxPlayerTextFileSize, 'a');
    WriteTestFile(players() + "t", bound);
    EXPECT_EQ(ReadPlayerTextFile(players() + "t"), QString::fromLatin1(bound));
    WriteTestFile(players() + "t", bound + "a");
    EXPECT_FALSE(TryReadPlayerTextFile(players() + "t").has_value());
    EXPECT_THROW(ReadPlayerTextFile(players() + "t"), EReadError);

    // An over-long version file is none; an over-long redirect is deleted with the error.
    WriteTestFile(GetVersionFileName(H), QByteArray(64 * 1024, '1'));
    EXPECT_EQ(ReadPlayerVersionFile(H), -1);
    WriteTestFile(GetRedirectFileName(H), H2.toUtf8() + QByteArray(64 * 1024, ' '));
    EXPECT_EQ(resolveError(H), PlayerTextFileTooLong(GetRedirectFileName(H)).toStdString());
    EXPECT_FALSE(QFileInfo::exists(GetRedirectFileName(H)));
    EXPECT_EQ(ResolvePlayerRedirect(H), H);
}

TEST_F(PlayersFolderTest, VersionFiles)
{
    EXPECT_EQ(ReadPlayerVersionFile(H), -1);
    ForcePlayersFolder();
    WritePlayerVersionFile(H, 502);
    const QByteArray stored = ReadTestFile(GetVersionFileName(H));
    EXPECT_FALSE(stored.endsWith('\n'));
    EXPECT_EQ(DecryptString(QString::fromUtf8(stored)), "502");
    EXPECT_EQ(ReadPlayerVersionFile(H), 502);

    WriteTestFile(GetVersionFileName(H), "garbage");
    EXPECT_EQ(ReadPlayerVersionFile(H), -1);
    WriteTestFile(GetVersionFileName(H), EncryptString("50x").toUtf8());
    EXPECT_EQ(ReadPlayerVersionFile(H), -1);
    WriteTestFile(GetVersionFileName(H), EncryptString("$1F").toUtf8());
    EXPECT_EQ(ReadPlayerVersionFile(H), 31);
}

TEST_F(PlayersFolderTest, TextFilesAreReplacedWhole)
{
    ForcePlayersFolder();
    WritePlayerVersionFile(H, 501);
    const QByteArray first = ReadTestFile(GetVersionFileName(H));
    WriteTestFile(players() + "elsewhere", "kept");
    struct Case
    {
        const char *what;
        std::function<void()> write;
        QString fileName;
        QByteArray written;
    } cases[] = {
        {"version", [] { WritePlayerVersionFile(H, 502); }, GetVersionFileName(H), QByteArray()},
        {"redirect", [] { WritePlayerTextFile(GetRedirectFileName(H), H2); }, GetRedirectFileName(H),
         H2.toUtf8()},
    };
    WriteTestFile(GetRedirectFileName(H), H3.toUtf8());
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A reader that holds the earlier file keeps all of it, whatever a writer does meanwhile.
        QFile reader(c.fileName);
        ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
        const QByteArray before = ReadTestFile(c.fileName);
        c.write();
        EXPECT_EQ(reader.readAll(), before);
        if (!c.written.isNull()) {
            EXPECT_EQ(ReadTestFile(c.fileName), c.written);
        }
    }
    EXPECT_EQ(ReadPlayerVersionFile(H), 502);
    EXPECT_NE(ReadTestFile(GetVersionFileName(H)), first);

    // A link at the name is replaced, not written through; no temporary file stays behind.
    QFile::remove(GetRedirectFileName(H));
    ASSERT_TRUE(QFile::link(players() + "elsewhere", GetRedirectFileName(H)));
    WritePlayerTextFile(GetRedirectFileName(H), H2);
    EXPECT_EQ(ReadTestFile(players() + "elsewhere"), "kept");
    EXPECT_EQ(ReadTestFile(GetRedirectFileName(H)), H2.toUtf8());
    EXPECT_TRUE(QDir(players()).entryList({"*.tmp.*"}, QDir::Files | QDir::Hidden).isEmpty());
}
