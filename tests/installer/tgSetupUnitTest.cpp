/*
 * Tests TtgSetup, which checks an installer bundle's programs against the applications folder and
 * then copies them there on a worker thread. Validate puts any questions through a callback and
 * throws EAbort or a privilege error when the user declines or the folder is refused. Install
 * starts the job, which reports through status and error callbacks, and Running, CancelInstall and
 * MainThreadSync::WaitUntil follow it to its end. InstallerFixture supplies the temporary home,
 * the bundle with its storage, the applications folder and a log of registered programs. Several
 * tests fork a child, kill it with SIGKILL mid-job and check that programs appear under their
 * names only when whole and that the next run clears the staging and copy-temp leftovers.
 */
#include "installer/tgSetupUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "platform/Applications.h"
#include "platform/MainThreadSync.h"
#include "tests/installer/InstallerFixture.h"
#include "tests/support/FlockFault.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The question expected when the bundle carries a single program that is already installed, and
// also for a folder named by RemoveBeforeInstall.
const QString kGenericQuestion = QStringLiteral("Обнаружено, что программа уже установлена. Обновить ее?");
// The message of the EAbort that Validate throws once any question is answered no.
const QString kCancelled = QStringLiteral("Установка отменена.");

// One status report from the job: the percentage done and whether this report marks the end.
struct Status
{
    double percent;
    bool finished;
};

// Records the job's reports (made on the worker) and waits for its end.
struct JobLog
{
    // Guards both lists, since the callbacks are called on the job's worker thread.
    std::mutex lock;
    std::vector<Status> statuses;
    QStringList errors;

    // The returned lambda captures this, so the JobLog must outlive the job that calls it; each
    // report is appended in arrival order.
    TtgSetup::TInstallStatusProc status()
    {
        return [this](double p, bool f) {
            std::lock_guard g(lock);
            statuses.push_back({p, f});
        };
    }
    // Each error text is stored as given; the tests expect it to begin with the error's class
    // name, as in "EInOutError: ".
    TtgSetup::TInstallErrorProc error()
    {
        return [this](const QString &t) {
            std::lock_guard g(lock);
            errors << t;
        };
    }
};

// Blocks until the setup no longer reports Running, by handing MainThreadSync::WaitUntil that
// predicate.
void waitForJob(TtgSetup &setup)
{
    platform::MainThreadSync::WaitUntil([&] { return !setup.Running(); });
}

// A whole job with every question answered yes, to its end.
void runJob(TtgSetup &setup, JobLog &log)
{
    // Validate runs before Install so every question is settled, here always with yes, before the
    // copy job starts; a refusal still throws out of this call.
    setup.Validate([](const QString &) { return true; });
    setup.Install(log.status(), log.error());
    waitForJob(setup);
}

// Each test gets a fresh InstallerFixture, whose fields name the home, bundle, storage and
// applications folders and the register log.
class SetupEngine : public testing::Test
{
protected:
    InstallerFixture fx;
};

TEST_F(SetupEngine, InstallsEveryProgramWithModesLinksAndRegistration)
{
    fx.AddSamplePrograms();
    TtgSetup setup(fx.bundle);
    // Nothing is installed yet, so no question may come; the callback throws if Validate asks
    // anything.
    setup.Validate([](const QString &) -> bool { throw std::logic_error("no question expected"); });
    JobLog log;
    setup.Install(log.status(), log.error());
    waitForJob(setup);

    // The installed A keeps its file contents and the modes 0755 and 0640 given in storage.
    EXPECT_EQ(ReadTestFile(fx.apps + QStringLiteral("/A.app/Contents/Resources/data/a.txt")), "alpha");
    EXPECT_EQ(FileMode(fx.apps + QStringLiteral("/A.app/Contents/MacOS/A")), 0755);
    EXPECT_EQ(FileMode(fx.apps + QStringLiteral("/A.app/Contents/Resources/data/a.txt")), 0640);
    // The Current link is re-created to point into the installed copy, not into the bundle's
    // storage.
    ASSERT_TRUE(IsLink(fx.apps + QStringLiteral("/A.app/Contents/Current")));
    EXPECT_EQ(QFile::symLinkTarget(fx.apps + QStringLiteral("/A.app/Contents/Current")),
              fx.apps + QStringLiteral("/A.app/Contents/Resources/data"));
    EXPECT_TRUE(QFileInfo::exists(fx.apps + QStringLiteral("/B.app/Contents/Info.plist")));
    // A loose file at the top of the storage is not a program and is not copied.
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/readme.txt")));
    // Both programs are registered, A before B.
    EXPECT_EQ(fx.Registered(),
              QStringList({fx.apps + QStringLiteral("/A.app"), fx.apps + QStringLiteral("/B.app")}));

    EXPECT_TRUE(log.errors.isEmpty());
    ASSERT_EQ(log.statuses.size(), 6u); // five files (the link counts as one), then the end
    // Percentages never go down from one report to the next.
    for (size_t i = 1; i < log.statuses.size(); ++i)
        EXPECT_LE(log.statuses[i - 1].percent, log.statuses[i].percent);
    // The last file report already reaches 100 with finished false; only the separate end report
    // sets finished.
    EXPECT_EQ(log.statuses[4].percent, 100.0);
    EXPECT_FALSE(log.statuses[4].finished);
    EXPECT_EQ(log.statuses[5].percent, 100.0);
    EXPECT_TRUE(log.statuses[5].finished);
    EXPECT_FALSE(setup.Running());
}

// With one program carried, an existing installation brings the generic question; with two, the
// question names the existing program without its .app.
TEST_F(SetupEngine, QuestionTextDependsOnHowManyProgramsTheBundleCarries)
{
    struct Case
    {
        QStringList carried;
        QString existing;
        QString question;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("A.app")}, QStringLiteral("A.app"), kGenericQuestion},
        {{QStringLiteral("A.app"), QStringLiteral("B.app")},
         QStringLiteral("B.app"),
         QStringLiteral("Программа B уже существует в папке Программы. Она будет обновлена. Продолжить?")},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty storage and an empty applications folder.
        QDir(fx.storage).removeRecursively();
        QDir(fx.apps).removeRecursively();
        QDir().mkpath(fx.apps);
        for (const QString &name : c.carried)
            fx.AddFile(name + QStringLiteral("/Contents/MacOS/x"), "x", 0755);
        // An earlier installation of the existing program, plus its support folder named by the
        // program less its four-character ".app", e.g. "B.app" gives "B".
        WriteTestFile(fx.apps + QLatin1Char('/') + c.existing + QStringLiteral("/old"), "old");
        WriteTestFile(fx.home + QStringLiteral("/Library/Application Support/") + c.existing.chopped(4) +
                          QStringLiteral("/state"),
                      "data");

        TtgSetup setup(fx.bundle);
        QStringList asked;
        setup.Validate([&](const QString &q) {
            asked << q;
            return true;
        });
        // Exactly one question, with the text for this case.
        EXPECT_EQ(asked, QStringList{c.question});
        // The earlier installation and its data go with the job, once the new program is whole.
        EXPECT_TRUE(QFileInfo::exists(fx.apps + QLatin1Char('/') + c.existing + QStringLiteral("/old")));
        JobLog log;
        setup.Install(log.status(), log.error());
        waitForJob(setup);
        EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(QLatin1Char('\n')).toStdString();
        // After the job the old file and the support folder are gone and the new program file is
        // in place.
        EXPECT_FALSE(QFileInfo::exists(fx.apps + QLatin1Char('/') + c.existing + QStringLiteral("/old")));
        EXPECT_TRUE(
            QFileInfo::exists(fx.apps + QLatin1Char('/') + c.existing + QStringLiteral("/Contents/MacOS/x")));
        EXPECT_FALSE(QFileInfo::exists(fx.home + QStringLiteral("/Library/Application Support/") +
                                       c.existing.chopped(4)));
    }
}

// Three questions come in order: the RemoveBeforeInstall program first, with the generic text,
// then A and B.
TEST_F(SetupEngine, DecliningAnyQuestionRemovesNothing)
{
    fx.AddSamplePrograms();
    fx.WriteSettings(QStringLiteral("[General]\nRemoveBeforeInstall=Old Player.app\n"));
    for (const char *name : {"Old Player.app", "A.app", "B.app"})
        WriteTestFile(fx.apps + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral("/keep"), "keep");

    TtgSetup setup(fx.bundle);
    QStringList asked;
    try {
        // Yes to the old program and to A, no to B: all three stay.
        setup.Validate([&](const QString &q) {
            asked << q;
            // The size is taken after appending, so the calls return true, true, then false on the
            // third.
            return asked.size() < 3;
        });
        // Reached only if Validate returns instead of throwing on the declined answer.
        FAIL() << "Validate accepted a declined question";
    } catch (const EAbort &e) {
        EXPECT_EQ(e.Message(), kCancelled);
    }
    // Each folder still has its marker, so answers of yes removed nothing before the refusal.
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(asked.first(), kGenericQuestion);
    for (const char *name : {"Old Player.app", "A.app", "B.app"})
        EXPECT_TRUE(
            QFileInfo::exists(fx.apps + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral("/keep")))
            << name;
}

// Storage holding only a loose file carries no program: Validate throws the no-programs message
// before asking anything, so even the RemoveBeforeInstall folder stays.
TEST_F(SetupEngine, EmptyInstallerRemovesNothingAndSaysSo)
{
    fx.AddFile(QStringLiteral("readme.txt"), "only a file");
    fx.WriteSettings(QStringLiteral("[General]\nRemoveBeforeInstall=Old.app\n"));
    WriteTestFile(fx.apps + QStringLiteral("/Old.app/keep"), "keep");
    TtgSetup setup(fx.bundle);
    int questions = 0;
    try {
        // The comma operator counts the call and still answers yes.
        setup.Validate([&](const QString &) { return ++questions, true; });
        FAIL();
    } catch (const EAbort &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Инсталлятор не содержит программ для инсталляции."));
    }
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(QFileInfo::exists(fx.apps + QStringLiteral("/Old.app/keep")));
}

TEST_F(SetupEngine, RemoveBeforeInstallAcceptsOnlyAPlainFolderName)
{
    fx.AddSamplePrograms();
    WriteTestFile(fx.home + QStringLiteral("/precious/file"), "mine");
    WriteTestFile(fx.home + QStringLiteral("/Applications/Old.app/x"), "x");
    // Each value climbs out of the applications folder or names it or its root; none is a plain
    // folder name, so none brings a question.
    for (const char *value : {"..", "../precious", ".", "/", "Old.app/../../precious"}) {
        fx.WriteSettings(QStringLiteral("[General]\nRemoveBeforeInstall=") + QString::fromUtf8(value) +
                         QLatin1Char('\n'));
        TtgSetup setup(fx.bundle);
        int questions = 0;
        setup.Validate([&](const QString &) { return ++questions, true; });
        // No question also means no removal was planned for this value.
        EXPECT_EQ(questions, 0) << value;
    }
    // After all five values the outside file and Old.app are both untouched.
    EXPECT_EQ(ReadTestFile(fx.home + QStringLiteral("/precious/file")), "mine");
    EXPECT_TRUE(QFileInfo::exists(fx.home + QStringLiteral("/Applications/Old.app/x")));

    // A plain folder name is accepted: one generic question, and the job removes the folder.
    fx.WriteSettings(QStringLiteral("[General]\nRemoveBeforeInstall=Old.app\n"));
    TtgSetup setup(fx.bundle);
    QStringList asked;
    setup.Validate([&](const QString &q) { return asked << q, true; });
    EXPECT_EQ(asked, QStringList{kGenericQuestion});
    JobLog log;
    setup.Install(log.status(), log.error());
    waitForJob(setup);
    EXPECT_FALSE(QFileInfo::exists(fx.home + QStringLiteral("/Applications/Old.app")));
}

TEST_F(SetupEngine, UnwritableApplicationsFolderIsRefused)
{
    fx.AddSamplePrograms();
    // The applications folder is pointed at a path that does not exist.
    platform::SetApplicationsFolder(fx.home + QStringLiteral("/no such folder"));
    TtgSetup setup(fx.bundle);
    try {
        setup.Validate([](const QString &) { return true; });
        FAIL();
    } catch (const EInsufficientPrivilegesToWrite &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Нет доступа к папке Программы."));
    }
}

// RemoveApplication deletes a program and its support folder named after it without ".app"; for
// the player program a second, related support folder goes too, and unrelated ones stay.
TEST_F(SetupEngine, RemoveApplicationDeletesItsSupportFolders)
{
    const QString support = fx.home + QStringLiteral("/Library/Application Support/");
    for (const char *dir : {"Velcrest Player", "VelcrestTideGate", "Other", "Keep"})
        WriteTestFile(support + QString::fromUtf8(dir) + QStringLiteral("/f"), "f");
    WriteTestFile(fx.apps + QStringLiteral("/Velcrest Player.app/Contents/x"), "x");
    WriteTestFile(fx.apps + QStringLiteral("/Other.app/Contents/x"), "x");

    TtgSetup setup(fx.bundle);
    // A trailing slash on the path still yields the support name "Other", and the player's related
    // folder is not touched by it.
    setup.RemoveApplication(fx.apps + QStringLiteral("/Other.app/"));
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/Other.app")));
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("Other")));
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("VelcrestTideGate")));

    setup.RemoveApplication(fx.apps + QStringLiteral("/Velcrest Player.app"));
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/Velcrest Player.app")));
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("Velcrest Player")));
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("VelcrestTideGate")));
    // A support folder that no removed program names survives both calls.
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("Keep/f")));
}

TEST_F(SetupEngine, RemovingADotNamedProgramKeepsOtherDataFolders)
{
    // "..app" and "...app" are plain folder names, but without ".app" they name the Application
    // Support folder itself and the Library folder above it.
    const QString library = fx.home + QStringLiteral("/Library/");
    WriteTestFile(library + QStringLiteral("Application Support/Other/f"), "data");
    WriteTestFile(library + QStringLiteral("Preferences/Velcrest/Settings.ini"), "settings");
    TtgSetup setup(fx.bundle);
    // Both odd names are removed as program folders; the check after the loop shows the folders
    // their stems would name survive.
    for (const char *name : {"..app", "...app"}) {
        WriteTestFile(fx.apps + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral("/x"), "x");
        setup.RemoveApplication(fx.apps + QLatin1Char('/') + QString::fromUtf8(name));
        EXPECT_FALSE(QFileInfo::exists(fx.apps + QLatin1Char('/') + QString::fromUtf8(name))) << name;
    }
    EXPECT_EQ(ReadTestFile(library + QStringLiteral("Application Support/Other/f")), "data");
    EXPECT_EQ(ReadTestFile(library + QStringLiteral("Preferences/Velcrest/Settings.ini")), "settings");
}

// X.app holds a link to Documents and Y.app is itself such a link; removal takes the links, never
// what they point at.
TEST_F(SetupEngine, DeletingNeverFollowsLinksOutOfTheProgram)
{
    const QString outside = fx.home + QStringLiteral("/Documents");
    WriteTestFile(outside + QStringLiteral("/letter.txt"), "keep me");
    WriteTestFile(fx.apps + QStringLiteral("/X.app/Contents/x"), "x");
    ::symlink(QFile::encodeName(outside).constData(),
              QFile::encodeName(fx.apps + QStringLiteral("/X.app/Contents/docs")).constData());
    // An installed "program" that is itself a link to a user folder.
    ::symlink(QFile::encodeName(outside).constData(),
              QFile::encodeName(fx.apps + QStringLiteral("/Y.app")).constData());

    TtgSetup setup(fx.bundle);
    setup.DeleteDirectory(fx.apps + QStringLiteral("/X.app"));
    setup.RemoveApplication(fx.apps + QStringLiteral("/Y.app"));
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/X.app")));
    // Y.app no longer stands as a link.
    EXPECT_FALSE(IsLink(fx.apps + QStringLiteral("/Y.app")));
    // The file reached through both links survives.
    EXPECT_EQ(ReadTestFile(outside + QStringLiteral("/letter.txt")), "keep me");

    // Missing folders, the home folder and the applications folder itself are left alone.
    setup.DeleteDirectory(fx.home + QStringLiteral("/missing"));
    // The home folder itself is refused.
    setup.DeleteDirectory(fx.home);
    // The applications folder reached through ".." and with a trailing slash is still recognised
    // as itself and kept.
    setup.DeleteDirectory(fx.apps + QStringLiteral("/../Applications/"));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/letter.txt")));
    EXPECT_TRUE(QFileInfo(fx.apps).isDir());
}

// Only regular files are copied: a pipe in a program would block the copy for ever. It fails the
// job with the error's class and message, and nothing of it is left.
TEST_F(SetupEngine, FailingCopyReportsClassAndMessageAndNoEnd)
{
    // The pipe goes into A's storage, so the copy meets it while copying A.
    fx.AddSamplePrograms();
    const QByteArray fifo = QFile::encodeName(fx.storage + QStringLiteral("/A.app/Contents/pipe"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
    TtgSetup setup(fx.bundle);
    JobLog log;
    runJob(setup, log);
    // A single error, whose text begins with the class name and a colon.
    ASSERT_EQ(log.errors.size(), 1);
    EXPECT_TRUE(log.errors.first().startsWith(QStringLiteral("EInOutError: ")))
        << log.errors.first().toStdString();
    // No report carries finished, so the job never announced an end.
    for (const Status &s : log.statuses)
        EXPECT_FALSE(s.finished);
    // Nothing is registered and the pipe has no copy in the applications folder.
    EXPECT_TRUE(fx.Registered().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/A.app/Contents/pipe")));
}

TEST_F(SetupEngine, CancelFromAStatusReportStopsWithoutEndOrError)
{
    // argc and argv live as long as the QCoreApplication, which Qt requires for the arguments it
    // is given.
    int argc = 1;
    char name[] = "installer_tests";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    fx.AddSamplePrograms();
    TtgSetup setup(fx.bundle);
    JobLog log;
    // Every report is handed to the main thread and waits there, as the window does. The main thread
    // cancels while the worker is blocked in its first hand-over: the wait must keep serving it.
    std::atomic<bool> reported{false};
    setup.Install(
        [&](double p, bool f) {
            log.status()(p, f);
            // reported is set before the hand-over, so the main thread knows the worker is about
            // to block in Run.
            reported = true;
            platform::MainThreadSync::Run([] {});
        },
        log.error());
    // Spins until the worker has made its first report.
    while (!reported.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The worker is blocked in its hand-over at this point, and CancelInstall has returned with
    // the job stopped, as the next check shows.
    setup.CancelInstall();
    EXPECT_FALSE(setup.Running());
    EXPECT_TRUE(log.errors.isEmpty());
    // Only the one report made before the cancel arrives; no end report follows it.
    ASSERT_EQ(log.statuses.size(), 1u);
    EXPECT_FALSE(log.statuses.front().finished);
    EXPECT_TRUE(fx.Registered().isEmpty());
}

TEST_F(SetupEngine, CancelDuringALargeFileStopsInsideItAndLeavesNoPartialCopy)
{
    // 256 MiB (a hole in the file): far more than the worker copies before the cancel arrives.
    const QString big = fx.storage + QStringLiteral("/A.app/Contents/big.bin");
    // The file is added empty, then truncate extends it to 256 << 20 = 268435456 bytes.
    fx.AddFile(QStringLiteral("A.app/Contents/big.bin"), QByteArray());
    ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), off_t(256) << 20), 0);
    TtgSetup setup(fx.bundle);
    JobLog log;
    setup.Install(log.status(), log.error());
    // The cancel follows the start at once, with no wait, so it lands while big.bin is being
    // copied.
    setup.CancelInstall();
    EXPECT_FALSE(setup.Running());
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(QLatin1Char('\n')).toStdString();
    // Not even one status report: no file of A was finished before the cancel.
    EXPECT_TRUE(log.statuses.empty());
    // The partial copy of big.bin is removed, not left under the program's name.
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/A.app/Contents/big.bin")));
    EXPECT_TRUE(fx.Registered().isEmpty());
}

// The names in the applications folder that an installation uses for its work.
QStringList workNames(const QString &apps)
{
    // Hidden and System make dot-named and special entries show; only names beginning with the
    // staging or copy-temp prefix are kept.
    QStringList names;
    for (const QString &name :
         QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (name.startsWith(QLatin1String(TtgSetup::kStagingPrefix)) ||
            name.startsWith(QLatin1String(TtgSetup::kCopyTempPrefix)))
            names << name;
    return names;
}

TEST_F(SetupEngine, KilledMidCopyLeavesNoHalfProgramAndTheNextRunClearsItsLeftovers)
{
    // A process that copies is killed while a large file of A is half copied: no program stands
    // under its name unless it is whole, and the next run removes what the killed one left.
    fx.AddSamplePrograms();
    const QString big = fx.storage + QStringLiteral("/A.app/Contents/big.bin");
    // Four bytes of data, then truncate makes the file 256 MiB, the rest a hole.
    fx.AddFile(QStringLiteral("A.app/Contents/big.bin"), QByteArray("head"));
    ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), off_t(256) << 20), 0);

    // The child installs without questions or callbacks and then pauses for ever, so only the kill
    // ends it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TtgSetup setup(fx.bundle);
        setup.Install({}, {});
        for (;;)
            ::pause();
    }
    // Waits for the large file's temporary copy to have its first pieces, wherever it is made.
    bool killedHalfWay = false;
    // At most 20000 rounds, each with a 100-microsecond sleep, about two seconds plus the scan
    // time.
    for (int i = 0; i < 20000 && !killedHalfWay; ++i) {
        // Searches every level under the applications folder, staging folders included, for
        // copy-temp files.
        QDirIterator it(fx.apps, QStringList{QLatin1String(TtgSetup::kCopyTempPrefix) + QLatin1Char('*')},
                        QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st;
            // A size above zero but below the full 256 MiB shows the big file part-way copied.
            if (::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_size > 0 &&
                st.st_size < (off_t(256) << 20)) {
                ::kill(child, SIGKILL);
                killedHalfWay = true;
                break;
            }
        }
        if (!killedHalfWay)
            ::usleep(100);
    }
    // If no half copy was ever seen the child is still killed, so waitpid returns and the
    // assertion below fails the test.
    if (!killedHalfWay)
        ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(killedHalfWay) << "the copy ended before it could be killed";

    // Every program under its final name is whole.
    const auto wholeOrAbsent = [&](const QString &name) {
        // A program absent under its name passes; one present must have a copy of the same size
        // for each file in its storage.
        const QString installed = fx.apps + QLatin1Char('/') + name;
        if (!QFileInfo::exists(installed))
            return true;
        QDirIterator it(fx.storage + QLatin1Char('/') + name, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        bool whole = true;
        while (it.hasNext()) {
            const QString source = it.next();
            // Strips the storage path, the slash and the name: storage "/s" and name "A.app" give
            // a prefix length of 2+5+1 = 8, so "/s/A.app/Contents/x" gives "/Contents/x".
            const QString copy = installed + source.mid(fx.storage.size() + name.size() + 1);
            // Links are not compared by size; a missing copy has size 0 and fails for any
            // non-empty source.
            if (!it.fileInfo().isSymLink() && QFileInfo(copy).size() != it.fileInfo().size()) {
                ADD_FAILURE() << copy.toStdString() << " is missing or short";
                whole = false;
            }
        }
        return whole;
    };
    EXPECT_TRUE(wholeOrAbsent(QStringLiteral("A.app")));
    EXPECT_TRUE(wholeOrAbsent(QStringLiteral("B.app")));
    // A was killed part-way, so it is not under its name, while its work entries remain for the
    // next run.
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/A.app")));
    EXPECT_FALSE(workNames(fx.apps).isEmpty());

    // The next run: its leftovers go, and the programs are installed whole.
    TtgSetup setup(fx.bundle);
    JobLog log;
    runJob(setup, log);
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(QLatin1Char('\n')).toStdString();
    // The next run leaves no work entries and puts the big file in at its full size.
    EXPECT_EQ(workNames(fx.apps), QStringList());
    EXPECT_EQ(QFileInfo(fx.apps + QStringLiteral("/A.app/Contents/big.bin")).size(), off_t(256) << 20);
    EXPECT_TRUE(wholeOrAbsent(QStringLiteral("A.app")));
    EXPECT_TRUE(QFileInfo::exists(fx.apps + QStringLiteral("/B.app/Contents/Info.plist")));
}

// Another local user who can change the applications folder (or a folder on its way) could swap
// root's staging folder for a link to a third user's folder while it is used. Such a folder is
// refused before anything is touched, by the questions and by a job started without them, while a
// second user races the staging folder; a folder on a way that only a sticky bit keeps others off
// is used, and the race then touches nothing of the third user's.
TEST_F(SetupEngine, AnApplicationsFolderThatOthersCanChangeIsRefusedBeforeAnythingIsTouched)
{
    // chown and setuid to other ids need the superuser.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can give folders to other users";
    // Uids for the racing user and the third user; they are used only as numbers for chown and
    // setuid.
    constexpr uid_t kRacer = 4242;
    constexpr uid_t kThird = 4343;
    // A failing ASSERT in these lambdas returns from the lambda only, and the test goes on.
    const auto own = [](const QString &path, uid_t uid, gid_t gid) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), uid, gid), 0);
    };
    const auto mode = [](const QString &path, mode_t m) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), m), 0);
    };
    // The other users reach their folders.
    mode(fx.home, 0755);
    const QString third = fx.home + QStringLiteral("/third");
    const QString way = fx.home + QStringLiteral("/way");
    const QString apps = way + QStringLiteral("/Applications");
    fx.AddSamplePrograms();

    struct Case
    {
        const char *what;
        std::function<void()> open; // opens the way to others
        QString culprit;            // the folder named as the one others can change; "" when used
    };
    // Four cases open the applications folder and two open the folder above it; only the
    // sticky-bit folder on the way is used, so its culprit is empty.
    const Case cases[] = {
        {"the applications folder is open to all", [&] { mode(apps, 0777); }, apps},
        {"the applications folder is open to all with the sticky bit", [&] { mode(apps, 01777); }, apps},
        {"the applications folder is open to its group",
         [&] {
             own(apps, 0, kRacer);
             mode(apps, 0775);
         },
         apps},
        {"the applications folder belongs to another user", [&] { own(apps, kRacer, kRacer); }, apps},
        {"a folder on its way is open to all", [&] { mode(way, 0777); }, way},
        {"a folder on its way is open to all with the sticky bit", [&] { mode(way, 01777); }, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both programs already installed, from a folder nobody else could change then.
        QDir(way).removeRecursively();
        QDir(third).removeRecursively();
        QDir().mkpath(apps);
        platform::SetApplicationsFolder(apps);
        QFile::remove(fx.registerLog);
        {
            // The first install runs in its own scope so that TtgSetup is gone before the race
            // starts.
            TtgSetup first(fx.bundle);
            JobLog log;
            runJob(first, log);
            ASSERT_TRUE(log.errors.isEmpty()) << log.errors.join(QLatin1Char('\n')).toStdString();
        }
        // A marker inside the installed A that a refused job must leave as it is.
        WriteTestFile(apps + QStringLiteral("/A.app/earlier"), "earlier");
        // The third user's own programs, which nothing of root's may touch.
        for (const QString &name : {QStringLiteral("A.app"), QStringLiteral("B.app")}) {
            WriteTestFile(third + QLatin1Char('/') + name + QStringLiteral("/mine"), "mine");
            own(third + QLatin1Char('/') + name + QStringLiteral("/mine"), kThird, kThird);
            own(third + QLatin1Char('/') + name, kThird, kThird);
        }
        // The third folder and everything in it now belong to the third user.
        own(third, kThird, kThird);
        // Opened only now, after the first install and the third user's files are in place.
        c.open();

        // The racer moves each staging folder aside and puts a link to the third user's folder in
        // its place, as fast as it can, until it is stopped.
        const QByteArray appsName = QFile::encodeName(apps);
        const QByteArray thirdName = QFile::encodeName(third);
        const pid_t racer = ::fork();
        ASSERT_GE(racer, 0);
        if (racer == 0) {
            // The child drops to the racer's group and user; if that fails it exits at once,
            // without running the test's cleanup.
            if (::setgid(kRacer) != 0 || ::setuid(kRacer) != 0)
                ::_exit(1);
            char from[PATH_MAX];
            // Room for the six-character ".moved" suffix and the terminator after a full path.
            char to[PATH_MAX + 8];
            // Loops until killed; a folder that cannot be opened is retried at once.
            for (;;) {
                DIR *dir = ::opendir(appsName.constData());
                if (!dir)
                    continue;
                while (const dirent *e = ::readdir(dir)) {
                    // Skips entries without the staging prefix and those already moved aside.
                    if (std::strncmp(e->d_name, TtgSetup::kStagingPrefix,
                                     std::strlen(TtgSetup::kStagingPrefix)) != 0 ||
                        std::strstr(e->d_name, ".moved"))
                        continue;
                    std::snprintf(from, sizeof from, "%s/%s", appsName.constData(), e->d_name);
                    std::snprintf(to, sizeof to, "%s.moved", from);
                    // If the move succeeds, a link to the third user's folder takes the staging
                    // folder's name.
                    if (::rename(from, to) == 0)
                        ::symlink(thirdName.constData(), from);
                }
                ::closedir(dir);
            }
        }

        TtgSetup setup(fx.bundle);
        // An empty expectation means the folder is used; otherwise the refusal names the
        // applications folder and the culprit.
        const QString expected =
            c.culprit.isEmpty()
                ? QString()
                : QStringLiteral("Установка в папку %1 невозможна: папку %2 может изменить другой "
                                 "пользователь. Запретите другим пользователям запись в нее и повторите "
                                 "установку.")
                      .arg(apps, c.culprit);
        try {
            setup.Validate([](const QString &) { return true; });
            // Reached only when Validate does not throw, which is right only for the folder that
            // is used.
            EXPECT_TRUE(expected.isEmpty()) << "the folder was not refused";
        } catch (const EAbort &e) {
            EXPECT_EQ(e.Message(), expected);
        }
        // A job started without the questions refuses the same way.
        JobLog log;
        setup.Install(log.status(), log.error());
        waitForJob(setup);
        ::kill(racer, SIGKILL);
        ASSERT_EQ(::waitpid(racer, nullptr, 0), racer);
        if (expected.isEmpty()) {
            EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(QFileInfo::exists(apps + QStringLiteral("/A.app/Contents/MacOS/A")));
        } else {
            // The job fails with the same refusal, prefixed by its class name.
            EXPECT_EQ(log.errors, QStringList{QStringLiteral("EInOutError: ") + expected});
            for (const Status &s : log.statuses)
                EXPECT_FALSE(s.finished);
            // Nothing in the applications folder was touched either.
            EXPECT_EQ(ReadTestFile(apps + QStringLiteral("/A.app/earlier")), "earlier");
            // No staging or copy-temp entry was made.
            EXPECT_EQ(workNames(apps), QStringList());
        }
        // In every case each third-user folder holds just its own file, still owned by that user,
        // and no program at the applications folder belongs to that user.
        for (const QString &name : {QStringLiteral("A.app"), QStringLiteral("B.app")}) {
            const QString folder = third + QLatin1Char('/') + name;
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{QStringLiteral("mine")});
            EXPECT_EQ(ReadTestFile(folder + QStringLiteral("/mine")), "mine");
            EXPECT_EQ(QFileInfo(folder).ownerId(), kThird);
            EXPECT_FALSE(QFileInfo::exists(apps + QLatin1Char('/') + name) &&
                         QFileInfo(apps + QLatin1Char('/') + name).ownerId() == kThird);
        }
        // The way back for the next row.
        mode(way, 0755);
        // The applications folder goes back to root with mode 0755 for the next case.
        own(apps, 0, 0);
        mode(apps, 0755);
    }
}

// As root with a home folder that another user can change, an earlier program's data folders there
// are left as they are: the way to them could be swapped for a link meanwhile.
TEST_F(SetupEngine, DataFoldersOnAWayOthersCanChangeAreLeft)
{
    const QString support = fx.home + QStringLiteral("/Library/Application Support");
    WriteTestFile(support + QStringLiteral("/Other/f"), "f");
    WriteTestFile(fx.apps + QStringLiteral("/Other.app/Contents/x"), "x");
    // Library is made writable by everyone, which puts the way to the support folder open to
    // others.
    ASSERT_EQ(::chmod(QFile::encodeName(fx.home + QStringLiteral("/Library")).constData(), 0777), 0);
    TtgSetup setup(fx.bundle);
    setup.RemoveApplication(fx.apps + QStringLiteral("/Other.app"));
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/Other.app")));
    // The program is removed but its data folder stays with its file.
    EXPECT_EQ(ReadTestFile(support + QStringLiteral("/Other/f")), "f");
}

// A job killed while it removes an earlier program leaves it whole under its name or not there at
// all (the next run clears what is left of it), whether the program goes for the RemoveBeforeInstall
// setting or is exchanged for its new version.
TEST_F(SetupEngine, KilledWhileRemovingAnEarlierProgramLeavesItWholeOrGone)
{
    // 40 folders of 300 files, 12000 files in all, so removal lasts long enough to be caught
    // part-way.
    constexpr int kFolders = 40;
    constexpr int kFilesEach = 300;
    struct Case
    {
        const char *what;
        QString name; // the earlier program
        QString settings;
    };
    // One earlier program is named by RemoveBeforeInstall; the other is an older A being replaced.
    const Case cases[] = {
        {"the program named by RemoveBeforeInstall", QStringLiteral("Old.app"),
         QStringLiteral("[General]\nRemoveBeforeInstall=Old.app\n")},
        {"an earlier version of a program", QStringLiteral("A.app"), QStringLiteral("[General]\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(fx.storage).removeRecursively();
        QDir(fx.apps).removeRecursively();
        QDir().mkpath(fx.apps);
        fx.AddSamplePrograms();
        fx.WriteSettings(c.settings);
        const QString earlier = fx.apps + QLatin1Char('/') + c.name;
        // The earlier program gets the part folders that the count below watches.
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = earlier + QStringLiteral("/part-%1").arg(f);
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesEach; ++i)
                WriteTestFile(folder + QStringLiteral("/%1").arg(i), "x");
        }
        const QByteArray earlierName = QFile::encodeName(earlier);
        // The earlier program's parts at its name; -1 when the name holds no folder.
        const auto parts = [&] {
            DIR *dir = ::opendir(earlierName.constData());
            if (!dir)
                return -1;
            int n = 0;
            // Adds one for each entry whose name begins with "part-".
            while (const dirent *e = ::readdir(dir))
                n += std::strncmp(e->d_name, "part-", 5) == 0;
            ::closedir(dir);
            return n;
        };

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child answers yes to every question, starts the job, and waits to be killed.
        if (child == 0) {
            TtgSetup setup(fx.bundle);
            setup.Validate([](const QString &) { return true; });
            setup.Install({}, {});
            for (;;)
                ::pause();
        }
        // Killed as soon as the removal shows at the program's name.
        bool killed = false;
        // At most 200000 polls 20 microseconds apart; a count below 40 means removal has begun to
        // show at the name.
        for (int i = 0; i < 200000 && !killed; ++i) {
            if (parts() < kFolders) {
                ::kill(child, SIGKILL);
                killed = true;
            } else {
                ::usleep(20);
            }
        }
        if (!killed)
            ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        ASSERT_TRUE(killed) << "the removal never began";

        // Whole or not there.
        const int left = parts();
        // Whole means all 40 parts; 0 means an empty folder and -1 means no folder at the name.
        EXPECT_TRUE(left == kFolders || left <= 0) << left << " of " << kFolders << " parts left";
        if (left == kFolders) {
            for (int f = 0; f < kFolders; ++f)
                EXPECT_EQ(QDir(earlier + QStringLiteral("/part-%1").arg(f)).count(), uint(kFilesEach + 2));
        }
        // The next run clears what the killed one left.
        TtgSetup setup(fx.bundle);
        JobLog log;
        // The next full run must finish cleanly, leave no work entries and leave no earlier parts
        // under the name.
        runJob(setup, log);
        EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(workNames(fx.apps), QStringList());
        EXPECT_LE(parts(), 0);
    }
}

TEST_F(SetupEngine, OnlyLeftoversOfOursThatNoInstallerHoldsAreRemoved)
{
    const QString apps = fx.apps + QLatin1Char('/');
    const QString stage = QLatin1String(TtgSetup::kStagingPrefix);
    const QString copy = QLatin1String(TtgSetup::kCopyTempPrefix);
    // A staging folder and a copy file that no one holds.
    WriteTestFile(apps + stage + QStringLiteral("dead/A.app/Contents/x"), "x");
    WriteTestFile(apps + copy + QStringLiteral("dead"), "part");
    // Held by an installer that still runs.
    WriteTestFile(apps + stage + QStringLiteral("live/A.app/Contents/x"), "x");
    // An exclusive flock on a descriptor of the live staging folder marks it as held by a running
    // installer.
    const int live = ::open(QFile::encodeName(apps + stage + QStringLiteral("live")).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    WriteTestFile(apps + copy + QStringLiteral("live"), "part");
    // The live copy file is held the same way.
    const int liveCopy =
        ::open(QFile::encodeName(apps + copy + QStringLiteral("live")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(liveCopy, LOCK_EX), 0);
    // Not ours: other names, and a link of our name to a folder elsewhere.
    WriteTestFile(apps + QStringLiteral(".hidden-stage/x"), "x");
    WriteTestFile(fx.home + QStringLiteral("/elsewhere/x"), "keep");
    ASSERT_TRUE(QFile::link(fx.home + QStringLiteral("/elsewhere"), apps + stage + QStringLiteral("link")));
    // Only the superuser can give a folder to another owner.
    if (::geteuid() == 0) {
        // Another user's folder of our name.
        WriteTestFile(apps + stage + QStringLiteral("theirs/x"), "x");
        ASSERT_EQ(::chown(QFile::encodeName(apps + stage + QStringLiteral("theirs")).constData(), 4242, 4242),
                  0);
    }

    TtgSetup setup(fx.bundle);
    // Two are removed: the dead staging folder and the dead copy file.
    EXPECT_EQ(setup.RemoveStagingLeftovers(), 2);
    EXPECT_FALSE(QFileInfo::exists(apps + stage + QStringLiteral("dead")));
    EXPECT_FALSE(QFileInfo::exists(apps + copy + QStringLiteral("dead")));
    // Locked entries, other names, the link and its target stay.
    EXPECT_TRUE(QFileInfo::exists(apps + stage + QStringLiteral("live/A.app/Contents/x")));
    EXPECT_TRUE(QFileInfo::exists(apps + copy + QStringLiteral("live")));
    EXPECT_TRUE(QFileInfo::exists(apps + QStringLiteral(".hidden-stage/x")));
    EXPECT_TRUE(IsLink(apps + stage + QStringLiteral("link")));
    EXPECT_EQ(ReadTestFile(fx.home + QStringLiteral("/elsewhere/x")), "keep");
    if (::geteuid() == 0) {
        EXPECT_TRUE(QFileInfo::exists(apps + stage + QStringLiteral("theirs/x")));
    }
    ::close(live);
    ::close(liveCopy);
}

// Where the file system keeps no locks an install goes on unlocked, and the leftovers it finds
// stay: it can't tell them from another installer's work.
TEST_F(SetupEngine, AnInstallGoesOnWhereTheFileSystemKeepsNoLocks)
{
    fx.AddSamplePrograms();
    const QString apps = fx.apps + QLatin1Char('/');
    const QString stage = apps + QLatin1String(TtgSetup::kStagingPrefix) + QStringLiteral("other");
    const QString copy = apps + QLatin1String(TtgSetup::kCopyTempPrefix) + QStringLiteral("other");
    WriteTestFile(stage + QStringLiteral("/A.app/Contents/x"), "x");
    WriteTestFile(copy, "part");
    // noLocks is made with ENOLCK and lasts for the rest of the test.
    const FlockFault noLocks(ENOLCK);
    TtgSetup setup(fx.bundle);
    // Nothing is removed, and both leftovers are read back unchanged after the job.
    EXPECT_EQ(setup.RemoveStagingLeftovers(), 0);
    // Nothing is installed, so no question may come; the callback throws if one does.
    setup.Validate([](const QString &) -> bool { throw std::logic_error("no question expected"); });
    JobLog log;
    setup.Install(log.status(), log.error());
    waitForJob(setup);
    // The job still succeeds and installs both programs.
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ReadTestFile(fx.apps + QStringLiteral("/A.app/Contents/Resources/data/a.txt")), "alpha");
    EXPECT_TRUE(QFileInfo::exists(fx.apps + QStringLiteral("/B.app/Contents/Info.plist")));
    EXPECT_EQ(ReadTestFile(stage + QStringLiteral("/A.app/Contents/x")), "x");
    EXPECT_EQ(ReadTestFile(copy), "part");
}

TEST_F(SetupEngine, AFailedCopyKeepsTheEarlierInstallation)
{
    fx.AddSamplePrograms();
    fx.WriteSettings(QStringLiteral("[General]\nRemoveBeforeInstall=Old.app\n"));
    // Earlier installs of Old.app and B.app, and B's data folder.
    WriteTestFile(fx.apps + QStringLiteral("/Old.app/keep"), "old");
    WriteTestFile(fx.apps + QStringLiteral("/B.app/keep"), "old");
    WriteTestFile(fx.home + QStringLiteral("/Library/Application Support/B/state"), "data");
    // B cannot be copied: a pipe in it.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(fx.storage + QStringLiteral("/B.app/Contents/pipe")).constData(), 0644),
        0);

    TtgSetup setup(fx.bundle);
    JobLog log;
    // runJob answers yes to every question, including the removal of Old.app.
    runJob(setup, log);
    // Exactly one error, from B's copy.
    ASSERT_EQ(log.errors.size(), 1);
    // A went in whole; B and the program to remove stay as they were, with B's data.
    EXPECT_TRUE(QFileInfo::exists(fx.apps + QStringLiteral("/A.app/Contents/MacOS/A")));
    EXPECT_EQ(ReadTestFile(fx.apps + QStringLiteral("/B.app/keep")), "old");
    // B gets no new Contents; its old marker is still there.
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/B.app/Contents")));
    EXPECT_EQ(ReadTestFile(fx.apps + QStringLiteral("/Old.app/keep")), "old");
    EXPECT_EQ(ReadTestFile(fx.home + QStringLiteral("/Library/Application Support/B/state")), "data");
    // The failed copy leaves no staging or copy-temp entry behind.
    EXPECT_EQ(workNames(fx.apps), QStringList());
}

// What stands at a program's name without being the earlier installation the user agreed to
// replace stays as it was, and the error names the program and that entry.
TEST_F(SetupEngine, AnEntryInAProgramsWayIsKeptAndNamed)
{
    const QString target = fx.apps + QStringLiteral("/A.app");
    const QByteArray targetName = QFile::encodeName(target);
    const QString file = fx.home + QStringLiteral("/file.txt");
    WriteTestFile(file, "elsewhere");
    struct Case
    {
        const char *what;
        std::function<void()> before;        // before the questions
        std::function<void()> after = [] {}; // between the questions and the copy job
    };
    // Four entries stand at the name before the questions; in the last two cases the entry appears
    // or is changed between the questions and the job.
    const Case cases[] = {
        {"a plain file", [&] { WriteTestFile(target, "in the way"); }},
        {"a dangling link", [&] { ASSERT_TRUE(QFile::link(fx.home + QStringLiteral("/missing"), target)); }},
        {"a link to a file", [&] { ASSERT_TRUE(QFile::link(file, target)); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(targetName.constData(), 0644), 0); }},
        {"a folder that came after the questions", [] {},
         [&] { WriteTestFile(target + QStringLiteral("/late"), "late"); }},
        {"a file in place of the folder the user agreed to replace",
         [&] { WriteTestFile(target + QStringLiteral("/old"), "old"); },
         [&] {
             QDir(target).removeRecursively();
             WriteTestFile(target, "in the way");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(fx.storage).removeRecursively();
        QDir(fx.apps).removeRecursively();
        QDir().mkpath(fx.apps);
        QFile::remove(fx.registerLog);
        fx.AddSamplePrograms();
        // Sets up the entry that is there before Validate.
        c.before();
        TtgSetup setup(fx.bundle);
        setup.Validate([](const QString &) { return true; });
        // Changes the name after Validate, before the job starts.
        c.after();
        struct stat was;
        // lstat records the entry's inode and mode without following a link, so the check after
        // the job sees whether this very entry was replaced.
        ASSERT_EQ(::lstat(targetName.constData(), &was), 0);

        JobLog log;
        setup.Install(log.status(), log.error());
        waitForJob(setup);
        ASSERT_EQ(log.errors.size(), 1);
        // The error names the program and its full target path.
        EXPECT_EQ(
            log.errors.first(),
            QStringLiteral("EInOutError: Программу A.app невозможно установить: на ее месте уже находится ") +
                target + QStringLiteral(". Удалите или переименуйте это и повторите установку."));
        struct stat now;
        ASSERT_EQ(::lstat(targetName.constData(), &now), 0);
        // Same inode and mode: the entry at the name was not replaced.
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_mode, was.st_mode);
        // A link to a file was not written through.
        EXPECT_EQ(ReadTestFile(file), "elsewhere");
        for (const Status &s : log.statuses)
            EXPECT_FALSE(s.finished);
        EXPECT_TRUE(fx.Registered().isEmpty());
        EXPECT_EQ(workNames(fx.apps), QStringList());
        // Clears a file, link or pipe at the name; a folder there is cleared by removeRecursively
        // when the next case starts.
        QFile::remove(target);
    }
}

// Returns each text unchanged, so only the language code given to SetLocalizer decides which
// description is read.
class TestLocaliser : public IllLocaliser
{
public:
    QString Translate(const QString &text) override { return text; }
};

TEST_F(SetupEngine, SettingsDefaultsHexIntegersAndDescriptionByLanguage)
{
    {
        TtgSetup setup(fx.bundle);
        // With no settings file the size is 500 by 400, with no background and no description.
        EXPECT_EQ(setup.Settings().Width(), 500);
        EXPECT_EQ(setup.Settings().Height(), 400);
        EXPECT_TRUE(setup.Settings().Background().isEmpty());
        EXPECT_TRUE(setup.Settings().ProductDescription().isEmpty());
        // The storage folder is the bundle's Contents/vcstorage, with a trailing slash.
        EXPECT_EQ(setup.InternalStorageFolder(), fx.bundle + QStringLiteral("/Contents/vcstorage/"));
    }
    // The settings start with a UTF-8 byte order mark and use a lowercase section name; the width
    // is written as 0x200 = 512 and the height as $100 = 256.
    fx.WriteSettings(
        QString::fromUtf8("\xEF\xBB\xBF[general]\nwidth=0x200\nHeight=$100\nBackground=bg.png\n"
                          "ru.ProdDescr=Описание\ntrProdDescr=Açıklama\nenProdDescr=Description\n"));
    {
        // A trailing slash on the bundle path changes nothing.
        TtgSetup setup(fx.bundle + QLatin1Char('/'));
        EXPECT_EQ(setup.Settings().Width(), 512);
        EXPECT_EQ(setup.Settings().Height(), 256);
        // Background becomes a path in the fixture's resources folder.
        EXPECT_EQ(setup.Settings().Background(), fx.resources + QStringLiteral("/bg.png"));
        EXPECT_TRUE(setup.Settings().Background2().isEmpty());
        // Without a localizer the "ru." key is the one used.
        EXPECT_EQ(setup.Settings().ProductDescription(), QStringLiteral("Описание"));
    }
    // With language "tr" the trProdDescr value is picked; the value is read before ClearLocalizer
    // resets the localizer for later tests.
    SetLocalizer(std::make_shared<TestLocaliser>(), QStringLiteral("tr"));
    const QString described = TtgSetup(fx.bundle).Settings().ProductDescription();
    ClearLocalizer();
    EXPECT_EQ(described, QStringLiteral("Açıklama"));
}

TEST(NameWithoutExtension, CutsTheLastExtensionOfTheLastComponent)
{
    // Only the part after the last dot of the last path component is cut.
    EXPECT_EQ(NameWithoutExtension(QStringLiteral("B.app")), QStringLiteral("B"));
    EXPECT_EQ(NameWithoutExtension(QStringLiteral("My.Player.app")), QStringLiteral("My.Player"));
    // A dot in a folder name before the last slash is left alone, and the last component has no
    // dot, so nothing is cut.
    EXPECT_EQ(NameWithoutExtension(QStringLiteral("dir.d/Name")), QStringLiteral("dir.d/Name"));
    // A name that is only ".app" leaves nothing.
    EXPECT_EQ(NameWithoutExtension(QStringLiteral(".app")), QString());
}

} // namespace
