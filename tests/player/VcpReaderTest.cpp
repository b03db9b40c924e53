// The container reader on containers written by the test into its temporary folder.

#include "foundation/suStreamsUnit.h"
#include "player/vcvcpResourceStorageUnit.h"
#include "tests/support/TempHome.h"
#include "tools/vcppack/VcpWriter.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <future>
#include <thread>

namespace {
// Same folder rule as the configurator tests: TMPDIR is read on each call.
QString tempFile(const QString &name)
{
    return QString::fromLocal8Bit(qgetenv("TMPDIR")) + QLatin1Char('/') + name;
}

// Writes the bytes and opens them with fmShareDenyWrite. The default name means each call replaces
// the previous c.vcp.
std::shared_ptr<IStream> openContainer(const QByteArray &bytes, const QString &name = QStringLiteral("c.vcp"))
{
    const QString path = tempFile(name);
    WriteTestFile(path, bytes);
    return std::make_shared<TsuIFileStream>(path, fmOpenRead | fmShareDenyWrite);
}

// Seeks to 0 first, so a window that was already read still gives all its bytes.
QByteArray readAll(const std::shared_ptr<IStream> &window)
{
    TsuOleStream stream(window);
    stream.Seek(0, TSeekOrigin::soBeginning);
    return stream.ReadAll();
}

// Entry "config" ("abc"), "video" (1000 patterned bytes), "empty" (0 bytes).
QByteArray sampleContainer()
{
    // Each byte is i * 7 truncated to a char. For example, i = 37 gives 259, which is stored as 3.
    QByteArray video(1000, '\0');
    for (int i = 0; i < video.size(); ++i)
        video[i] = static_cast<char>(i * 7);
    // A second "config" entry after the first lets Find show that the earliest match wins.
    return vcp::ContainerHeader() + vcp::Entry("config", "abc") + vcp::Entry("video", video) +
           vcp::Entry("empty", QByteArray()) + vcp::Entry("config", "second");
}
} // namespace

TEST(VcpReaderHeader, AcceptsOnlyMagicThenVersionOne)
{
    struct Case
    {
        QByteArray bytes;
        const char *expected; // "", "malformed", "unsupported", "read"
    };
    // A different third field is accepted, so only the first two are checked. Version 2 with the
    // right magic is unsupported, but version 2 with a wrong magic is malformed, so the magic is
    // checked first. The accepted magic with its four bytes in reverse order is malformed. Seven
    // bytes, or none, give a read error.
    const Case cases[] = {
        {vcp::ContainerHeader(), ""},
        {vcp::ContainerHeader(1, 0x73F9B37A, 0xFFFF), ""},
        {vcp::ContainerHeader(2), "unsupported"},
        {vcp::ContainerHeader(2, 0x73F9B37B), "malformed"},
        {vcp::ContainerHeader(1, 0x7AB3F973), "malformed"},
        {vcp::ContainerHeader().left(7), "read"},
        {QByteArray(), "read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().constData());
        auto stream = openContainer(c.bytes);
        const std::string expected = c.expected;
        try {
            TvcVcpReader reader(stream);
            // A header with no entries holds nothing to find, yet counts as intact.
            EXPECT_EQ(expected, "");
            EXPECT_EQ(reader.Find(QStringLiteral("config")), nullptr);
            EXPECT_TRUE(reader.CheckIntegrity());
        } catch (const EVcpMalformed &e) {
            EXPECT_EQ(expected, "malformed");
            EXPECT_EQ(e.Message(), QStringLiteral("Данные повреждены или имеют неизвестный формат"));
        } catch (const EVcpUnsupported &e) {
            EXPECT_EQ(expected, "unsupported");
            EXPECT_EQ(e.Message(), QStringLiteral("Не поддерживается данная версия формата хранилища"));
        } catch (const EReadError &e) {
            EXPECT_EQ(expected, "read");
            EXPECT_EQ(e.Message(), QStringLiteral("Stream read error"));
        }
    }
}

TEST(VcpReaderFind, LooksUpNamesWithAsciiCaseFolding)
{
    TvcVcpReader reader(openContainer(sampleContainer() + vcp::Entry("\xC3\xA9t\xC3\xA9", "accent") +
                                      vcp::Entry(QByteArray("nul\0x", 5), "embedded")));
    struct Case
    {
        QString name;
        QByteArray data; // null: not found
    };
    QByteArray video(1000, '\0');
    for (int i = 0; i < video.size(); ++i)
        video[i] = static_cast<char>(i * 7);
    // Only ASCII letters fold. "éTé" matches because only the T differs, while "ÉTÉ" changes
    // non-ASCII letters and fails. A QString() finds nothing here because no entry has an empty
    // name.
    const Case cases[] = {
        {QStringLiteral("config"), "abc"}, // the first of two equal names
        {QStringLiteral("CONFIG"), "abc"},
        {QStringLiteral("Video"), video},
        {QStringLiteral("empty"), QByteArray("")},
        {QStringLiteral("été"), "accent"},
        {QStringLiteral("éTé"), "accent"},
        {QStringLiteral("ÉTÉ"), QByteArray()}, // non-ASCII letters must match exactly
        {QStringLiteral("confi"), QByteArray()},
        {QStringLiteral("nul"), QByteArray()}, // an embedded NUL is part of the name
        {QString(reinterpret_cast<const QChar *>(u"nul\0x"), 5), "embedded"},
        {QString(), QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        int64_t offset = -1;
        auto window = reader.Find(c.name, &offset);
        if (c.data.isNull()) {
            EXPECT_EQ(window, nullptr);
            continue;
        }
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(readAll(window), c.data);
        // Data starts after the 8-byte header, so any found entry's offset is above 8.
        EXPECT_GT(offset, 8);
    }
    EXPECT_TRUE(reader.CheckIntegrity());
}

TEST(VcpReaderFind, OffsetIsTheFirstDataByte)
{
    TvcVcpReader reader(openContainer(vcp::ContainerHeader() + vcp::Entry("ab", "xyz")));
    int64_t offset = 0;
    ASSERT_NE(reader.Find(QStringLiteral("ab"), &offset), nullptr);
    // 8 header bytes, a 4-byte name length, the 2 name bytes and an 8-byte data size give 22, the
    // first byte of "xyz".
    EXPECT_EQ(offset, 8 + 4 + 2 + 8);
}

TEST(VcpReaderFind, AnEntryWithAnEmptyNameIsWalkedOver)
{
    TvcVcpReader reader(
        openContainer(vcp::ContainerHeader() + vcp::Entry("", "nameless") + vcp::Entry("config", "abc")));
    auto config = reader.Find(QStringLiteral("config"));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(readAll(config), "abc");
    // Even an empty name can be looked up directly, when the container holds such an entry.
    auto nameless = reader.Find(QString());
    ASSERT_NE(nameless, nullptr);
    EXPECT_EQ(readAll(nameless), "nameless");
    EXPECT_TRUE(reader.CheckIntegrity());
}

TEST(VcpReaderDamage, ChainsThatDoNotCoverTheContainer)
{
    const QByteArray good =
        vcp::ContainerHeader() + vcp::Entry("config", "abc") + vcp::Entry("video", "0123456789");
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool configFound, videoFound, integrity;
    };
    // Cutting 12 bytes from the 27-byte video entry (4 + 5 + 8 + 10) leaves 15, ending inside its
    // 8-byte size field. An entry found before a bad header is still returned, but integrity then
    // fails. A header whose data runs past the end is not returned even when its name matches.
    const Case cases[] = {
        {"complete", good, true, true, true},
        {"last entry one byte short", good.left(good.size() - 1), true, false, false},
        {"stray byte after the last entry", good + 'x', true, true, false},
        {"cut inside the last header", good.left(good.size() - 12), true, false, false},
        {"negative name length", vcp::ContainerHeader() + vcp::EntryHeader("config", 3, -14) + "abc", false,
         false, false},
        {"huge name length", vcp::ContainerHeader() + vcp::EntryHeader("", 3, INT32_MAX) + "abc", false,
         false, false},
        {"negative data size", good + vcp::EntryHeader("back", -40), true, true, false},
        {"negative data size before the entry",
         vcp::ContainerHeader() + vcp::EntryHeader("x", -22) + vcp::Entry("config", "abc"), false, false,
         false},
        {"data size INT64_MAX",
         vcp::ContainerHeader() + vcp::EntryHeader("x", INT64_MAX) + vcp::Entry("config", "abc"), false,
         false, false},
        {"matching entry with data past the end",
         vcp::ContainerHeader() + vcp::EntryHeader("config", 4) + "abc", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A walk that moves backwards never ends: run it against a deadline.
        auto result = std::async(std::launch::async, [&] {
            TvcVcpReader reader(openContainer(c.bytes, QStringLiteral("damaged.vcp")));
            return std::make_tuple(reader.Find(QStringLiteral("config")) != nullptr,
                                   reader.Find(QStringLiteral("video")) != nullptr, reader.CheckIntegrity());
        });
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "walk did not end";
        const auto [config, video, integrity] = result.get();
        EXPECT_EQ(config, c.configFound);
        EXPECT_EQ(video, c.videoFound);
        EXPECT_EQ(integrity, c.integrity);
    }
}

TEST(VcpReaderWindows, ReadIndependentlyOfEachOtherAndOfTheReader)
{
    // The patterns repeat every 251 and every 241 bytes. Bytes crossing from one window into the
    // other would therefore not match.
    QByteArray a(100000, '\0'), b(100000, '\0');
    for (int i = 0; i < a.size(); ++i) {
        a[i] = static_cast<char>(i % 251);
        b[i] = static_cast<char>(i % 241 + 3);
    }
    TvcVcpReader reader(openContainer(vcp::ContainerHeader() + vcp::Entry("a", a) + vcp::Entry("b", b)));

    // In alternation on one thread, with lookups in between.
    TsuOleStream sa(reader.Find(QStringLiteral("a"))), sb(reader.Find(QStringLiteral("b")));
    QByteArray gotA, gotB;
    char buffer[777];
    for (;;) {
        // Each window keeps its own position. Reading them in turn, with integrity walks in
        // between, must still give each entry whole. The loop ends only when both return 0.
        const int32_t na = sa.Read(buffer, sizeof buffer);
        gotA.append(buffer, na);
        ASSERT_TRUE(reader.CheckIntegrity());
        const int32_t nb = sb.Read(buffer, sizeof buffer);
        gotB.append(buffer, nb);
        if (na == 0 && nb == 0)
            break;
    }
    EXPECT_EQ(gotA, a);
    EXPECT_EQ(gotB, b);

    // From two threads, each looking up and reading its own entry many times.
    auto worker = [&reader](const QString &name, const QByteArray &expected) {
        for (int i = 0; i < 20; ++i) {
            auto window = reader.Find(name);
            if (!window || readAll(window) != expected)
                return false;
        }
        return true;
    };
    auto fa = std::async(std::launch::async, worker, QStringLiteral("a"), a);
    auto fb = std::async(std::launch::async, worker, QStringLiteral("b"), b);
    EXPECT_TRUE(fa.get());
    EXPECT_TRUE(fb.get());
}

TEST(VcpReaderWindows, EntriesComeFromTheFileThatWasOpened)
{
    const QString path = tempFile(QStringLiteral("swap.vcp"));
    WriteTestFile(path,
                  vcp::ContainerHeader() + vcp::Entry("config", "original") + vcp::Entry("video", "first"));
    TvcVcpReader reader(std::make_shared<TsuIFileStream>(path, fmOpenRead | fmShareDenyWrite));
    auto config = reader.Find(QStringLiteral("config"));

    // The name now leads to another container; the reader keeps reading the one it opened.
    const QString other = tempFile(QStringLiteral("other.vcp"));
    WriteTestFile(other,
                  vcp::ContainerHeader() + vcp::Entry("config", "replaced") + vcp::Entry("video", "second"));
    // The opened file is unlinked and its name given to another container. The reader's open
    // stream still reaches the original bytes.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(other, path));

    EXPECT_EQ(readAll(config), "original");
    // A lookup made after the swap also uses the opened stream, not the path.
    EXPECT_EQ(readAll(reader.Find(QStringLiteral("video"))), "first");
}

TEST(VcpReaderStreams, GetStreamOwnsAWindowAndTryGetStreamReportsAbsence)
{
    TvcVcpReader reader(openContainer(sampleContainer()));
    std::unique_ptr<TStream> stream;
    // On a hit it returns true and hands over a stream of the entry's 3 bytes. On a miss it
    // returns false and resets the pointer to null.
    EXPECT_TRUE(reader.TryGetStream(QStringLiteral("config"), stream));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Size(), 3);
    EXPECT_EQ(stream->ReadAll(), "abc");
    EXPECT_FALSE(reader.TryGetStream(QStringLiteral("nothing"), stream));
    EXPECT_EQ(stream, nullptr);
}

TEST(VcpReaderErrors, StreamFailuresPropagateWithTheirTextAndReleaseTheLock)
{
    // A container whose bytes after the header cannot be read (a remote download that failed).
    class FailingStream : public TMemoryStream
    {
    public:
        using TMemoryStream::TMemoryStream;
        int32_t Read(void *buffer, int32_t count) override
        {
            // Reads past the 8-byte header throw, so the reader is built successfully and only the
            // entry walks fail.
            if (Position() >= 8)
                throw EReadError(QStringLiteral("Download failed: host unreachable"));
            return TMemoryStream::Read(buffer, count);
        }
    };
    auto stream = std::make_shared<TsuStreamAdapter>(
        std::make_unique<FailingStream>(vcp::ContainerHeader() + vcp::Entry("config", "abc")));
    TvcVcpReader reader(stream);
    for (int attempt = 0; attempt < 2; ++attempt) { // a second walk would hang on a lock left held
        try {
            reader.Find(QStringLiteral("config"));
            ADD_FAILURE() << "no exception";
        } catch (const EOleSysError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Download failed: host unreachable"));
        }
        // The integrity walk fails the same way, and on the second attempt it must not block.
        EXPECT_THROW(reader.CheckIntegrity(), EOleSysError);
    }
}
