// The launcher logic on containers, packages and signatures made by the test.
#include "player/vcPlayerDependenciesMacUnit.h"

#include "foundation/MD5.h"
#include "foundation/ProductSettings.h"
#include "foundation/suCryptUtilsUnit.h"
#include "foundation/suRSASignUnit.h"
#include "foundation/vcSettingsUnit.h"
#include "foundation/vcUserSettingsUnit.h"
#include "net/vcNetCacheFileUnit.h"
#include "net/vcNetIndyStreamUnit.h"
#include "player/vcDownloadPlayersUtilsUnit.h"
#include "player/vcPlayerUtilsUnit.h"
#include "rtl/Streams.h"
#include "tests/net/support/ScriptedHttpServer.h"
#include "tests/player/ZipFixture.h"
#include "tests/support/TempHome.h"
#include "tools/vcppack/VcpWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <sys/stat.h>

namespace {

const QString H = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString H2 = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString kFixUpHash = QStringLiteral("49fa0c8536aa14b60efa4765c6da376d");

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

QByteArray signDigest(EVP_PKEY *key, const QByteArray &payload)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY_sign_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    size_t len = 256;
    QByteArray out(256, '\0');
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                            reinterpret_cast<const unsigned char *>(payload.constData()),
                            size_t(payload.size())),
              1);
    out.resize(qsizetype(len));
    return out;
}

QString publicKeyBody(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray body;
    for (const QByteArray &line : QByteArray(data, size).split('\n'))
        if (!line.startsWith("-----"))
            body += line;
    BIO_free(bio);
    return QString::fromLatin1(body);
}

QByteArray md5(const QByteArray &bytes)
{
    const MD5Digest d = MD5OfAnsiString(bytes);
    return QByteArray(reinterpret_cast<const char *>(d.data()), 16);
}

QString configXml(const QMap<QString, QString> &params)
{
    QString xml = QStringLiteral("<config><table name=\"Params\">");
    for (auto it = params.begin(); it != params.end(); ++it)
        xml += QStringLiteral("<variable name=\"%1\">%2</variable>").arg(it.key(), it.value());
    return xml + QStringLiteral("</table></config>");
}

std::unique_ptr<TConfigurator> config(const QMap<QString, QString> &params)
{
    auto c = std::make_unique<TConfigurator>();
    c->SetXML(configXml(params));
    return c;
}

QMap<QString, QString> goodParams(const QString &hash = H)
{
    return {{"3", "502"}, {"WinPlayerHash", "w"}, {"MacPlayerHash", hash}, {"ID", "book-1"}};
}

unsigned modeOf(const QString &path)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return ~0u;
    return st.st_mode & 07777;
}

std::string errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message().toStdString();
    }
    return "no error";
}

class LauncherLogicTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_key = new KeyPtr(EVP_RSA_gen(1024), &EVP_PKEY_free);
        s_other = new KeyPtr(EVP_RSA_gen(1024), &EVP_PKEY_free);
    }
    static void TearDownTestSuite()
    {
        delete s_key;
        delete s_other;
    }

    void SetUp() override
    {
        UseBuildProductSettings();
        ProductSettings::SetValue("PlayerSignKey", publicKeyBody(s_key->get()));
        ProductSettings::SetValue("PlayerDownloadBase", "https://players.example.test/playerversions/");
        ASSERT_TRUE(BuiltInCipherKey(m_cipher));
    }
    void TearDown() override
    {
        RestoreProductValue("PlayerSignKey");
        RestoreProductValue("PlayerDownloadBase");
    }

    QString players() const { return TestHome() + "/Library/Application Support/Velcrest Player/"; }
    QString tempFolder() const { return TestHome() + "/tmp/" + TMacLauncherLogic::kBundleIdentifier + "/"; }

    static QByteArray playerPackage()
    {
        return MakeZip({{"Contents/Info.plist", "<plist><dict><key>CFBundleExecutable</key>"
                                                "<string>player</string></dict></plist>"},
                        {"Contents/MacOS/player", "#!/bin/sh\nprintf '%s' \"$1\" > \"$OUT\"\n"}});
    }

    // A container with the configuration and, when given, the package and signature entries.
    QString container(const QMap<QString, QString> &params, const QByteArray &package,
                      const QByteArray &signature, const QByteArray &video = QByteArray(),
                      bool withVideo = false)
    {
        const QString file = TestHome() + "/file.vcp";
        QByteArray bytes =
            vcp::ContainerHeader() + vcp::Entry("config", vcp::EncipheredConfig(configXml(params), m_cipher));
        const QByteArray hash = params.value("MacPlayerHash").toUtf8();
        if (!package.isNull())
            bytes += vcp::Entry(hash + ".zip", package);
        if (!signature.isNull())
            bytes += vcp::Entry(hash + ".zip.sign", signature);
        if (withVideo)
            bytes += vcp::Entry("video", video);
        WriteTestFile(file, bytes);
        return file;
    }

    std::unique_ptr<TMacLauncherLogic> logic(const QMap<QString, QString> &params = goodParams(),
                                             bool local = true)
    {
        return TMacLauncherLogic::Create(*config(params), local);
    }

    static KeyPtr *s_key;
    static KeyPtr *s_other;
    TAESKey m_cipher;
};
KeyPtr *LauncherLogicTest::s_key = nullptr;
KeyPtr *LauncherLogicTest::s_other = nullptr;

} // namespace

TEST_F(LauncherLogicTest, CheckConfigThroughTheFactory)
{
    const std::string outdated =
        "Устаревший формат файла, для его просмотра используйте запускной файл поставляемый c ним";
    const std::string noOnline =
        "Данный файл не поддерживает открытие онлайн. Пожалуйста обновите защиту этому файлу";
    const std::string windowsOnly = "Данный файл работает только в Windows";
    struct Case
    {
        bool local;
        const char *version;
        const char *win;
        QString mac;
        std::string error;
    } cases[] = {
        {true, "472", "w", H, outdated},
        {true, "473", "w", H, "no error"},
        {false, "100", "w", H, "no error"},
        {false, "abc", "w", H, "no error"}, // the version rule is for local files only
        {true, "473", "", H, noOnline},
        {false, "100", "", H, noOnline},
        {true, "473", "w", "", windowsOnly},
        {false, "473", "w", "", windowsOnly},
        {true, "473", "w", "../x", "Invalid player hash ../x"},
        {true, "473", "w", H + "\n", "Invalid player hash " + H.toStdString() + "\n"},
    };
    for (const Case &c : cases) {
        QMap<QString, QString> params{{"3", c.version}, {"MacPlayerHash", c.mac}};
        if (*c.win)
            params.insert("WinPlayerHash", c.win);
        EXPECT_EQ(errorOf([&] { logic(params, c.local); }), c.error) << c.version << " " << c.local;
    }
    EXPECT_THROW(logic({{"3", "5x"}, {"WinPlayerHash", "w"}, {"MacPlayerHash", H}}, true), EConvertError);
}

TEST_F(LauncherLogicTest, NamesVersionsAndRequestFields)
{
    auto l = logic();
    EXPECT_EQ(l->GetPlayerAppName(""), H + ".app");
    EXPECT_EQ(l->GetPlayerAppName(H2), H2 + ".app");
    EXPECT_THROW(l->GetPlayerAppName("../../x"), Exception);
    EXPECT_EQ(l->GetBookId(), "book-1");

    struct Case
    {
        QString hash;
        int expected;
    } cases[] = {{kFixUpHash, 502}, {kFixUpHash.toUpper(), 501}, {H, 501}};
    for (const Case &c : cases) {
        auto p = goodParams(c.hash);
        p["3"] = "501";
        EXPECT_EQ(logic(p)->GetPlayerVersion(), c.expected) << c.hash.toStdString();
        ForcePlayersFolder();
        WritePlayerVersionFile(c.hash, 501);
        EXPECT_EQ(l->GetInstalledPlayerVersion(c.hash), c.expected) << c.hash.toStdString();
    }
    EXPECT_EQ(l->GetInstalledPlayerVersion(H2), -1);

    QStringList params;
    l->AddRequestParams(params);
    EXPECT_EQ(params, QStringList({"OsType=Mac", "OsVer=10.15.7"}));
    params = QStringList{"bookid=1", "osver=1"};
    l->AddRequestParams(params);
    EXPECT_EQ(params, QStringList({"bookid=1", "OsVer=10.15.7", "OsType=Mac"}));

    EXPECT_EQ(l->GetRedirectUrl(), "https://players.example.test/playerversions/" + H + ".redirect");
}

TEST_F(LauncherLogicTest, KeepsAnExactCopyOfTheConfiguration)
{
    auto params = goodParams();
    params["ID"] = "book&#13;1&#13;&#10;";
    auto original = config(params);
    auto l = TMacLauncherLogic::Create(*original, true);
    EXPECT_EQ(l->GetBookId(), QStringLiteral("book\r1\r\n"));
    EXPECT_EQ(l->Config().GetVariable(QStringLiteral("Params"), QStringLiteral("ID")),
              original->GetVariable(QStringLiteral("Params"), QStringLiteral("ID")));
}

TEST_F(LauncherLogicTest, ComponentsToDownload)
{
    auto l = logic();
    const QString dest = tempFolder() + H + ".zip";
    WriteTestFile(dest, "stale");
    TDownloadItemList &items = l->GetComponentsToDownload();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->URL, "https://players.example.test/playerversions/" + H + ".zip");
    EXPECT_EQ(items[0]->DestPath, dest);
    EXPECT_EQ(static_cast<TDowloadPlayerItem &>(*items[0]).Name, H + ".zip");
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_EQ(modeOf(tempFolder()), 0700u);

    QDir().mkpath(players() + H + ".app");
    WriteTestFile(dest, "kept");
    EXPECT_TRUE(l->GetComponentsToDownload().empty());
    EXPECT_EQ(ReadTestFile(dest), "kept");

    // Another build of the update check lists its own package.
    TDownloadItemList &update = l->GetComponentsToDownloadFor(H2);
    ASSERT_EQ(update.size(), 1u);
    EXPECT_EQ(update[0]->URL, "https://players.example.test/playerversions/" + H2 + ".zip");
    EXPECT_THROW(l->GetComponentsToDownloadFor("x/../y"), Exception);
}

TEST_F(LauncherLogicTest, TemporaryFolderIsAlwaysAPrivateOne)
{
    const QString folder = tempFolder().chopped(1);
    QDir().mkpath(TestHome() + "/elsewhere");
    QDir().mkpath(TestHome() + "/tmp");
    // Someone else's folder (here: a link to one) is never used and stops nothing: this run takes a
    // new folder of its own, and keeps it.
    ASSERT_TRUE(QFile::link(TestHome() + "/elsewhere", folder));
    const QString fresh = logic()->GetTempFolder();
    EXPECT_TRUE(fresh.startsWith(folder + "-")) << fresh.toStdString();
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_FALSE(QFileInfo(fresh).isSymLink());
    EXPECT_EQ(logic()->GetTempFolder(), fresh);
    EXPECT_TRUE(QDir(TestHome() + "/elsewhere").isEmpty());

    // This user's own folder is used, closed to others first.
    QFile::remove(folder);
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::Permissions(0x7777));
    EXPECT_EQ(logic()->GetTempFolder(), tempFolder());
    EXPECT_EQ(modeOf(folder), 0700u);

    // Without a temporary-folder variable, nothing lands in the shared /tmp itself.
    const QByteArray tmpdir = qgetenv("TMPDIR");
    qunsetenv("TMPDIR");
    const QString fallback = logic()->GetTempFolder();
    qputenv("TMPDIR", tmpdir);
    EXPECT_NE(fallback, "/tmp/" + TMacLauncherLogic::kBundleIdentifier + "/");
    EXPECT_TRUE(fallback.endsWith("/" + TMacLauncherLogic::kBundleIdentifier + "/"))
        << fallback.toStdString();
    EXPECT_EQ(modeOf(fallback.chopped(1).section('/', 0, -2)), 0700u) << fallback.toStdString();
}

TEST_F(LauncherLogicTest, ExtractsASignedPackage)
{
    const QByteArray package = playerPackage();
    auto p = goodParams();
    p["3"] = "503";
    const QString file = container(p, package, signDigest(s_key->get(), md5(package)) + "ignored");
    auto l = logic(p);
    ASSERT_EQ(l->GetComponentsToDownload().size(), 1u);
    l->ExtractComponentsFromVcp(file);
    EXPECT_EQ(ReadTestFile(players() + H + ".app/Contents/MacOS/player"),
              "#!/bin/sh\nprintf '%s' \"$1\" > \"$OUT\"\n");
    EXPECT_EQ(DecryptString(QString::fromUtf8(ReadTestFile(players() + H + ".lvcpver"))), "503");
    EXPECT_EQ(l->GetInstalledPlayerVersion(H), 503);
    // The package file went once its build was installed.
    EXPECT_FALSE(QFileInfo::exists(tempFolder() + H + ".zip"));
    EXPECT_TRUE(l->GetComponentsToDownload().empty());
}

// Two runs of the same build: one holds its downloaded package for its install while the other
// lists the build and installs it from a file that carries it, once failing and once whole. The
// package stays the first run's throughout, and its install still finds it.
TEST_F(LauncherLogicTest, ARunLeavesAPackageAnotherRunHoldsAlone)
{
    const QByteArray package = playerPackage();
    const QByteArray signature = signDigest(s_key->get(), md5(package));
    auto first = logic();
    ASSERT_EQ(first->GetComponentsToDownload().size(), 1u);
    const QString dest = first->Items[0]->DestPath;
    WriteTestFile(dest, package);
    // Held as the list that downloaded it holds it.
    auto held = std::make_unique<TFileStream>(dest, fmOpenRead | fmShareDenyWrite);

    struct Carried
    {
        const char *what;
        QByteArray signature;
        bool installs;
    };
    for (const Carried &c : {Carried{"a bad signature", signature.left(127), false},
                             Carried{"a good signature", signature, true}}) {
        SCOPED_TRACE(c.what);
        const QString file = container(goodParams(), package, c.signature);
        auto second = logic();
        ASSERT_EQ(second->GetComponentsToDownload().size(), 1u);
        EXPECT_EQ(ReadTestFile(dest), package);
        if (c.installs)
            second->ExtractComponentsFromVcp(file);
        else
            EXPECT_ANY_THROW(second->ExtractComponentsFromVcp(file));
        EXPECT_EQ(QFileInfo(players() + H + ".app").isDir(), c.installs);
        EXPECT_EQ(ReadTestFile(dest), package);
        EXPECT_EQ(QDir(tempFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{H + ".zip"});
    }

    first->InstallDownloadedComponents();
    EXPECT_FALSE(QFileInfo::exists(dest));
    held.reset();
    EXPECT_EQ(QDir(tempFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Partial files of downloads and whole packages that a failed or killed run left go with the next
// run's use of the folder; what a running download or install holds, and every other name, stays.
TEST_F(LauncherLogicTest, LeftoversOfKilledDownloadsAreRemoved)
{
    const QString folder = logic()->GetTempFolder();
    const QStringList gone{H + ".zip1234567890123", H.toUpper() + ".redirect98765", H2 + ".zip1", H + ".zip"};
    const QStringList kept{H + ".zip12x", "notes.txt", H + ".vcpurl1",      "x" + H + ".zip1",
                           H + ".app1",   H + ".zipx", H.left(31) + ".zip", H2 + ".redirect"};
    for (const QString &name : gone + kept)
        WriteTestFile(folder + name, "partial");
    // A running download's file: locked by its writer.
    const QString held = folder + H2 + ".redirect4242";
    TFileStream writer(held, fmCreate | fmShareExclusive, 0644);
    // A whole package that an install is reading.
    const QString installing = folder + H2 + ".zip";
    WriteTestFile(installing, "package");
    TFileStream reader(installing, fmOpenRead | fmShareDenyWrite);
    // A link of a matching name to a file elsewhere is not followed.
    WriteTestFile(TestHome() + "/target", "other");
    ASSERT_TRUE(QFile::link(TestHome() + "/target", folder + H + ".zip777"));

    EXPECT_EQ(TMacLauncherLogic::RemoveDownloadLeftovers(folder.chopped(1)), gone.size());
    for (const QString &name : gone)
        EXPECT_FALSE(QFileInfo::exists(folder + name)) << name.toStdString();
    for (const QString &name : kept)
        EXPECT_TRUE(QFileInfo::exists(folder + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(held));
    EXPECT_TRUE(QFileInfo::exists(installing));
    EXPECT_TRUE(QFileInfo::exists(TestHome() + "/target"));

    // A run's sweep of its own folder, and of the temporary cache entries of killed readers.
    WriteTestFile(folder + H + ".zip5", "partial");
    InitUserSettings();
    const QString cache = EnsureNetCacheDir(false);
    ASSERT_NE(cache, GetNetCachePath(true));
    const QString killed = cache + "{00000000-0000-0000-0000-000000000001}.tmp";
    const QString reading = cache + "{00000000-0000-0000-0000-000000000002}.tmp";
    WriteTestFile(killed, "partial");
    WriteTestFile(reading, "partial");
    TFileStream entry(reading, fmOpenReadWrite | fmShareExclusive);
    TMacLauncherLogic::RemoveOwnDownloadLeftovers();
    EXPECT_FALSE(QFileInfo::exists(folder + H + ".zip5"));
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(reading));
    DoneUserSettings();
}

TEST_F(LauncherLogicTest, RefusesBadPackagesAndSignatures)
{
    const QByteArray package = playerPackage();
    const QByteArray good = signDigest(s_key->get(), md5(package));
    QByteArray changed = package;
    changed[10] = char(changed[10] ^ 1);
    const QByteArray escaping = MakeZip({{"../../../evil", "x"}});
    struct Case
    {
        const char *name;
        QByteArray package, signature;
        std::string error;
    } cases[] = {
        {"short signature", package, good.left(127), "Sign file corrupted " + H.toStdString() + ".zip"},
        {"no signature", package, QByteArray(), "Sign file corrupted " + H.toStdString() + ".zip"},
        {"changed package", changed, good, "Sign file corrupted " + H.toStdString() + ".zip"},
        {"no package", QByteArray(), good, "Данный файл не предназначен для открытия из плеера"},
        {"escaping entry", escaping, signDigest(s_key->get(), md5(escaping)),
         "Invalid entry in player package: ../../../evil"},
    };
    for (const Case &c : cases) {
        const QString file = container(goodParams(), c.package, c.signature);
        auto l = logic();
        l->GetComponentsToDownload();
        EXPECT_EQ(errorOf([&] { l->ExtractComponentsFromVcp(file); }), c.error) << c.name;
        EXPECT_FALSE(QFileInfo::exists(tempFolder() + H + ".zip")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(players() + H + ".app")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(players() + H + ".lvcpver")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(TestHome() + "/evil")) << c.name;
    }

    // A signature of another key does not check out at all: the crypto error, not a mismatch.
    const QString file = container(goodParams(), package, signDigest(s_other->get(), md5(package)));
    auto l = logic();
    l->GetComponentsToDownload();
    EXPECT_THROW(l->ExtractComponentsFromVcp(file), EIdOpenSSLAPICryptoError);
    EXPECT_FALSE(QFileInfo::exists(tempFolder() + H + ".zip"));
    EXPECT_FALSE(QFileInfo::exists(players() + H + ".app"));
}

TEST_F(LauncherLogicTest, DownloadedPackagesAndUpdates)
{
    auto l = logic();
    TDownloadItemList &items = l->GetComponentsToDownload();
    ASSERT_EQ(items.size(), 1u);
    WriteTestFile(items[0]->DestPath, playerPackage());
    const QString dest = items[0]->DestPath;
    l->InstallDownloadedComponents();
    EXPECT_TRUE(QFileInfo(players() + H + ".app/Contents/MacOS/player").isFile());
    EXPECT_FALSE(QFileInfo::exists(dest));

    // A package that fails to install is not left behind either (for the build and for an update).
    QDir(players() + H + ".app").removeRecursively();
    ASSERT_EQ(l->GetComponentsToDownload().size(), 1u);
    WriteTestFile(dest, "not a zip");
    EXPECT_ANY_THROW(l->InstallDownloadedComponents());
    EXPECT_FALSE(QFileInfo::exists(dest));
    ASSERT_EQ(l->GetComponentsToDownloadFor(H2).size(), 1u);
    WriteTestFile(l->Items.front()->DestPath, "not a zip");
    EXPECT_ANY_THROW(l->InstallPlayerUpdate(H2));
    EXPECT_FALSE(QFileInfo::exists(l->Items.front()->DestPath));
    ASSERT_EQ(l->GetComponentsToDownload().size(), 1u);
    WriteTestFile(dest, playerPackage());
    l->InstallDownloadedComponents();

    // An update: the new build's package is installed and the old build's chain leads to it.
    EXPECT_THROW(l->InstallPlayerUpdate(H2), EListError);
    TDownloadItemList &update = l->GetComponentsToDownloadFor(H2);
    ASSERT_EQ(update.size(), 1u);
    const QString package = update[0]->DestPath;
    WriteTestFile(package, playerPackage());
    l->InstallPlayerUpdate(H2);
    EXPECT_EQ(ReadTestFile(players() + H + ".redirect"), H2.toUtf8());
    EXPECT_FALSE(QFileInfo::exists(package));
    EXPECT_TRUE(l->GetPlayerAppPath().endsWith(H2 + ".app"));
    EXPECT_EQ(l->GetRedirectUrl(), "https://players.example.test/playerversions/" + H2 + ".redirect");
}

TEST_F(LauncherLogicTest, RedirectedBuildIsStartedButNotInstalled)
{
    ForcePlayersFolder();
    QDir().mkpath(players() + H2 + ".app");
    WritePlayerTextFile(GetRedirectFileName(H), H2);
    auto l = logic();
    EXPECT_FALSE(l->IsPlayerInstalled(""));
    EXPECT_TRUE(l->IsPlayerInstalled(H2));
    EXPECT_EQ(l->GetPlayerAppPath(), players() + H2 + ".app");
}

TEST_F(LauncherLogicTest, ContentIntegrity)
{
    const QByteArray video = "protected content";
    const QString good = MD5DigestToHex(MD5OfAnsiString(video));
    auto withHash = [&](const QString &hash) {
        auto p = goodParams();
        p["EncryptedContentHash"] = hash;
        return p;
    };
    EXPECT_TRUE(logic(withHash(good))->CheckContentIntegrity(container(withHash(good), {}, {}, video, true)));
    EXPECT_FALSE(logic(withHash(MD5DigestToHex(MD5OfAnsiString("other"))))
                     ->CheckContentIntegrity(container(withHash(good), {}, {}, video, true)));
    // No digest: nothing is opened at all.
    EXPECT_TRUE(logic()->CheckContentIntegrity(TestHome() + "/missing.vcp"));
    EXPECT_TRUE(logic(withHash("1234"))->CheckContentIntegrity(TestHome() + "/missing.vcp"));
    EXPECT_TRUE(logic(withHash(good))->CheckContentIntegrity(container(withHash(good), {}, {})));
    // An empty entry has the digest of nothing.
    const QString empty = "d41d8cd98f00b204e9800998ecf8427e";
    EXPECT_TRUE(logic(withHash(empty))->CheckContentIntegrity(container(withHash(empty), {}, {}, "", true)));
}

namespace {
QByteArray waitForFile(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path) || QFileInfo(path).size() == 0) {
        if (timer.elapsed() > 10000)
            return {};
        QThread::msleep(10);
    }
    QThread::msleep(20);
    return ReadTestFile(path);
}
} // namespace

TEST_F(LauncherLogicTest, LaunchesThePlayer)
{
    const QString out = TestHome() + "/out.txt";
    qputenv("OUT", QFile::encodeName(out));
    auto l = logic();
    WriteTestFile(l->GetComponentsToDownload()[0]->DestPath, playerPackage());
    l->InstallDownloadedComponents();

    l->LaunchPlayer("/files/a b.vcp", true);
    EXPECT_EQ(waitForFile(out), "/files/a b.vcp");
    QFile::remove(out);

    const QString url = "https://user:secret@example.test/a.vcp";
    l->LaunchPlayer(url, false);
    const QString handOver = QString::fromUtf8(waitForFile(out));
    EXPECT_TRUE(QRegularExpression(
                    "^" + QRegularExpression::escape(TestHome() + "/tmp/") +
                    "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}\\.vcpurl$")
                    .match(handOver)
                    .hasMatch())
        << handOver.toStdString();
    EXPECT_EQ(ReadTestFile(handOver), url.toUtf8());
    EXPECT_EQ(modeOf(handOver), 0600u);
    qunsetenv("OUT");

    QFile::remove(players() + H + ".app/Contents/MacOS/player");
    EXPECT_EQ(errorOf([&] { l->LaunchPlayer("/x.vcp", true); }).rfind("Player start failed: ", 0), 0u);
    EXPECT_TRUE(TMacLauncherLogic::PlayerLacksX86_64(players() + H + ".app"));
}

// The free-space check on a remote file opened through the cache: the rest of the file must fit
// with the cache's reserve beside it, or the cache is cleaned and, when that is not enough, the
// message comes before any read could fail for want of room.
TEST_F(LauncherLogicTest, FreeSpaceOfARemoteFileIsCheckedOnItsCacheEntry)
{
    class FixedDisk : public TDiskInfo
    {
    public:
        explicit FixedDisk(int64_t free) : m_free(free) {}
        int64_t FreeSpace(const QString &path) override
        {
            asked << path;
            return m_free;
        }
        QString VolumeName(const QString &) override { return QStringLiteral("scratch"); }
        QStringList asked;

    private:
        int64_t m_free;
    };
    const int64_t MiB = 1 << 20;
    const struct
    {
        const char *what;
        int64_t free;
        bool short_;
    } cases[] = {
        {"almost nothing free", 1000, true},
        {"room for the file, not for the reserve", 200 * MiB, true},
        {"room for both", NetCacheReserveBytes + 2 * MiB, false},
    };
    InitUserSettings();
    const QString cache = TestHome() + "/cache/";
    SetNetCachePath(cache);
    // The file arrives slowly: the cache holds little of it when it is checked.
    const QByteArray content(MiB, 'v');
    nettest::ScriptedHttpServer server(
        [&](const nettest::ScriptedRequest &r, nettest::ScriptedConnection &c) {
            nettest::ContentFaults slow;
            slow.slowChunk = 1000;
            slow.slowPauseMs = 50;
            nettest::ServeContent(content, r, c, slow);
        });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteTestFile(cache + "stale.cache", "x");
        TvcNetWorkerParams params;
        params.url = server.Url("/file.vcp");
        params.cacheKey = "file-key";
        const auto stream = OpenRemoteStream(params);
        auto l = logic(goodParams(), false);
        FixedDisk disk(c.free);
        const std::string error = errorOf([&] { l->CheckFreeSpace(*stream, disk); });
        if (c.short_) {
            EXPECT_EQ(error.rfind("Недостаточно места для открытия файла. Требуется ", 0), 0u) << error;
            EXPECT_NE(error.find("\"scratch\""), std::string::npos) << error;
            EXPECT_EQ(disk.asked, (QStringList{TestHome() + "/cache", TestHome() + "/cache"}));
        } else {
            EXPECT_EQ(error, "no error");
            EXPECT_EQ(disk.asked, QStringList{TestHome() + "/cache"});
        }
        // Cleaned when short, except for the entry's own files.
        EXPECT_EQ(QFileInfo::exists(cache + "stale.cache"), !c.short_);
        EXPECT_TRUE(QFileInfo::exists(cache + "file-key.cache"));
    }
    DoneUserSettings();
}
