/*
 * Checks dump mode, which writes one block to a log for each raised exception once a marker file
 * is found. The fixture saves HOME, sets a cipher key, collects alerts in a list and installs a
 * raise hook that counts calls. Each test can then check both the log's contents and that every
 * raise still reaches the chained hook. TearDown stops dump mode and puts the hook and alert sink
 * back. blocks() cuts the log into Block records at the "Raised exception" and "Stack:" headings
 * and deciphers the data lines between them.
 */
#include "foundation/suDumpAllExceptionHandlers.h"
#include "foundation/ProductSettings.h"
#include "foundation/suCryptUtilsUnit.h"
#include "platform/Alerts.h"
#include "rtl/Exceptions.h"
#include "rtl/ThrowSites.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Throwers with names of their own, so that the stack lines of the log can be told apart (the test
// program exports its symbols).
__attribute__((noinline)) void DumpTestThrowsRuntimeError()
{
    throw std::runtime_error("runtime failure");
}
__attribute__((noinline)) void DumpTestThrowsInt()
{
    throw 42;
}
__attribute__((noinline)) void DumpTestThrowsConvertError()
{
    throw EConvertError(QStringLiteral("bad"));
}
__attribute__((noinline)) void DumpTestRaisesAgain(std::exception_ptr error)
{
    // Rethrowing a stored exception_ptr is a raise of its own, so this function, not the lambda
    // that made the pointer, is expected as the first named stack line.
    std::rethrow_exception(error);
}
__attribute__((noinline)) void DumpTestParsesBrokenJson()
{
    // Parsing truncated JSON makes the library throw from inside its own code, so the case expects
    // "nlohmann" rather than this function's name in the first named stack line.
    const nlohmann::json parsed = nlohmann::json::parse("{\"a\": ");
    (void)parsed;
}

namespace {

// Atomic because the thread test raises from four threads at once and each raise bumps it through
// the hook.
std::atomic<int> g_chained{0};
// Ignores all three arguments; only the number of calls is checked.
void countingHook(void *, const std::type_info &, uintptr_t)
{
    ++g_chained;
}

// One exception's lines in the log.
struct Block
{
    // True when "Exception Data:" directly follows the block's heading.
    bool hasData = false;
    QString data; // deciphered
    // Non-blank lines from after "Stack:" up to the next heading or the log's end.
    QStringList frames;
};

class DumpMode : public testing::Test
{
protected:
    void SetUp() override
    {
        // Read once here so that desktop() and the tests build every path from the same home
        // folder.
        home = qEnvironmentVariable("HOME");
        ProductSettings::SetValue(QStringLiteral("CipherKey"),
                                  QStringLiteral("000102030405060708090a0b0c0d0e0f"));
        // With XDG_CONFIG_HOME unset, the user-folder file is looked up under $HOME/.config, where
        // the marker test writes it.
        qunsetenv("XDG_CONFIG_HOME");
        // Alerts are kept as "title: message", so the tests can compare them as whole strings; the
        // sink that was set before is kept to restore in TearDown.
        previousSink =
            platform::SetAlertSink([this](platform::AlertLevel level, const QString &m, const QString &t) {
                alerts << t + QStringLiteral(": ") + m;
            });
        // Zeroed before the hook goes in, so each test counts only its own raises.
        g_chained = 0;
        SetRaiseHook(&countingHook);
    }
    void TearDown() override
    {
        // Dump mode is stopped so no later test starts with it on. The hook is then cleared rather
        // than restored, and the alert sink is restored.
        dump_all_exceptions::Stop();
        SetRaiseHook(nullptr);
        platform::SetAlertSink(previousSink);
    }

    QString desktop() const { return home + QStringLiteral("/Desktop"); }
    QStringList logLines() const
    {
        // Splitting on '\n' leaves an empty last element when the log ends with a newline;
        // blocks() drops such blank lines from the frames.
        return QString::fromUtf8(ReadTestFile(dump_all_exceptions::LogFileName())).split(QLatin1Char('\n'));
    }
    // The log's exception blocks: "Raised exception", optionally "Exception Data:" and the cipher
    // lines, "Stack:" and the stack lines.
    QList<Block> blocks() const
    {
        const QStringList lines = logLines();
        QList<Block> result;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i] != QStringLiteral("Raised exception"))
                continue;
            Block block;
            // Searched from the heading onward, so the first "Stack:" after it closes the data
            // part. If none is found the scan stops and any later heading is lost.
            const qsizetype stack = lines.indexOf(QStringLiteral("Stack:"), i);
            EXPECT_GT(stack, i);
            if (stack < 0)
                break;
            // Because "Stack:" was found after the heading, lines[i + 1] exists.
            if (lines[i + 1] == QStringLiteral("Exception Data:")) {
                block.hasData = true;
                block.data = DecryptString(lines.mid(i + 2, stack - i - 2).join(QLatin1Char('\n')));
            } else {
                // A block without data must have "Stack:" right after its heading.
                EXPECT_EQ(stack, i + 1);
            }
            // The next heading, or the end of the log, ends this block's frames.
            qsizetype end = lines.indexOf(QStringLiteral("Raised exception"), stack);
            if (end < 0)
                end = lines.size();
            // The "\S" filter keeps only lines with at least one non-space character.
            block.frames =
                lines.mid(stack + 1, end - stack - 1).filter(QRegularExpression(QStringLiteral("\\S")));
            result << block;
        }
        return result;
    }

    QString home;
    QStringList alerts;
    platform::AlertSink previousSink;
};

TEST_F(DumpMode, WithoutMarkerNothingHappens)
{
    // No marker file exists, so Start refuses, names no log, makes no folder and raises no alert.
    EXPECT_FALSE(dump_all_exceptions::Start());
    EXPECT_EQ(dump_all_exceptions::LogFileName(), QString());
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/DumpAllExceptions")));
    EXPECT_TRUE(alerts.isEmpty());
    try {
        throw EConvertError(QStringLiteral("bad"));
    } catch (const EConvertError &) {
    }
    // Even with dump mode off, the raise still reaches the installed hook exactly once.
    EXPECT_EQ(g_chained, 1);
}

TEST_F(DumpMode, MarkerInEitherPlaceLogsToThePrivateDesktopFolder)
{
    // The Downloads folder comes from the user-folder file here; the Desktop is the default one.
    WriteTestFile(home + QStringLiteral("/.config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    // The marker is tried first in the Downloads folder ($HOME/Dl, from the file above) and then
    // on the Desktop; in both cases the log goes to the Desktop's DumpAllExceptions folder.
    for (const QString &marker : {home + QStringLiteral("/Dl/DumpAllExceptions.txt"),
                                  desktop() + QStringLiteral("/DumpAllExceptions.txt")}) {
        WriteTestFile(marker, "");
        ASSERT_TRUE(dump_all_exceptions::Start()) << marker.toStdString();
        const QString log = dump_all_exceptions::LogFileName();
        EXPECT_TRUE(log.startsWith(desktop() + QStringLiteral("/DumpAllExceptions/"))) << log.toStdString();
        EXPECT_TRUE(log.endsWith(QStringLiteral(".log")));
        // Each successful start gives exactly one information alert.
        EXPECT_EQ(alerts, QStringList{QStringLiteral("Information: Debug mode enabled")});
        const QStringList lines = logLines();
        ASSERT_GE(lines.size(), 2);
        // A fresh log opens with "Run application:" followed by a non-empty line.
        EXPECT_EQ(lines[0], QStringLiteral("Run application:"));
        EXPECT_FALSE(lines[1].isEmpty());
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(log).constData(), &st), 0);
        // The log is readable and writable by its owner only, and its folder (checked next) is
        // 0700.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(
            ::stat(QFile::encodeName(desktop() + QStringLiteral("/DumpAllExceptions")).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The folder stays from the first round, so the second start also covers a folder that
        // already exists with the right mode.
        dump_all_exceptions::Stop();
        QFile::remove(marker);
        alerts.clear();
    }
}

TEST_F(DumpMode, EveryRaiseOfEveryTypeIsLoggedOnceAtItsRaise)
{
    WriteTestFile(desktop() + QStringLiteral("/DumpAllExceptions.txt"), "");
    ASSERT_TRUE(dump_all_exceptions::Start());
    // Made but never thrown: not a raise.
    {
        EConvertError unthrown(QStringLiteral("never raised"));
    }
    struct Case
    {
        void (*raise)();
        const char *thrower; // in the first stack line that names a function
        // The int throw carries no data lines; every other case does.
        bool hasData;
        // Left empty where the exact text is not compared here; the JSON case's data is checked
        // separately at the end.
        QString data;
    } cases[] = {
        {DumpTestThrowsRuntimeError, "DumpTestThrowsRuntimeError", true,
         QStringLiteral("std::runtime_error: runtime failure")},
        {DumpTestThrowsInt, "DumpTestThrowsInt", false, QString()},
        {DumpTestThrowsConvertError, "DumpTestThrowsConvertError", true,
         QStringLiteral("EConvertError: bad")},
        {DumpTestParsesBrokenJson, "nlohmann", true, QString()},
        // Raised again from an exception pointer, as another thread's error is.
        {[] { DumpTestRaisesAgain(std::make_exception_ptr(std::logic_error("handed over"))); },
         "DumpTestRaisesAgain", true, QStringLiteral("std::logic_error: handed over")},
    };
    for (const Case &c : cases) {
        try {
            c.raise();
            // Reached only if the case returned normally instead of throwing.
            ADD_FAILURE() << c.thrower << " did not throw";
        } catch (...) {
        }
    }
    constexpr int kCases = std::size(cases);
    // One hook call per throw; the object made but never thrown adds none.
    EXPECT_EQ(g_chained, kCases);

    const QList<Block> logged = blocks();
    // One block per case, in the order the cases raised, which the index loop below relies on.
    ASSERT_EQ(logged.size(), kCases);
    for (int i = 0; i < kCases; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.thrower);
        EXPECT_EQ(logged[i].hasData, c.hasData);
        if (!c.data.isEmpty()) {
            EXPECT_EQ(logged[i].data, c.data);
        }
        ASSERT_GE(logged[i].frames.size(), 2);
        EXPECT_LE(logged[i].frames.size(), 20);
        // A throw moved out to a cold part of its function has an unnamed line of its own.
        qsizetype named = 0;
        // Leading frames containing "(+" are skipped; at most one may be, and the first frame
        // after them must name the thrower.
        while (named < logged[i].frames.size() && logged[i].frames[named].contains(QStringLiteral("(+")))
            ++named;
        ASSERT_LT(named, logged[i].frames.size());
        EXPECT_LE(named, 1);
        EXPECT_TRUE(logged[i].frames[named].contains(QLatin1String(c.thrower)))
            << logged[i].frames[named].toStdString();
    }
    // Index 3 is the broken-JSON case; its data names the library's exception type and a parse
    // error.
    EXPECT_TRUE(logged[3].data.startsWith(QStringLiteral("nlohmann::"))) << logged[3].data.toStdString();
    EXPECT_TRUE(logged[3].data.contains(QStringLiteral("parse error"))) << logged[3].data.toStdString();
}

TEST_F(DumpMode, OnlyAPrivateFolderOfTheUsersOwnTakesTheLog)
{
    WriteTestFile(desktop() + QStringLiteral("/DumpAllExceptions.txt"), "");
    const QString folder = desktop() + QStringLiteral("/DumpAllExceptions");
    const QString elsewhere = home + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    enum class Kind { OpenFolder, Link, OtherUsersFolder };
    for (Kind kind : {Kind::OpenFolder, Kind::Link, Kind::OtherUsersFolder}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Both calls together clear whatever the last round left at that name, whether it was a
        // folder, a link or a file.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        switch (kind) {
        case Kind::OpenFolder:
            ASSERT_TRUE(QDir().mkpath(folder));
            // A folder open to everyone is expected to be taken over and tightened to 0700 below.
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
            break;
        case Kind::Link:
            ASSERT_TRUE(QFile::link(elsewhere, folder));
            break;
        case Kind::OtherUsersFolder:
            if (::geteuid() != 0)
                continue; // only the superuser can give a folder away
            ASSERT_TRUE(QDir().mkpath(folder));
            // Gives the folder to another user and group, so it is no longer the test user's own.
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 4242, 4242), 0);
            break;
        }
        ASSERT_TRUE(dump_all_exceptions::Start());
        // Dump mode is on either way; only the log's place differs.
        EXPECT_EQ(alerts.size(), 1);
        alerts.clear();
        try {
            // A raise that would add one block to a log if one is open.
            DumpTestThrowsInt();
        } catch (int) {
        }
        struct stat st
        {
        };
        // lstat looks at the link itself, not at the folder it points to.
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        if (kind == Kind::OpenFolder) {
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_TRUE(dump_all_exceptions::LogFileName().startsWith(folder + QLatin1Char('/')));
            // Exactly the one raise above was logged into the tightened folder.
            EXPECT_EQ(blocks().size(), 1);
        } else {
            // For a link or another user's folder no log is named, nothing appears in the link's
            // target and nothing is written into the foreign folder.
            EXPECT_EQ(dump_all_exceptions::LogFileName(), QString());
            EXPECT_TRUE(QDir(elsewhere).isEmpty());
            if (kind == Kind::OtherUsersFolder) {
                EXPECT_TRUE(QDir(folder).isEmpty());
            }
        }
        dump_all_exceptions::Stop();
    }
}

TEST_F(DumpMode, AnnouncementNamesWhereTheLogReallyGoes)
{
    WriteTestFile(desktop() + QStringLiteral("/DumpAllExceptions.txt"), "");
    const QString folder = desktop() + QStringLiteral("/DumpAllExceptions");
    const QString elsewhere = home + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    struct Case
    {
        const char *what;
        std::function<void()> make;
        QString named; // the announcement's second line
    };
    const Case cases[] = {
        {"no folder yet", [] {}, folder + QLatin1Char('/')},
        {"a link to a folder", [&] { ASSERT_TRUE(QFile::link(elsewhere, folder)); },
         QStringLiteral("standard output")},
        {"a plain file", [&] { WriteTestFile(folder, "file"); }, QStringLiteral("standard output")},
        {"another user's folder",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 4242, 4242), 0);
         },
         QStringLiteral("standard output")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Compared by text because the cases are picked by their description.
        if (QByteArray(c.what) == "another user's folder" && ::geteuid() != 0)
            continue; // only the superuser can give a folder away
        // Clears whatever the last case left, folder, link or file, before this case builds its
        // own.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        c.make();

        // Standard output goes to a file while dump mode starts.
        const QString captured = home + QStringLiteral("/stdout.txt");
        // Standard output is redirected by descriptor so the announcement, whatever writes it,
        // lands in the file.
        const int out = ::open(QFile::encodeName(captured).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        // Flushed first so output still buffered from before does not end up in the captured file.
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::close(out);
        const bool started = dump_all_exceptions::Start();
        // Flushed before restoring, so the announcement reaches the file and not the terminal.
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ASSERT_TRUE(started);

        const QStringList lines = QString::fromUtf8(ReadTestFile(captured)).split(QLatin1Char('\n'));
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], QStringLiteral("Dump mode enabled, save logs to:"));
        EXPECT_EQ(lines[1], c.named);
        // A log name exists exactly when the announcement names the folder; for "standard output"
        // it is empty.
        EXPECT_EQ(dump_all_exceptions::LogFileName().isEmpty(), !c.named.startsWith(folder));
        dump_all_exceptions::Stop();
        alerts.clear();
    }
}

// A folder of the user's own where no file can be made (read-only) is not named either. The
// superuser may write into any folder: the start then runs in a child process as another user.
TEST_F(DumpMode, AFolderThatTakesNoFileIsNotNamed)
{
    WriteTestFile(desktop() + QStringLiteral("/DumpAllExceptions.txt"), "");
    const QString folder = desktop() + QStringLiteral("/DumpAllExceptions");
    const QByteArray folderName = QFile::encodeName(folder);
    // Mode 0500 lets the owner list and enter the folder but not make files in it.
    ASSERT_EQ(::mkdir(folderName.constData(), 0500), 0);
    const QString captured = home + QStringLiteral("/stdout.txt");
    // Opened before the fork so the child inherits the descriptor and the parent reads the file
    // afterwards.
    const int out = ::open(QFile::encodeName(captured).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(out, 0);
    std::fflush(stdout);

    // The child's exit code: 0 when dump mode started without a log file, 1 without dump mode, 2 with
    // a log file, 3 when the child could not become another user.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0) {
            constexpr uid_t kUser = 4242;
            // As superuser, the home, Desktop and folder go to the other user first, so after the
            // switch the folder is still that user's own and still unwritable.
            for (const QString &path : {home, desktop(), folder})
                if (::chown(QFile::encodeName(path).constData(), kUser, kUser) != 0)
                    ::_exit(3);
            // Supplementary groups and the group must be dropped before setuid, since after it the
            // process may no longer change them.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0)
                ::_exit(3);
        }
        ::dup2(out, STDOUT_FILENO);
        const bool started = dump_all_exceptions::Start();
        std::fflush(stdout);
        ::_exit(!started ? 1 : dump_all_exceptions::LogFileName().isEmpty() ? 0 : 2);
    }
    ::close(out);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Dump mode started but named no log file.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const QStringList lines = QString::fromUtf8(ReadTestFile(captured)).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("Dump mode enabled, save logs to:"));
    EXPECT_EQ(lines[1], QStringLiteral("standard output"));
    // The start made no file in the read-only folder.
    EXPECT_TRUE(QDir(folder).isEmpty());
}

TEST_F(DumpMode, UnwritableLogAndPlantedLinkChangeNothingForTheProgram)
{
    WriteTestFile(desktop() + QStringLiteral("/DumpAllExceptions.txt"), "");
    ASSERT_TRUE(dump_all_exceptions::Start());
    const QString log = dump_all_exceptions::LogFileName();

    // A link planted at the log's name is not followed.
    const QString victim = home + QStringLiteral("/victim.txt");
    WriteTestFile(victim, "untouched");
    // The real log is replaced by a symbolic link with the same name pointing at the victim file.
    ASSERT_TRUE(QFile::remove(log));
    ASSERT_TRUE(QFile::link(victim, log));
    // The raise must still throw normally while the log's name is a link.
    EXPECT_THROW(throw EConvertError(QStringLiteral("one")), EConvertError);
    EXPECT_EQ(ReadTestFile(victim), QByteArray("untouched"));

    // The folder replaced by a plain file: raising still works, without recursion.
    QDir(desktop() + QStringLiteral("/DumpAllExceptions")).removeRecursively();
    // A plain file now stands where the log folder was.
    WriteTestFile(desktop() + QStringLiteral("/DumpAllExceptions"), "file");
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(throw EConvertError(QStringLiteral("two")), EConvertError);
    // One raise from the link part plus three here, each still passed to the hook.
    EXPECT_EQ(g_chained, 4);
}

TEST_F(DumpMode, ExceptionsOfManyThreadsKeepTheirLinesTogether)
{
    WriteTestFile(desktop() + QStringLiteral("/DumpAllExceptions.txt"), "");
    ASSERT_TRUE(dump_all_exceptions::Start());
    // 4 threads raising 50 times each give 200 raises and 200 blocks.
    constexpr int kThreads = 4, kRaises = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kRaises; ++i) {
                try {
                    throw EConvertError(QStringLiteral("x"));
                } catch (const EConvertError &) {
                }
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(g_chained, kThreads * kRaises);

    // Every block is "Raised exception", "Exception Data:", the cipher lines, "Stack:" and the frames,
    // and no other block's heading falls inside it.
    const QStringList lines = logLines();
    int blocks = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] != QStringLiteral("Raised exception"))
            continue;
        ++blocks;
        ASSERT_LT(i + 1, lines.size());
        // Every block in this test carries data right after its heading.
        EXPECT_EQ(lines[i + 1], QStringLiteral("Exception Data:"));
        const qsizetype stack = lines.indexOf(QStringLiteral("Stack:"), i);
        ASSERT_GT(stack, i);
        // The lines between the heading and the first "Stack:" after it must decipher to exactly
        // this one message; lines from another thread's block in between would break that.
        EXPECT_EQ(DecryptString(lines.mid(i + 2, stack - i - 2).join(QLatin1Char('\n'))),
                  QStringLiteral("EConvertError: x"));
    }
    EXPECT_EQ(blocks, kThreads * kRaises);
}

} // namespace
