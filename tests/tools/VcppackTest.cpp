// The vcppack tool, run as a program: the containers it writes open with the system's reader.

#include "foundation/ProductSettings.h"
#include "foundation/suStreamsUnit.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

namespace {
// A 32-digit hexadecimal key, the length the tool demands, used on the command line and through a
// settings file.
const QString kKey = QStringLiteral("8899aabbccddeeff0011223344556677");

class Vcppack : public testing::Test
{
protected:
    // TMPDIR is the fresh folder the test main makes for each test, so files named here start
    // absent.
    QString path(const QString &name) const
    {
        return QString::fromLocal8Bit(qgetenv("TMPDIR")) + QLatin1Char('/') + name;
    }

    // Runs the tool; answers its exit code and keeps its error output.
    int run(const QStringList &args)
    {
        QProcess p;
        // The tool's path comes from the build as VCPPACK_PATH.
        p.start(QStringLiteral(VCPPACK_PATH), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        // Standard error is kept so failing assertions can print it.
        m_errors = QString::fromLocal8Bit(p.readAllStandardError());
        // A tool that did not exit normally yields -1, which no case expects.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    void SetUp() override
    {
        // The same key is put into this process's product settings before any container is read
        // back.
        ProductSettings::SetValue(QStringLiteral("CipherKey"), kKey);
        WriteTestFile(
            path(QStringLiteral("config.xml")),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><table name=\"Params\">"
            "<variable name=\"3\">502</variable><variable name=\"ID\">Книга</variable>"
            "<variable "
            "name=\"MacPlayerHash\">00112233445566778899AABBCCDDEEFF</variable></table></config>\n");
        // A 300000-byte entry, compared byte for byte after reading back.
        WriteTestFile(path(QStringLiteral("video.bin")), QByteArray(300000, 'v'));
    }

    QString m_errors;
};
} // namespace

TEST_F(Vcppack, WritesAContainerTheReaderOpens)
{
    const QString out = path(QStringLiteral("book.vcp"));
    // Packs the config and one entry named video; on a nonzero exit the message shows the tool's
    // errors.
    ASSERT_EQ(run({QStringLiteral("-o"), out, QStringLiteral("--key"), kKey, QStringLiteral("--config"),
                   path(QStringLiteral("config.xml")), QStringLiteral("--entry"),
                   QStringLiteral("video=") + path(QStringLiteral("video.bin"))}),
              0)
        << m_errors.toStdString();
    // Reading back through the player's own loaders checks that the variables survive, the
    // non-ASCII book ID included.
    auto config = LoadConfigFromFile(out);
    // The third argument is a default, so getting 502 shows the stored value was found.
    EXPECT_EQ(config->GetVariable(QStringLiteral("Params"), QStringLiteral("3"), QStringLiteral("0")),
              QStringLiteral("502"));
    EXPECT_EQ(GetConfigBookId(*config), QStringLiteral("Книга"));
    EXPECT_EQ(config->GetVariable(QStringLiteral("Params"), QStringLiteral("MacPlayerHash")),
              QStringLiteral("00112233445566778899AABBCCDDEEFF"));

    // The container is opened as a plain file stream; the named entry must exist, match the input
    // and pass CheckIntegrity.
    TvcVcpReader reader(std::make_shared<TsuIFileStream>(out, fmOpenRead));
    auto video = reader.GetStream(QStringLiteral("video"));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->ReadAll(), QByteArray(300000, 'v'));
    EXPECT_TRUE(reader.CheckIntegrity());
}

TEST_F(Vcppack, TakesTheKeyFromASettingsFile)
{
    // There is no --key here: the key comes from CipherKey in the [Product] section, and with no
    // --entry only the config is packed.
    WriteTestFile(path(QStringLiteral("product.ini")), "[Product]\nCipherKey=" + kKey.toLatin1() + "\n");
    const QString out = path(QStringLiteral("s.vcp"));
    ASSERT_EQ(run({QStringLiteral("--settings"), path(QStringLiteral("product.ini")), QStringLiteral("-o"),
                   out, QStringLiteral("--config"), path(QStringLiteral("config.xml"))}),
              0)
        << m_errors.toStdString();
    EXPECT_EQ(GetConfigBookId(*LoadConfigFromFile(out)), QStringLiteral("Книга"));
}

TEST_F(Vcppack, RefusesBadInputWithoutLeavingAFile)
{
    // bad.xml leaves table unclosed; nokey.ini has the section but no CipherKey in it.
    WriteTestFile(path(QStringLiteral("bad.xml")), "<config><table></config>");
    WriteTestFile(path(QStringLiteral("nokey.ini")), "[Product]\n");
    // Cyrillic in a single-byte encoding: valid XML, but not UTF-8.
    WriteTestFile(path(QStringLiteral("cp1251.xml")),
                  "<?xml version=\"1.0\" encoding=\"windows-1251\"?><config><table name=\"Params\">"
                  "<variable name=\"ID\">\xCA\xED\xE8\xE3\xE0</variable></table></config>");
    // All cases share one output path, so each check that it is absent also shows the case before
    // left nothing behind.
    const QString out = path(QStringLiteral("bad.vcp"));
    struct Case
    {
        QStringList args;
        const char *message;
    };
    const Case cases[] = {
        {{QStringLiteral("--key"), kKey, QStringLiteral("--config"), path(QStringLiteral("bad.xml"))},
         "is not valid XML"},
        {{QStringLiteral("--key"), kKey, QStringLiteral("--config"), path(QStringLiteral("cp1251.xml"))},
         "is not UTF-8 text"},
        {{QStringLiteral("--key"), QStringLiteral("1234"), QStringLiteral("--config"),
          path(QStringLiteral("config.xml"))},
         "--key needs 32 hexadecimal digits"},
        {{QStringLiteral("--settings"), path(QStringLiteral("nokey.ini")), QStringLiteral("--config"),
          path(QStringLiteral("config.xml"))},
         "no valid CipherKey"},
        {{QStringLiteral("--entry"), QStringLiteral("video")}, "--entry takes NAME=FILE"},
        {{QStringLiteral("--entry"), QStringLiteral("video=") + path(QStringLiteral("missing.bin"))},
         "Cannot open"},
    };
    // Every case must exit with 1, print its message to standard error and leave no output file.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // -o and the output path come first, then the case's own arguments.
        EXPECT_EQ(run(QStringList{QStringLiteral("-o"), out} + c.args), 1);
        EXPECT_TRUE(m_errors.contains(QLatin1String(c.message))) << m_errors.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

TEST_F(Vcppack, AnOutputThatCannotBeOpenedIsLeftAlone)
{
    // A running program cannot be opened for writing (ETXTBSY), whoever asks.
    const QString busy = path(QStringLiteral("busy.vcp"));
    // A copy of sleep, started from this path, keeps the file busy, so opening it for writing
    // fails.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), busy));
    QFile(busy).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess running;
    running.start(busy, {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted());
    // The size is taken before the attempt; the same size afterwards shows the tool did not
    // truncate the busy file.
    const int64_t size = QFile(busy).size();
    EXPECT_EQ(run({QStringLiteral("-o"), busy, QStringLiteral("--entry"),
                   QStringLiteral("video=") + path(QStringLiteral("video.bin"))}),
              1);
    EXPECT_TRUE(m_errors.contains(QLatin1String("Cannot create"))) << m_errors.toStdString();
    EXPECT_EQ(QFile(busy).size(), size);
    // The sleeping copy is stopped so it does not outlive the test and its folder.
    running.kill();
    running.waitForFinished();
}

TEST_F(Vcppack, RefusesToReadItsOwnOutput)
{
    // Writing over an input would empty it before it is copied in.
    const QString video = path(QStringLiteral("video.bin"));
    // The output and the entry name the same file; the tool must notice, exit 1 and leave all
    // 300000 bytes.
    EXPECT_EQ(run({QStringLiteral("-o"), video, QStringLiteral("--entry"), QStringLiteral("video=") + video}),
              1);
    EXPECT_TRUE(m_errors.contains(QLatin1String("is the output itself"))) << m_errors.toStdString();
    EXPECT_EQ(QFile(video).size(), 300000);
}
