/*
 * Exercises TUserSettingsMac, a per-user settings store that keeps each section as an INI file in
 * $HOME/Library/Preferences/Velcrest/. The fixture derives the expected folder and Settings.ini
 * path from the HOME in effect at call time. Cases cover default reads, text-to-number and boolean
 * parsing, keys shared between instances regardless of case, and concurrent writers across a
 * thread and a forked process. They also cover file modes, unreadable files, refused names and
 * values, in-memory values, sections as files, encodings, hand-edited layout and the Metal startup
 * decision.
 */
#include "foundation/vcUserSettingsUnit.h"
#include "foundation/vcInitMetalApiOnSonomaByOurSettingsUnit.h"
#include "foundation/vcSettingsUnit.h"

#include "platform/AppKit.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class SettingsTest : public testing::Test
{
protected:
    // HOME is read afresh on every call, so a test that changes HOME also changes what folder()
    // and settingsFile() return.
    QString home() const { return QString::fromLocal8Bit(qgetenv("HOME")); }
    QString folder() const { return home() + QStringLiteral("/Library/Preferences/Velcrest/"); }
    QString settingsFile() const { return folder() + QStringLiteral("Settings.ini"); }
    static int mode(const QString &path)
    {
        struct stat st = {};
        // Only the permission bits are kept (st_mode & 0777), so a result compares directly with
        // 0700 or 0600; a path stat cannot reach gives -1.
        return stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
};

// Constructing the store must create the folder with mode 0700, yet getters for a missing key only
// return their defaults and never create Settings.ini.
TEST_F(SettingsTest, FreshHomeGivesDefaultsAndReadsCreateNothing)
{
    TUserSettingsMac s;
    s.ChangeSection(QStringLiteral("Settings"));
    // Directory() ends in a slash, the same form folder() builds.
    EXPECT_EQ(s.Directory(), folder());
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    EXPECT_EQ(mode(folder()), 0700);
    EXPECT_EQ(s.GetString(QStringLiteral("k"), QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(s.GetInt(QStringLiteral("k"), 42), 42);
    EXPECT_TRUE(s.GetBool(QStringLiteral("k"), true));
    EXPECT_TRUE(s.GetKeys().isEmpty());
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

TEST_F(SettingsTest, StoredTextsReadAsIntegersAndBooleans)
{
    // Each text is stored, then read with default -1 for GetInt and true for GetBool. Hex is taken
    // with a 0x, 0X or $ prefix, and 0xFFFFFFFE wraps to -2 as a 32-bit value, while the decimal
    // 2147483648 overflows and gives the default. A leading blank, a bare prefix, a word or an
    // empty text also gives the default. Any number other than 0, such as 2 or -5, reads as true.
    const struct
    {
        const char *text;
        int32_t asInt;
        bool asBool;
    } cases[] = {
        {"0x1A", 26, true},       {"0X1a", 26, true},
        {"$1A", 26, true},        {"-5", -5, true},
        {"0", 0, false},          {"7", 7, true},
        {"2", 2, true},           {"1A", -1, true},
        {"abc", -1, true},        {"", -1, true},
        {"0x", -1, true},         {"yes", -1, true},
        {"2147483648", -1, true}, {"0xFFFFFFFE", -2, true},
        {" 5", -1, true},         {"0x7FFFFFFF", INT32_MAX, true},
    };
    TUserSettingsMac s;
    s.ChangeSection(QStringLiteral("Settings"));
    for (const auto &c : cases) {
        s.SetString(QStringLiteral("v"), QString::fromUtf8(c.text));
        EXPECT_EQ(s.GetInt(QStringLiteral("v"), -1), c.asInt) << c.text;
        EXPECT_EQ(s.GetBool(QStringLiteral("v"), true), c.asBool) << c.text;
    }
    // A word or an empty value gives the default either way.
    s.SetString(QStringLiteral("v"), QStringLiteral("yes"));
    EXPECT_FALSE(s.GetBool(QStringLiteral("v"), false));
    s.SetString(QStringLiteral("v"), QString());
    // For GetString an empty stored value is returned as it is, not replaced by the default "def".
    EXPECT_EQ(s.GetString(QStringLiteral("v"), QStringLiteral("def")), QString());

    // Booleans are stored as the texts 1 and 0 and integers in decimal, which GetString on the
    // same key shows.
    s.SetBool(QStringLiteral("b"), true);
    EXPECT_EQ(s.GetString(QStringLiteral("b"), QString()), QStringLiteral("1"));
    s.SetBool(QStringLiteral("b"), false);
    EXPECT_EQ(s.GetString(QStringLiteral("b"), QString()), QStringLiteral("0"));
    s.SetInt(QStringLiteral("i"), -5);
    EXPECT_EQ(s.GetString(QStringLiteral("i"), QString()), QStringLiteral("-5"));
}

// Two instances on one section share the file: a write or an erasure through one is seen by the
// other's next read, and key lookup ignores case, so ProxyServer, proxyserver and PROXYSERVER name
// one key.
TEST_F(SettingsTest, TwoInstancesSeeEachOthersWrites)
{
    TUserSettingsMac a, b;
    a.ChangeSection(QStringLiteral("Settings"));
    b.ChangeSection(QStringLiteral("Settings"));
    a.SetString(QStringLiteral("ProxyServer"), QStringLiteral("first"));
    EXPECT_EQ(b.GetString(QStringLiteral("proxyserver"), QString()), QStringLiteral("first"));
    b.SetString(QStringLiteral("PROXYSERVER"), QStringLiteral("second"));
    EXPECT_EQ(a.GetString(QStringLiteral("ProxyServer"), QString()), QStringLiteral("second"));
    a.EraseKey(QStringLiteral("ProxyServer"));
    EXPECT_EQ(b.GetString(QStringLiteral("ProxyServer"), QStringLiteral("gone")), QStringLiteral("gone"));
    // A file another program edits is read afresh, and its other lines survive our writes.
    WriteTestFile(settingsFile(), "[settings]\r\nVideo.UseOpenGLPlayer=1\r\nother=x\r\n[Foreign]\r\nk=v\r\n");
    // The hand-written file uses a lower-case [settings] header and CRLF line ends; after a's
    // write, b still finds both old keys, Count follows them, and the [Foreign] section is still
    // in the file.
    a.SetInt(QStringLiteral("Count"), 3);
    EXPECT_TRUE(b.GetBool(QStringLiteral("Video.UseOpenGLPlayer"), false));
    EXPECT_EQ(b.GetKeys(), (QStringList{"Video.UseOpenGLPlayer", "other", "Count"}));
    EXPECT_TRUE(ReadTestFile(settingsFile()).contains("[Foreign]"));
}

// The main thread, a second thread and a forked child each set 25 keys under their own prefix in
// the same file, so a write that rewrote the file from a stale read would drop another writer's
// keys.
TEST_F(SettingsTest, ConcurrentWritersLoseNothing)
{
    constexpr int kWrites = 25;
    // Each writer reports the first failure text of its writes ("" when all succeeded).
    auto writeKeys = [](const char *prefix) -> std::string {
        try {
            TUserSettingsMac s;
            s.ChangeSection(QStringLiteral("Settings"));
            for (int i = 0; i < kWrites; ++i)
                s.SetInt(QString::fromLatin1(prefix) + QString::number(i), i);
            return {};
        } catch (const std::exception &e) {
            return e.what();
        }
    };
    // The fork comes before the thread starts, so the child is a copy of a process with a single
    // thread.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports only through its exit status and leaves by _exit, which runs no exit
    // handlers of the copied process.
    if (child == 0)
        _exit(writeKeys("child").empty() ? 0 : 1);
    std::string threadFailure;
    std::thread other([&] { threadFailure = writeKeys("thread"); });
    EXPECT_EQ(writeKeys("main"), "");
    other.join();
    EXPECT_EQ(threadFailure, "");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    TUserSettingsMac s;
    s.ChangeSection(QStringLiteral("Settings"));
    // Three writers of 25 keys each give 75 keys.
    EXPECT_EQ(s.GetKeys().size(), 3 * kWrites);
    // The last index of each prefix must hold its own number, showing each writer's final write
    // landed.
    for (const char *prefix : {"child", "thread", "main"})
        EXPECT_EQ(s.GetInt(QString::fromLatin1(prefix) + QString::number(kWrites - 1), -1), kWrites - 1)
            << prefix;
}

// A Settings.ini that group and others may read (0644) must be 0600 after a write, no .tmp file
// may be left in the folder, and the key already in the file must survive.
TEST_F(SettingsTest, SavedFilesArePrivateAndReplacedWhole)
{
    TUserSettingsMac s;
    s.ChangeSection(QStringLiteral("Settings"));
    WriteTestFile(settingsFile(), "[Settings]\nold=1\n");
    QFile::setPermissions(settingsFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadOther | QFileDevice::ReadGroup);
    s.SetString(QStringLiteral("ProxyPassword"), QStringLiteral("secret"));
    EXPECT_EQ(mode(settingsFile()), 0600);
    // QDir::Hidden also lists names starting with a dot, so a hidden temporary file would show up
    // too.
    const QStringList left = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.filter(QStringLiteral(".tmp")), QStringList()) << left.join(' ').toStdString();
    EXPECT_TRUE(left.contains(QStringLiteral("Settings.ini")));
    EXPECT_EQ(s.GetString(QStringLiteral("old"), QString()), QStringLiteral("1"));
}

TEST_F(SettingsTest, AnUnreadableFileIsNeverReplaced)
{
    // A Settings.ini this user cannot read (one left by a program run as another user): reads and
    // writes fail, and a write must not replace the file with only its own key.
    { TUserSettingsMac make; }
    // The throwaway store above creates the folder this file is written into.
    WriteTestFile(settingsFile(), "[Settings]\nProxyServer=proxy\nNetCachePath=/data/cache\n");
    chmod(QFile::encodeName(settingsFile()).constData(), 0600);
    // The parent folders get 0755 and the settings folder 0777, so the child can reach and even
    // write the folder, leaving the file's own mode as the only thing that stops it.
    for (const QString &path : {home(), home() + "/Library", home() + "/Library/Preferences"})
        chmod(QFile::encodeName(path).constData(), 0755);
    chmod(QFile::encodeName(folder()).constData(), 0777);
    // Kept to show at the end that the file's bytes are unchanged.
    const QByteArray before = ReadTestFile(settingsFile());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the file's owner may read it: as root, become another user first.
        if (geteuid() == 0 ? (setgid(65534) != 0 || setuid(65534) != 0)
                           : chmod(QFile::encodeName(settingsFile()).constData(), 0) != 0)
            _exit(2);
        // Bits record each unwanted outcome: 4 if the read returned instead of throwing
        // EFOpenError, 8 if the write returned, 16 for any other exception; exit 2 means the child
        // could not lose its access to the file.
        int code = 0;
        try {
            TUserSettingsMac s;
            s.ChangeSection(QStringLiteral("Settings"));
            try {
                s.GetString(QStringLiteral("ProxyServer"), QString());
                code |= 4;
            } catch (const EFOpenError &) {
            }
            // This write must also throw EFOpenError, which the outer handler takes, so code stays
            // 0.
            s.SetString(QStringLiteral("UserAgent"), QStringLiteral("x"));
            code |= 8;
        } catch (const EFOpenError &) {
        } catch (...) {
            code |= 16;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: read gave a value, 8: write succeeded, 16: other failure";
    // A readable mode is put back before the bytes are compared, since the child may have cleared
    // the mode when not run as root.
    chmod(QFile::encodeName(settingsFile()).constData(), 0600);
    EXPECT_EQ(ReadTestFile(settingsFile()), before);
}

// Writing a value with line breaks, and setting or erasing a key with a line break, an equals
// sign, a leading ; or [, or a leading or trailing blank or tab, throws EConvertError and leaves
// the file's bytes unchanged.
TEST_F(SettingsTest, NamesAndValuesTheFileCannotGiveBackAreRefused)
{
    TUserSettingsMac s;
    s.ChangeSection(QStringLiteral("Settings"));
    s.SetString(QStringLiteral("ProxyServer"), QStringLiteral("proxy"));
    const QByteArray before = ReadTestFile(settingsFile());
    EXPECT_THROW(s.SetString(QStringLiteral("ProxyServer"), QStringLiteral("host\r\n[Settings]\nx=1")),
                 EConvertError);
    for (const char *key : {"a\nb", "a=b", "=", ";comment", "[Settings]", "[x", " padded", "padded\t"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(s.SetString(QString::fromUtf8(key), QStringLiteral("v")), EConvertError);
        EXPECT_THROW(s.SetBool(QString::fromUtf8(key), true), EConvertError);
        EXPECT_THROW(s.EraseKey(QString::fromUtf8(key)), EConvertError);
    }
    // Those characters elsewhere in a key are fine.
    s.SetString(QStringLiteral("a;b[c]"), QStringLiteral("v"));
    EXPECT_EQ(s.GetString(QStringLiteral("a;b[c]"), QString()), QStringLiteral("v"));
    s.EraseKey(QStringLiteral("a;b[c]"));
    // A NUL character in a value is refused the same way.
    EXPECT_THROW(s.SetString(QStringLiteral("k"), QString(QChar(0))), EConvertError);
    EXPECT_EQ(ReadTestFile(settingsFile()), before);
    // ChangeSection itself accepts a name with path separators; the EConvertError comes on the
    // next write or read, so no file outside the folder is touched.
    s.ChangeSection(QStringLiteral("../../evil"));
    EXPECT_THROW(s.SetString(QStringLiteral("k"), QStringLiteral("v")), EConvertError);
    EXPECT_THROW(s.GetString(QStringLiteral("k"), QString()), EConvertError);
}

// The trailing true selects in-memory values: they are seen only by calls that also pass true,
// they hide nothing in the file, and the file's bytes stay as they were.
TEST_F(SettingsTest, VirtualValuesStayInMemory)
{
    TUserSettingsMac s;
    s.ChangeSection(QStringLiteral("Settings"));
    s.SetString(QStringLiteral("k"), QStringLiteral("file"));
    const QByteArray before = ReadTestFile(settingsFile());
    s.SetString(QStringLiteral("k"), QStringLiteral("memory"), true);
    s.SetInt(QStringLiteral("n"), 5, true);
    EXPECT_EQ(s.GetString(QStringLiteral("k"), QString(), true), QStringLiteral("memory"));
    EXPECT_EQ(s.GetString(QStringLiteral("k"), QString()), QStringLiteral("file"));
    // n exists only in memory, so a file read gives the default 0.
    EXPECT_EQ(s.GetInt(QStringLiteral("n"), 0), 0);
    // GetKeys(true) lists only the in-memory keys, here in the order they were set.
    EXPECT_EQ(s.GetKeys(true), (QStringList{"k", "n"}));
    s.EraseKey(QStringLiteral("k"), true);
    EXPECT_EQ(s.GetString(QStringLiteral("k"), QStringLiteral("none"), true), QStringLiteral("none"));
    EXPECT_EQ(ReadTestFile(settingsFile()), before);
}

// Each section is its own .ini file in the folder, and GetSections lists only those, passing over
// notes.txt and a folder named folder.ini; the result is sorted here before comparing.
TEST_F(SettingsTest, SectionsAreFiles)
{
    TUserSettingsMac s;
    s.ChangeSection(QStringLiteral("Settings"));
    s.SetBool(QStringLiteral("x"), true);
    s.ChangeSection(QStringLiteral("Other"));
    // The key is a pattern filled from the argument list, so Item%d.%s with 3 and Name names the
    // same key as Item3.Name, for writes and reads alike.
    s.SetString(QStringLiteral("Item%d.%s"), {3, QStringLiteral("Name")}, QStringLiteral("v"));
    EXPECT_EQ(s.GetString(QStringLiteral("Item3.Name"), QString()), QStringLiteral("v"));
    EXPECT_EQ(s.GetString(QStringLiteral("Item%d.%s"), {3, QStringLiteral("Name")}, QString()),
              QStringLiteral("v"));
    WriteTestFile(folder() + QStringLiteral("notes.txt"), "x");
    QDir().mkpath(folder() + QStringLiteral("folder.ini"));
    QStringList sections = s.GetSections();
    sections.sort();
    EXPECT_EQ(sections, (QStringList{"Other", "Settings"}));
    QDir(folder()).removeRecursively();
    EXPECT_THROW(s.GetSections(), EDirectoryNotFoundException);
    // The folder is made only at start: a later write into a removed folder fails.
    EXPECT_THROW(s.SetString(QStringLiteral("k"), QStringLiteral("v")), EFCreateError);
}

// A UTF-8 byte order mark before the first header and CRLF line ends are accepted, the value is
// decoded as UTF-8, and the lower-case key still finds Name.
TEST_F(SettingsTest, ByteOrderMarkAndCrLfAreRead)
{
    WriteTestFile(settingsFile(),
                  "\xEF\xBB\xBF[Settings]\r\nName=\xD0\x98\xD0\xBC\xD1\x8F\r\nGlobalUseMetal=1\r\n");
    TUserSettingsMac s;
    s.ChangeSection(QStringLiteral("Settings"));
    EXPECT_EQ(s.GetString(QStringLiteral("name"), QString()), QString::fromUtf8("Имя"));
    EXPECT_TRUE(s.GetBool(QStringLiteral("GlobalUseMetal"), false));
}

TEST_F(SettingsTest, BlanksAroundTheEqualsSignOfAHandEditedFileAreNoPartOfKeyOrValue)
{
    WriteTestFile(settingsFile(), "[Settings]\n"
                                  "GlobalUseMetal = 1\n"
                                  "\tSocksVer\t=\t2 \n"
                                  "Name =  two words  \n"
                                  "Quoted = \"Velcrest Player\"\n"
                                  "Padded=\" kept \"\n"
                                  "Empty =\n");
    TUserSettingsMac s;
    s.ChangeSection(QStringLiteral("Settings"));
    // Blanks and tabs around the key and around the value are dropped, so the tab-padded "2 "
    // reads as the integer 2, while blanks inside a value, as in two words, stay.
    EXPECT_TRUE(s.GetBool(QStringLiteral("GlobalUseMetal"), false));
    EXPECT_EQ(s.GetInt(QStringLiteral("SocksVer"), 0), 2);
    EXPECT_EQ(s.GetString(QStringLiteral("Name"), QString()), QStringLiteral("two words"));
    // Quotes are taken off only where they keep blanks at an end.
    EXPECT_EQ(s.GetString(QStringLiteral("Quoted"), QString()), QStringLiteral("\"Velcrest Player\""));
    EXPECT_EQ(s.GetString(QStringLiteral("Padded"), QString()), QStringLiteral(" kept "));
    // A line with nothing after the equals sign holds an empty value, not a missing key, so the
    // default is not used.
    EXPECT_EQ(s.GetString(QStringLiteral("Empty"), QStringLiteral("def")), QString());
    // GetKeys gives the trimmed names in file order.
    EXPECT_EQ(s.GetKeys(), (QStringList{"GlobalUseMetal", "SocksVer", "Name", "Quoted", "Padded", "Empty"}));
}

// Values that need care on disk, such as leading or trailing blanks, quotes, equals signs and the
// empty string, must read back exactly through a fresh instance.
TEST_F(SettingsTest, EveryValueReadsBackAsItWasWritten)
{
    TUserSettingsMac writer;
    writer.ChangeSection(QStringLiteral("Settings"));
    const char *values[] = {" pass",    "pass ", "  ",   "\tx\t", "\"quoted\"", "\" quoted \"",
                            "\"\"\"\"", "\"",    "\"\"", "a = b", "= x",        ""};
    // Running through every value once first means each write in the next loop replaces a file
    // that already held one of these values.
    for (const char *value : values)
        writer.SetString(QStringLiteral("ProxyPassword"), QString::fromUtf8(value));
    for (const char *value : values) {
        SCOPED_TRACE(value);
        writer.SetString(QStringLiteral("ProxyPassword"), QString::fromUtf8(value));
        // A key written after the value must still read back intact, so the stored value cannot
        // run into the line that follows it.
        writer.SetString(QStringLiteral("Other"), QStringLiteral("after"));
        TUserSettingsMac reader;
        reader.ChangeSection(QStringLiteral("Settings"));
        EXPECT_EQ(reader.GetString(QStringLiteral("ProxyPassword"), QStringLiteral("def")).toStdString(),
                  std::string(value));
        EXPECT_EQ(reader.GetString(QStringLiteral("Other"), QString()), QStringLiteral("after"));
    }
}

// A trailing slash on HOME is not doubled in Directory(), and an unset or empty HOME makes the
// constructor throw a plain Exception with a fixed message.
TEST_F(SettingsTest, HomeFolderRules)
{
    const QString h = home();
    const QString expected = folder();
    // expected was built from HOME before the slash was added.
    qputenv("HOME", QFile::encodeName(h + QLatin1Char('/')));
    EXPECT_EQ(TUserSettingsMac().Directory(), expected);
    qputenv("HOME", QFile::encodeName(h));
    EXPECT_EQ(TUserSettingsMac().Directory(), h + QStringLiteral("/Library/Preferences/Velcrest/"));
    for (bool unset : {true, false}) {
        if (unset)
            qunsetenv("HOME");
        else
            qputenv("HOME", "");
        try {
            TUserSettingsMac s;
            FAIL() << "no exception";
        } catch (const Exception &e) {
            EXPECT_STREQ(e.ClassName(), "Exception");
            EXPECT_EQ(e.Message(), QString::fromUtf8(
                                       "Невозможно получить имя домашней директории текущего пользователя."));
        }
    }
}

// InitUserSettings creates the global UserSettings on section Settings, a write through it creates
// the file, and DoneUserSettings sets the pointer back to null.
TEST_F(SettingsTest, GlobalStoreUsesSectionSettings)
{
    InitUserSettings();
    ASSERT_NE(UserSettings, nullptr);
    EXPECT_EQ(UserSettings->Section(), QStringLiteral("Settings"));
    UserSettings->SetInt(QStringLiteral("k"), 1);
    EXPECT_TRUE(QFile::exists(settingsFile()));
    DoneUserSettings();
    EXPECT_EQ(UserSettings, nullptr);
}

TEST(MetalDecision, Table)
{
    // Without a stored switch the table gives Metal only for version 2485 with a display of scale
    // 2.0; version 2484.9, a display list of scale 1.0 only, or version 0 gives none. A stored
    // switch decides alone, as false at 2485 with scale 2.0 and true at 2484.9 with scale 1.0
    // show.
    const std::vector<double> retina{1.0, 2.0}, plain{1.0};
    const struct
    {
        double appKit;
        const std::vector<double> *scales;
        std::optional<bool> stored;
        bool metal;
    } cases[] = {
        {2485, &retina, std::nullopt, true},    {2485, &retina, false, false},
        {2484.9, &retina, std::nullopt, false}, {2484.9, &plain, true, true},
        {2485, &plain, std::nullopt, false},    {0, &plain, std::nullopt, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decideMetal(c.appKit, *c.scales, c.stored), c.metal) << c.appKit;
}

TEST_F(SettingsTest, MetalStartupReadsTheStoredSwitch)
{
    TUserSettingsMac s;
    s.ChangeSection(QStringLiteral("Settings"));
    const std::vector<double> retina{2.0};
    // No GlobalUseMetal key is stored yet, so version 2485 with a display of scale 2.0 decides,
    // giving true.
    EXPECT_TRUE(InitMetalApiByOurSettings(s, 2485, retina));
    s.SetBool(QStringLiteral("GlobalUseMetal"), false);
    EXPECT_FALSE(InitMetalApiByOurSettings(s, 2485, retina));
    // The call also leaves its result in the global GlobalUseMetal.
    EXPECT_FALSE(GlobalUseMetal);
    s.SetString(QStringLiteral("GlobalUseMetal"), QStringLiteral("1"));
    // The stored text 1 counts as true and outweighs a version below 2485 and an empty display
    // list.
    EXPECT_TRUE(InitMetalApiByOurSettings(s, 2484.9, {}));
    // This machine: AppKit 0, so only the stored switch counts.
    InitUserSettings();
    EXPECT_EQ(platform::AppKitVersion(), 0.0);
    // The global store reads the same Settings.ini in which s stored GlobalUseMetal as 1, so the
    // argument-free call gives true; once the key is erased, version 0 gives false.
    EXPECT_TRUE(InitMetalApiByOurSettings());
    UserSettings->EraseKey(QStringLiteral("GlobalUseMetal"));
    EXPECT_FALSE(InitMetalApiByOurSettings());
    DoneUserSettings();
    // Reset whatever the last result was, so no later test inherits a Metal choice.
    GlobalUseMetal = false;
}

} // namespace
