// Loading a protected file's configuration from containers written by the test.

#include "foundation/ProductSettings.h"
#include "foundation/suCryptUtilsUnit.h"
#include "foundation/suStreamsUnit.h"
#include "player/vcVcpConfiguratorUtilsUnit.h"
#include "tests/support/TempHome.h"
#include "tools/vcppack/VcpWriter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {
// The same hex goes into the product settings under CipherKey and, parsed, into m_key, which
// enciphers every config entry these tests write.
const QString kTestKeyHex = QStringLiteral("00112233445566778899aabbccddeeff");

// Params holds "3" = 502 and a 32-zero EncryptedContentHash, which the getters report as empty. ID
// is non-ASCII, so the book id must come back unchanged after enciphering and loading.
const QString kXml = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<config>
  <table name="Params">
    <variable name="3">502</variable>
    <variable name="MacPlayerHash">0123456789ABCDEF0123456789ABCDEF</variable>
    <variable name="EncryptedContentHash">00000000000000000000000000000000</variable>
    <variable name="ID">книга-7</variable>
  </table>
</config>)");

class VcpConfigTest : public testing::Test
{
protected:
    // SetUp runs before each test. If the hex does not parse, the ASSERT ends that test before any
    // container is written.
    void SetUp() override
    {
        ProductSettings::SetValue(QStringLiteral("CipherKey"), kTestKeyHex);
        ASSERT_TRUE(AESKeyFromHex(kTestKeyHex, m_key));
    }

    // The path is rebuilt from TMPDIR on each call. Every test therefore writes into one folder,
    // and names such as c.vcp are reused from case to case.
    QString path(const QString &name) const
    {
        return QString::fromLocal8Bit(qgetenv("TMPDIR")) + QLatin1Char('/') + name;
    }

    // Returns the path it wrote so a call can be passed straight to LoadConfigFromFile.
    QString write(const QString &name, const QByteArray &bytes) const
    {
        WriteTestFile(path(name), bytes);
        return path(name);
    }

    // Wraps XML enciphered with m_key as the entry named "config", the name every loading test
    // relies on.
    QByteArray configEntry(const QString &xml) const
    {
        return vcp::Entry("config", vcp::EncipheredConfig(xml, m_key));
    }

    // Reduces a call to one comparable string: the message of an Exception, or "<no exception>" on
    // success. Exceptions of other types are not caught here and fail the test instead.
    static QString errorOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const Exception &e) {
            return e.Message();
        }
        return QStringLiteral("<no exception>");
    }

    TAESKey m_key;
};
} // namespace

TEST_F(VcpConfigTest, ReadsTheKeysOfAContainerFromFileAndStream)
{
    const QString file = write(QStringLiteral("book.vcp"),
                               vcp::ContainerHeader() + vcp::Entry("video", "content") + configEntry(kXml));
    // Both loaders must give the same tree. The stream is passed false, which skips the integrity
    // walk, as RemoteStreamsSkipTheIntegrityWalk shows.
    for (const bool fromStream : {false, true}) {
        SCOPED_TRACE(fromStream ? "stream" : "file");
        std::unique_ptr<TConfigurator> config =
            fromStream ? LoadConfigFromStream(std::make_shared<TsuIFileStream>(file, fmOpenRead), false)
                       : LoadConfigFromFile(file);
        // The third argument is the fallback when the variable is missing. Here "3" is present, so
        // 502 comes back and not "0".
        EXPECT_EQ(config->GetVariable(QStringLiteral("Params"), QStringLiteral("3"), QStringLiteral("0")),
                  QStringLiteral("502"));
        EXPECT_EQ(config->GetVariable(QStringLiteral("Params"), QStringLiteral("MacPlayerHash")),
                  QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
        EXPECT_EQ(GetConfigBookId(*config), QStringLiteral("книга-7"));
        EXPECT_EQ(GetEncryptedContentHash(*config), QString()); // 32 zeros: no digest
        EXPECT_EQ(GetCashPoints(*config), QString());           // no InetPartners table
    }
}

TEST_F(VcpConfigTest, GettersReturnTheValuesThatArePresent)
{
    // A real 32-digit hash and a CashPoints value are present, but no ID, so the book id getter
    // must give an empty string.
    const QString xml =
        QStringLiteral("<config><table name=\"Params\"><variable name=\"EncryptedContentHash\">"
                       "d41d8cd98f00b204e9800998ecf8427e</variable></table>"
                       "<table name=\"InetPartners\"><variable name=\"CashPoints\">p-1</variable>"
                       "</table></config>");
    auto config =
        LoadConfigFromFile(write(QStringLiteral("a.vcp"), vcp::ContainerHeader() + configEntry(xml)));
    EXPECT_EQ(GetEncryptedContentHash(*config), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(GetCashPoints(*config), QStringLiteral("p-1"));
    EXPECT_EQ(GetConfigBookId(*config), QString());
}

TEST_F(VcpConfigTest, FileNamesMustEndInVcp)
{
    const QByteArray container = vcp::ContainerHeader() + configEntry(kXml);
    struct Case
    {
        QString name;
        bool accepted;
    };
    // The extension is matched without regard to case and only at the very end of the whole path.
    // That is why "a.vcp.zip", "a.vcpx" and "dir.vcp/a" are refused.
    const Case cases[] = {
        {QStringLiteral("a.VCP"), true},      {QStringLiteral("a.Vcp"), true},
        {QStringLiteral("a.vcp.zip"), false}, {QStringLiteral("a"), false},
        {QStringLiteral("dir.vcp/a"), false}, {QStringLiteral("a.vcpx"), false},
    };
    // Creates the parent folder so the "dir.vcp/a" case can be written at all.
    QDir().mkpath(path(QStringLiteral("dir.vcp")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString file = write(c.name, container);
        const QString error = errorOf([&] { LoadConfigFromFile(file); });
        EXPECT_EQ(error, c.accepted ? QStringLiteral("<no exception>")
                                    : QStringLiteral("Player support only vcp files"));
    }
}

TEST_F(VcpConfigTest, FailuresCarryTheirMessages)
{
    const QByteArray good = vcp::ContainerHeader() + configEntry(kXml) + vcp::Entry("video", "0123456789");
    const QString damage = QStringLiteral("Файл битый, не докачался, попробуйте скачать его еще раз");
    struct Case
    {
        const char *what;
        QByteArray bytes; // null: no file at all
        QString message;
    };
    // The two damage cases show that a broken chain outweighs everything else. The damage message
    // comes even when the config is readable, and even when there is no config at all. Only an
    // intact chain without a config entry gives the config stream error. The header cases map to
    // the reader's malformed and unsupported messages.
    const Case cases[] = {
        {"missing file", QByteArray(),
         QStringLiteral("File not found %1").arg(path(QStringLiteral("c.vcp")))},
        {"last entry cut short, config intact", good.left(good.size() - 1), damage},
        {"damaged and without config", vcp::ContainerHeader() + vcp::Entry("video", "x") + "z", damage},
        {"no config entry", vcp::ContainerHeader() + vcp::Entry("video", "x"),
         QStringLiteral("Error receiving config stream")},
        {"bad magic", vcp::ContainerHeader(1, 0x12345678) + configEntry(kXml),
         QStringLiteral("Данные повреждены или имеют неизвестный формат")},
        {"version 2", vcp::ContainerHeader(2) + configEntry(kXml),
         QStringLiteral("Не поддерживается данная версия формата хранилища")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removed before every case, so a file left by the previous case cannot turn the
        // missing-file case into a read.
        QFile::remove(path(QStringLiteral("c.vcp")));
        if (!c.bytes.isNull())
            write(QStringLiteral("c.vcp"), c.bytes);
        EXPECT_EQ(errorOf([&] { LoadConfigFromFile(path(QStringLiteral("c.vcp"))); }), c.message);
    }
}

TEST_F(VcpConfigTest, OnlyRegularFilesCount)
{
    // Each of these would block an open or a read for ever, or holds no container.
    QDir().mkpath(path(QStringLiteral("folder.vcp")));
    // mkfifo returns 0 on success; 0600 lets only the owner read and write.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo.vcp"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path(QStringLiteral("device.vcp"))));
    // A symlink to the fifo must be refused too, so the type that counts is that of the file the
    // link points to.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("fifo.vcp")), path(QStringLiteral("link-to-fifo.vcp"))));
    for (const char *name : {"device.vcp", "folder.vcp", "link-to-fifo.vcp", "fifo.vcp"}) {
        SCOPED_TRACE(name);
        const QString file = path(QString::fromLatin1(name));
        // A device, a folder and both fifos are all reported with the same not-found text as a
        // missing path.
        EXPECT_EQ(errorOf([&] { LoadConfigFromFile(file); }), QStringLiteral("File not found %1").arg(file));
    }
}

TEST_F(VcpConfigTest, ConfigEntriesAbove16MiBAreRefusedUnread)
{
    struct Case
    {
        int64_t size;
        bool refused;
    };
    // 16 << 20 is 16,777,216 bytes, which is accepted. Two bytes more is refused, and so is 40 <<
    // 30 (40 GiB), without the loader reading it.
    const Case cases[] = {
        {int64_t(16) << 20, false},
        {(int64_t(16) << 20) + 2, true},
        {int64_t(40) << 30, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        {
            // The writer lives in its own block, so it is closed and destroyed before the loader
            // opens the same file.
            vcp::Writer writer(path(QStringLiteral("big.vcp")));
            writer.AddSparseEntry("config", c.size);
            writer.Close();
        }
        // An entry of zeros deciphers to nothing: within the cap it gives the empty tree.
        EXPECT_EQ(errorOf([&] { LoadConfigFromFile(path(QStringLiteral("big.vcp"))); }),
                  c.refused ? QStringLiteral("Error receiving config stream")
                            : QStringLiteral("<no exception>"));
    }
}

TEST_F(VcpConfigTest, RemoteStreamsSkipTheIntegrityWalk)
{
    // chopped(4) removes the last four bytes of the video entry, so the config entry is whole but
    // the chain does not reach the end of the file.
    const QByteArray cut =
        (vcp::ContainerHeader() + configEntry(kXml) + vcp::Entry("video", "0123456789")).chopped(4);
    const QString file = write(QStringLiteral("partial.vcp"), cut);
    // With false, the cut file still loads and the book id comes back. With true, the same file
    // gives the damage message.
    auto config = LoadConfigFromStream(std::make_shared<TsuIFileStream>(file, fmOpenRead), false);
    EXPECT_EQ(GetConfigBookId(*config), QStringLiteral("книга-7"));
    EXPECT_EQ(
        errorOf([&] { LoadConfigFromStream(std::make_shared<TsuIFileStream>(file, fmOpenRead), true); }),
        QStringLiteral("Файл битый, не докачался, попробуйте скачать его еще раз"));
}

TEST_F(VcpConfigTest, EntryTextEdgeCases)
{
    // The raw enciphered text, used to build an entry with one extra byte after it.
    const QByteArray entry = vcp::EncipheredConfig(kXml, m_key);
    // An odd last byte is ignored.
    auto odd = LoadConfigFromFile(
        write(QStringLiteral("odd.vcp"), vcp::ContainerHeader() + vcp::Entry("config", entry + 'Z')));
    EXPECT_EQ(GetConfigBookId(*odd), QStringLiteral("книга-7"));

    // Text that does not decipher (not Base64, another key, empty entry) gives an empty tree.
    TAESKey other;
    ASSERT_TRUE(AESKeyFromHex(QStringLiteral("ffeeddccbbaa99887766554433221100"), other));
    // Three texts that do not decipher: a UTF-16LE "Q" that is not Base64, XML enciphered under
    // another key, and an empty entry.
    for (const QByteArray &bad :
         {StringToUtf16LE(QStringLiteral("Q")), vcp::EncipheredConfig(kXml, other), QByteArray()}) {
        // Traced by size so a failure shows which of the three texts it was.
        SCOPED_TRACE(bad.size());
        auto config = LoadConfigFromFile(
            write(QStringLiteral("bad.vcp"), vcp::ContainerHeader() + vcp::Entry("config", bad)));
        // Another key may decipher into text that is not XML; an empty text must give the defaults.
        EXPECT_EQ(config->GetVariable(QStringLiteral("Params"), QStringLiteral("3"), QStringLiteral("0")),
                  QStringLiteral("0"));
    }

    // Well enciphered XML that does not parse raises the parser's error.
    EXPECT_THROW(
        LoadConfigFromFile(write(QStringLiteral("xml.vcp"),
                                 vcp::ContainerHeader() + configEntry(QStringLiteral("<config><table>")))),
        EXmlParseError);
}
