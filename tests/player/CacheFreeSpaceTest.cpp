#include "player/CacheFreeSpace.h"
#include "net/vcNetCacheFileUnit.h"
#include "rtl/Exceptions.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Free space as the test scripts it, one answer per question; the real allocated sizes.
class ScriptedDisk : public TDiskInfo
{
public:
    explicit ScriptedDisk(std::initializer_list<int64_t> answers) : m_answers(answers) {}
    int64_t FreeSpace(const QString &path) override
    {
        asked << path;
        const int64_t answer = m_answers.empty() ? -1 : m_answers.front();
        if (!m_answers.empty())
            m_answers.pop_front();
        return answer;
    }
    QString VolumeName(const QString &) override { return QStringLiteral("vol"); }
    QStringList asked;

private:
    std::deque<int64_t> m_answers;
};

class CacheFreeSpace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cache = m_home.file(QStringLiteral("cache/"));
        for (const char *name :
             {"key.link", "final.map", "final.cache", "other.map", "other.link", "other.cache", "other.tmp"})
            WriteTestFile(m_cache + QString::fromUtf8(name), QByteArray(4096, 'x'));
        m_used = {m_cache + QStringLiteral("final.cache"), m_cache + QStringLiteral("FINAL.map"),
                  m_cache + QStringLiteral("key.link")};
    }

    QStringList Left() const { return QDir(m_cache).entryList(QDir::Files, QDir::Name); }

    TempHome m_home;
    QString m_cache;
    QStringList m_used;
    const QStringList m_all{"final.cache", "final.map", "key.link", "other.cache",
                            "other.link",  "other.map", "other.tmp"};
};

TEST_F(CacheFreeSpace, CleansOnlyWhenShortAndKeepsTheFilesInUse)
{
    // The rest of the file with the cache's reserve beside it.
    const int64_t enough = 500000 + NetCacheReserveBytes;
    const struct
    {
        const char *what;
        std::initializer_list<int64_t> free;
        int asks;
        bool cleaned;
    } cases[] = {
        {"unknown free space", {-1}, 1, false},
        {"enough", {enough}, 1, false},
        {"short, then enough", {100, enough}, 2, true},
        {"room for the file alone", {500000, enough}, 2, true},
        {"short, then unknown", {100, -1}, 2, true},
    };
    for (const auto &c : cases) {
        SetUp();
        ScriptedDisk disk(c.free);
        EXPECT_NO_THROW(CheckCacheFreeSpace(500000, m_used, m_cache, disk)) << c.what;
        EXPECT_EQ(disk.asked.size(), c.asks) << c.what;
        // Measured where the entry's data file is.
        EXPECT_EQ(disk.asked.value(0), m_home.file(QStringLiteral("cache"))) << c.what;
        // "other.tmp" is a temporary data file whose lock nobody holds (left by a killed process).
        const QStringList expected = c.cleaned ? QStringList{"final.cache", "final.map", "key.link"} : m_all;
        EXPECT_EQ(Left(), expected) << c.what;
    }
}

TEST_F(CacheFreeSpace, ANearlyCompleteEntryNeedsNothing)
{
    // The entry holds all 4,096 bytes: nothing is needed, even with no space at all.
    ScriptedDisk disk({0, 0});
    EXPECT_NO_THROW(CheckCacheFreeSpace(4096, m_used, m_cache, disk));
    EXPECT_EQ(Left(), m_all);
}

TEST_F(CacheFreeSpace, StillShortAfterCleaningRaisesTheMessage)
{
    // An entry without a key: its data is a temporary file elsewhere, and that volume is measured.
    const QString temp = m_home.file(QStringLiteral("tmp/VelcrestCache/{A}.tmp"));
    WriteTestFile(temp, "");
    const int64_t free = NetCacheReserveBytes + 1048576;
    ScriptedDisk disk({free, free});
    try {
        CheckCacheFreeSpace(1572864, {temp}, m_cache, disk);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral(
                      "Недостаточно места для открытия файла. Требуется 257.5 MB свободного места на диске "
                      "\"vol\". \n\r\n\rОсвободите минимум 512 KB или настройте сохранение кэша плеера на "
                      "другой диск и попробуйте снова."));
    }
    EXPECT_EQ(disk.asked, (QStringList{m_home.file(QStringLiteral("tmp/VelcrestCache")),
                                       m_home.file(QStringLiteral("tmp/VelcrestCache"))}));
    // The persistent folder was cleaned all the same.
    EXPECT_EQ(Left(), QStringList());
}

TEST_F(CacheFreeSpace, ASparseEntryCountsOnlyTheBytesItHolds)
{
    // 100 MB long, 4 KB of it written: 100 MB minus about 4 KB is still needed.
    const QString data = m_cache + QStringLiteral("sparse.cache");
    const int fd = ::open(QFile::encodeName(data).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const int64_t size = 100 << 20;
    ASSERT_EQ(::pwrite(fd, QByteArray(4096, 'x').constData(), 4096, size - 4096), 4096);
    ::close(fd);
    const int64_t half = NetCacheReserveBytes + (50 << 20);
    ScriptedDisk disk({half, half});
    EXPECT_THROW(CheckCacheFreeSpace(size, {data}, m_cache, disk), Exception);
    // A missing data file counts as -1 bytes held.
    QFile::remove(data);
    ScriptedDisk exact({size + NetCacheReserveBytes, size + NetCacheReserveBytes});
    EXPECT_THROW(CheckCacheFreeSpace(size, {data}, m_cache, exact), Exception);
}

} // namespace
