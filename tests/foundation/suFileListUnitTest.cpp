/*
 * Checks TsuFileList, which collects file paths from a folder by a comma-separated mask,
 * optionally going down into subfolders, and appends them to its list. The fixture makes a scan
 * folder under HOME and offers helpers to write files and symbolic links into it. relativeNames
 * reads entries back by index, so whether they are full or relative paths follows
 * SetRelativeNames. The tests check ordering, mask matching, recursion, hidden folders, links and
 * repeated fills.
 */
#include "foundation/suFileListUnit.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

class FileListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        base = QString::fromLocal8Bit(qgetenv("HOME")) + QStringLiteral("/scan");
        QDir().mkpath(base);
    }
    void file(const QString &relative) { WriteTestFile(base + QLatin1Char('/') + relative, "x"); }
    void link(const QString &target, const QString &relative)
    {
        // The link target is stored as given, so relative targets such as ".." resolve from the
        // link's own folder.
        ASSERT_EQ(symlink(QFile::encodeName(target).constData(),
                          QFile::encodeName(base + QLatin1Char('/') + relative).constData()),
                  0);
    }
    QStringList relativeNames(const TsuFileList &list)
    {
        QStringList names;
        for (int i = 0; i < list.Count(); ++i)
            names << list.Get(i);
        return names;
    }
    QString base;
};

TEST_F(FileListTest, SubfolderFilesComeFirst)
{
    file(QStringLiteral("a.txt"));
    file(QStringLiteral("sub/b.txt"));
    TsuFileList list;
    list.Fill(base, QStringLiteral("*"), true);
    ASSERT_EQ(list.Count(), 2);
    // The base folder is kept with a trailing slash.
    EXPECT_EQ(list.BaseDir(), base + QLatin1Char('/'));
    // Files found in subfolders are listed before the files of the folder itself.
    EXPECT_EQ(list.Get(0), base + QStringLiteral("/sub/b.txt"));
    EXPECT_EQ(list.Get(1), base + QStringLiteral("/a.txt"));
    list.SetRelativeNames(true);
    EXPECT_EQ(relativeNames(list), (QStringList{"sub/b.txt", "a.txt"}));
    // The lookup ignores case and gives -1 for a name not in the list.
    EXPECT_EQ(list.IndexOf(QStringLiteral("SUB/B.TXT")), 0);
    EXPECT_EQ(list.IndexOf(QStringLiteral("c.txt")), -1);
}

TEST_F(FileListTest, MasksMatchCaseSensitivelyThenLoosely)
{
    file(QStringLiteral("x.txt"));
    file(QStringLiteral("y.doc"));
    file(QStringLiteral("[z].txt"));
    TsuFileList once(true);
    // The names are listed once only, so "*.TXT" added nothing: matching is case-sensitive here.
    once.Fill(base, QStringLiteral("*.txt,*.TXT"), false);
    once.SetRelativeNames(true);
    QStringList names = relativeNames(once);
    names.sort();
    EXPECT_EQ(names, (QStringList{"[z].txt", "x.txt"}));

    TsuFileList twice(true);
    twice.Fill(base, QStringLiteral("*,*"), false);
    // A repeated mask piece adds the same three files again: 3 files times 2 pieces gives 6.
    EXPECT_EQ(twice.Count(), 6);

    // "[" and "]" are plain characters, not a set; an empty mask piece matches nothing.
    TsuFileList literal(true);
    literal.Fill(base, QStringLiteral("[z].txt,,"), false);
    EXPECT_EQ(relativeNames(literal), (QStringList{"[z].txt"}));
    TsuFileList set(true);
    set.Fill(base, QStringLiteral("[xy].*"), false);
    EXPECT_EQ(set.Count(), 0);
}

TEST_F(FileListTest, WithoutRecursionNoFolderIsEnteredOrListed)
{
    file(QStringLiteral("a.txt"));
    file(QStringLiteral("sub/b.txt"));
    int entered = 0;
    TsuFileList list(true);
    // Called once for each folder the scan enters.
    list.OnProgress = [&](const QString &) { ++entered; };
    list.Fill(base, QStringLiteral("*"), false);
    EXPECT_EQ(relativeNames(list), (QStringList{"a.txt"}));
    // Only the base folder is entered when recursion is off.
    EXPECT_EQ(entered, 1);
}

TEST_F(FileListTest, HiddenFoldersOfFourOrMoreCharactersAreSkipped)
{
    file(QStringLiteral(".git/config"));
    file(QStringLiteral(".ab/kept"));
    file(QStringLiteral(".hidden-file"));
    QStringList folders;
    TsuFileList list(true);
    list.OnProgress = [&](const QString &folder) { folders << folder; };
    list.Fill(base, QStringLiteral("*"), true);
    QStringList names = relativeNames(list);
    names.sort();
    EXPECT_EQ(names, (QStringList{".ab/kept", ".hidden-file"}));
    folders.sort();
    // ".git" is skipped, while ".ab", with three characters, is entered; hidden files are listed.
    // Folders are reported with a trailing slash.
    EXPECT_EQ(folders, (QStringList{base + "/", base + "/.ab/"}));
}

TEST_F(FileListTest, LinkLoopEndsAndLinksToFoldersAreNotFollowed)
{
    file(QStringLiteral("top.txt"));
    file(QStringLiteral("sub/inner.txt"));
    // A link to the parent folder would loop forever if followed.
    link(QStringLiteral(".."), QStringLiteral("sub/loop"));
    QDir().mkpath(base + QStringLiteral("/../outside"));
    WriteTestFile(base + QStringLiteral("/../outside/secret"), "s");
    link(base + QStringLiteral("/../outside"), QStringLiteral("out"));
    // A link to a file is listed, while the dangling link below is not.
    link(QStringLiteral("top.txt"), QStringLiteral("alias.txt"));
    link(QStringLiteral("missing"), QStringLiteral("dangling"));
    TsuFileList list(true);
    list.Fill(base, QStringLiteral("*"), true);
    QStringList names = relativeNames(list);
    names.sort();
    EXPECT_EQ(names, (QStringList{"alias.txt", "sub/inner.txt", "top.txt"}));
}

TEST_F(FileListTest, FillAppendsAndAnUnreadableFolderGivesNothing)
{
    file(QStringLiteral("a.txt"));
    TsuFileList list;
    list.Fill(base, QStringLiteral("*"), true);
    // A missing folder adds nothing and raises nothing; the next fill appends to the list, giving
    // 1 + 0 + 1 = 2.
    list.Fill(base + QStringLiteral("/missing"), QStringLiteral("*"), true);
    list.Fill(base, QStringLiteral("*.txt"), false);
    EXPECT_EQ(list.Count(), 2);
}

} // namespace
