#include "installer/tgSetupUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "platform/Applications.h"
#include "platform/MainThreadSync.h"
#include "tests/installer/InstallerFixture.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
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

const QString kGenericQuestion = QStringLiteral("Обнаружено, что программа уже установлена. Обновить ее?");
const QString kCancelled = QStringLiteral("Установка отменена.");

struct Status
{
    double percent;
    bool finished;
};

// Records the job's reports (made on the worker) and waits for its end.
struct JobLog
{
    std::mutex lock;
    std::vector<Status> statuses;
    QStringList errors;

    TtgSetup::TInstallStatusProc status()
    {
        return [this](double p, bool f) {
            std::lock_guard g(lock);
            statuses.push_back({p, f});
        };
    }
    TtgSetup::TInstallErrorProc error()
    {
        return [this](const QString &t) {
            std::lock_guard g(lock);
            errors << t;
        };
    }
};

void waitForJob(TtgSetup &setup)
{
    platform::MainThreadSync::WaitUntil([&] { return !setup.Running(); });
}

class SetupEngine : public testing::Test
{
protected:
    InstallerFixture fx;
};

TEST_F(SetupEngine, InstallsEveryProgramWithModesLinksAndRegistration)
{
    fx.AddSamplePrograms();
    TtgSetup setup(fx.bundle);
    setup.Validate([](const QString &) -> bool { throw std::logic_error("no question expected"); });
    JobLog log;
    setup.Install(log.status(), log.error());
    waitForJob(setup);

    EXPECT_EQ(ReadTestFile(fx.apps + QStringLiteral("/A.app/Contents/Resources/data/a.txt")), "alpha");
    EXPECT_EQ(FileMode(fx.apps + QStringLiteral("/A.app/Contents/MacOS/A")), 0755);
    EXPECT_EQ(FileMode(fx.apps + QStringLiteral("/A.app/Contents/Resources/data/a.txt")), 0640);
    ASSERT_TRUE(IsLink(fx.apps + QStringLiteral("/A.app/Contents/Current")));
    EXPECT_EQ(QFile::symLinkTarget(fx.apps + QStringLiteral("/A.app/Contents/Current")),
              fx.apps + QStringLiteral("/A.app/Contents/Resources/data"));
    EXPECT_TRUE(QFileInfo::exists(fx.apps + QStringLiteral("/B.app/Contents/Info.plist")));
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/readme.txt")));
    EXPECT_EQ(fx.Registered(),
              QStringList({fx.apps + QStringLiteral("/A.app"), fx.apps + QStringLiteral("/B.app")}));

    EXPECT_TRUE(log.errors.isEmpty());
    ASSERT_EQ(log.statuses.size(), 6u); // five files (the link counts as one), then the end
    for (size_t i = 1; i < log.statuses.size(); ++i)
        EXPECT_LE(log.statuses[i - 1].percent, log.statuses[i].percent);
    EXPECT_EQ(log.statuses[4].percent, 100.0);
    EXPECT_FALSE(log.statuses[4].finished);
    EXPECT_EQ(log.statuses[5].percent, 100.0);
    EXPECT_TRUE(log.statuses[5].finished);
    EXPECT_FALSE(setup.Running());
}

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
        QDir(fx.storage).removeRecursively();
        QDir(fx.apps).removeRecursively();
        QDir().mkpath(fx.apps);
        for (const QString &name : c.carried)
            fx.AddFile(name + QStringLiteral("/Contents/MacOS/x"), "x", 0755);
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
        EXPECT_EQ(asked, QStringList{c.question});
        // The earlier installation and its data go with the job, once the new program is whole.
        EXPECT_TRUE(QFileInfo::exists(fx.apps + QLatin1Char('/') + c.existing + QStringLiteral("/old")));
        JobLog log;
        setup.Install(log.status(), log.error());
        waitForJob(setup);
        EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(fx.apps + QLatin1Char('/') + c.existing + QStringLiteral("/old")));
        EXPECT_TRUE(
            QFileInfo::exists(fx.apps + QLatin1Char('/') + c.existing + QStringLiteral("/Contents/MacOS/x")));
        EXPECT_FALSE(QFileInfo::exists(fx.home + QStringLiteral("/Library/Application Support/") +
                                       c.existing.chopped(4)));
    }
}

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
            return asked.size() < 3;
        });
        FAIL() << "Validate accepted a declined question";
    } catch (const EAbort &e) {
        EXPECT_EQ(e.Message(), kCancelled);
    }
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(asked.first(), kGenericQuestion);
    for (const char *name : {"Old Player.app", "A.app", "B.app"})
        EXPECT_TRUE(
            QFileInfo::exists(fx.apps + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral("/keep")))
            << name;
}

TEST_F(SetupEngine, EmptyInstallerRemovesNothingAndSaysSo)
{
    fx.AddFile(QStringLiteral("readme.txt"), "only a file");
    fx.WriteSettings(QStringLiteral("[General]\nRemoveBeforeInstall=Old.app\n"));
    WriteTestFile(fx.apps + QStringLiteral("/Old.app/keep"), "keep");
    TtgSetup setup(fx.bundle);
    int questions = 0;
    try {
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
    for (const char *value : {"..", "../precious", ".", "/", "Old.app/../../precious"}) {
        fx.WriteSettings(QStringLiteral("[General]\nRemoveBeforeInstall=") + QString::fromUtf8(value) +
                         QLatin1Char('\n'));
        TtgSetup setup(fx.bundle);
        int questions = 0;
        setup.Validate([&](const QString &) { return ++questions, true; });
        EXPECT_EQ(questions, 0) << value;
    }
    EXPECT_EQ(ReadTestFile(fx.home + QStringLiteral("/precious/file")), "mine");
    EXPECT_TRUE(QFileInfo::exists(fx.home + QStringLiteral("/Applications/Old.app/x")));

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
    platform::SetApplicationsFolder(fx.home + QStringLiteral("/no such folder"));
    TtgSetup setup(fx.bundle);
    try {
        setup.Validate([](const QString &) { return true; });
        FAIL();
    } catch (const EInsufficientPrivilegesToWrite &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Нет доступа к папке Программы."));
    }
}

TEST_F(SetupEngine, RemoveApplicationDeletesItsSupportFolders)
{
    const QString support = fx.home + QStringLiteral("/Library/Application Support/");
    for (const char *dir : {"Velcrest Player", "VelcrestTideGate", "Other", "Keep"})
        WriteTestFile(support + QString::fromUtf8(dir) + QStringLiteral("/f"), "f");
    WriteTestFile(fx.apps + QStringLiteral("/Velcrest Player.app/Contents/x"), "x");
    WriteTestFile(fx.apps + QStringLiteral("/Other.app/Contents/x"), "x");

    TtgSetup setup(fx.bundle);
    setup.RemoveApplication(fx.apps + QStringLiteral("/Other.app/"));
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/Other.app")));
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("Other")));
    EXPECT_TRUE(QFileInfo::exists(support + QStringLiteral("VelcrestTideGate")));

    setup.RemoveApplication(fx.apps + QStringLiteral("/Velcrest Player.app"));
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/Velcrest Player.app")));
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("Velcrest Player")));
    EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("VelcrestTideGate")));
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
    for (const char *name : {"..app", "...app"}) {
        WriteTestFile(fx.apps + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral("/x"), "x");
        setup.RemoveApplication(fx.apps + QLatin1Char('/') + QString::fromUtf8(name));
        EXPECT_FALSE(QFileInfo::exists(fx.apps + QLatin1Char('/') + QString::fromUtf8(name))) << name;
    }
    EXPECT_EQ(ReadTestFile(library + QStringLiteral("Application Support/Other/f")), "data");
    EXPECT_EQ(ReadTestFile(library + QStringLiteral("Preferences/Velcrest/Settings.ini")), "settings");
}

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
    EXPECT_FALSE(IsLink(fx.apps + QStringLiteral("/Y.app")));
    EXPECT_EQ(ReadTestFile(outside + QStringLiteral("/letter.txt")), "keep me");

    // Missing folders, the home folder and the applications folder itself are left alone.
    setup.DeleteDirectory(fx.home + QStringLiteral("/missing"));
    setup.DeleteDirectory(fx.home);
    setup.DeleteDirectory(fx.apps + QStringLiteral("/../Applications/"));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/letter.txt")));
    EXPECT_TRUE(QFileInfo(fx.apps).isDir());
}

TEST_F(SetupEngine, FailingCopyReportsClassAndMessageAndNoEnd)
{
    struct Case
    {
        const char *what;
        std::function<void()> damage;
        QString leftOut; // a path that must not exist after the job
    };
    const Case cases[] = {
        {"a plain file where A.app's folder must go",
         [&] { WriteTestFile(fx.apps + QStringLiteral("/A.app"), "in the way"); }, QString()},
        // Only regular files are copied: a pipe would block the copy for ever.
        {"a pipe in a program",
         [&] {
             const QByteArray fifo = QFile::encodeName(fx.storage + QStringLiteral("/A.app/Contents/pipe"));
             ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
         },
         fx.apps + QStringLiteral("/A.app/Contents/pipe")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(fx.storage).removeRecursively();
        QDir(fx.apps).removeRecursively();
        QDir().mkpath(fx.apps);
        QFile::remove(fx.registerLog);
        fx.AddSamplePrograms();
        c.damage();
        TtgSetup setup(fx.bundle);
        setup.Validate([](const QString &) { return true; });
        JobLog log;
        setup.Install(log.status(), log.error());
        waitForJob(setup);
        ASSERT_EQ(log.errors.size(), 1);
        EXPECT_TRUE(log.errors.first().startsWith(QStringLiteral("EInOutError: ")))
            << log.errors.first().toStdString();
        for (const Status &s : log.statuses)
            EXPECT_FALSE(s.finished);
        EXPECT_TRUE(fx.Registered().isEmpty());
        if (!c.leftOut.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.leftOut));
        }
    }
}

TEST_F(SetupEngine, CancelFromAStatusReportStopsWithoutEndOrError)
{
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
            reported = true;
            platform::MainThreadSync::Run([] {});
        },
        log.error());
    while (!reported.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    setup.CancelInstall();
    EXPECT_FALSE(setup.Running());
    EXPECT_TRUE(log.errors.isEmpty());
    ASSERT_EQ(log.statuses.size(), 1u);
    EXPECT_FALSE(log.statuses.front().finished);
    EXPECT_TRUE(fx.Registered().isEmpty());
}

TEST_F(SetupEngine, CancelDuringALargeFileStopsInsideItAndLeavesNoPartialCopy)
{
    // 256 MiB (a hole in the file): far more than the worker copies before the cancel arrives.
    const QString big = fx.storage + QStringLiteral("/A.app/Contents/big.bin");
    fx.AddFile(QStringLiteral("A.app/Contents/big.bin"), QByteArray());
    ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), off_t(256) << 20), 0);
    TtgSetup setup(fx.bundle);
    JobLog log;
    setup.Install(log.status(), log.error());
    setup.CancelInstall();
    EXPECT_FALSE(setup.Running());
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.statuses.empty());
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/A.app/Contents/big.bin")));
    EXPECT_TRUE(fx.Registered().isEmpty());
}

// The names in the applications folder that an installation uses for its work.
QStringList workNames(const QString &apps)
{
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
    fx.AddFile(QStringLiteral("A.app/Contents/big.bin"), QByteArray("head"));
    ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), off_t(256) << 20), 0);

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
    for (int i = 0; i < 20000 && !killedHalfWay; ++i) {
        QDirIterator it(fx.apps, QStringList{QLatin1String(TtgSetup::kCopyTempPrefix) + QLatin1Char('*')},
                        QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st;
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
    if (!killedHalfWay)
        ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(killedHalfWay) << "the copy ended before it could be killed";

    // Every program under its final name is whole.
    const auto wholeOrAbsent = [&](const QString &name) {
        const QString installed = fx.apps + QLatin1Char('/') + name;
        if (!QFileInfo::exists(installed))
            return true;
        QDirIterator it(fx.storage + QLatin1Char('/') + name, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        bool whole = true;
        while (it.hasNext()) {
            const QString source = it.next();
            const QString copy = installed + source.mid(fx.storage.size() + name.size() + 1);
            if (!it.fileInfo().isSymLink() && QFileInfo(copy).size() != it.fileInfo().size()) {
                ADD_FAILURE() << copy.toStdString() << " is missing or short";
                whole = false;
            }
        }
        return whole;
    };
    EXPECT_TRUE(wholeOrAbsent(QStringLiteral("A.app")));
    EXPECT_TRUE(wholeOrAbsent(QStringLiteral("B.app")));
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/A.app")));
    EXPECT_FALSE(workNames(fx.apps).isEmpty());

    // The next run: its leftovers go, and the programs are installed whole.
    TtgSetup setup(fx.bundle);
    setup.Validate([](const QString &) { return true; });
    JobLog log;
    setup.Install(log.status(), log.error());
    waitForJob(setup);
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(workNames(fx.apps), QStringList());
    EXPECT_EQ(QFileInfo(fx.apps + QStringLiteral("/A.app/Contents/big.bin")).size(), off_t(256) << 20);
    EXPECT_TRUE(wholeOrAbsent(QStringLiteral("A.app")));
    EXPECT_TRUE(QFileInfo::exists(fx.apps + QStringLiteral("/B.app/Contents/Info.plist")));
}

TEST_F(SetupEngine, OnlyLeftoversOfOursThatNoInstallerHoldsAreRemoved)
{
    const QString apps = fx.apps + QLatin1Char('/');
    const QString stage = QLatin1String(TtgSetup::kStagingPrefix);
    const QString copy = QLatin1String(TtgSetup::kCopyTempPrefix);
    WriteTestFile(apps + stage + QStringLiteral("dead/A.app/Contents/x"), "x");
    WriteTestFile(apps + copy + QStringLiteral("dead"), "part");
    // Held by an installer that still runs.
    WriteTestFile(apps + stage + QStringLiteral("live/A.app/Contents/x"), "x");
    const int live = ::open(QFile::encodeName(apps + stage + QStringLiteral("live")).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    WriteTestFile(apps + copy + QStringLiteral("live"), "part");
    const int liveCopy =
        ::open(QFile::encodeName(apps + copy + QStringLiteral("live")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(liveCopy, LOCK_EX), 0);
    // Not ours: other names, and a link of our name to a folder elsewhere.
    WriteTestFile(apps + QStringLiteral(".hidden-stage/x"), "x");
    WriteTestFile(fx.home + QStringLiteral("/elsewhere/x"), "keep");
    ASSERT_TRUE(QFile::link(fx.home + QStringLiteral("/elsewhere"), apps + stage + QStringLiteral("link")));
    if (::geteuid() == 0) {
        // Another user's folder of our name.
        WriteTestFile(apps + stage + QStringLiteral("theirs/x"), "x");
        ASSERT_EQ(::chown(QFile::encodeName(apps + stage + QStringLiteral("theirs")).constData(), 4242, 4242),
                  0);
    }

    TtgSetup setup(fx.bundle);
    EXPECT_EQ(setup.RemoveStagingLeftovers(), 2);
    EXPECT_FALSE(QFileInfo::exists(apps + stage + QStringLiteral("dead")));
    EXPECT_FALSE(QFileInfo::exists(apps + copy + QStringLiteral("dead")));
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

TEST_F(SetupEngine, AFailedCopyKeepsTheEarlierInstallation)
{
    fx.AddSamplePrograms();
    fx.WriteSettings(QStringLiteral("[General]\nRemoveBeforeInstall=Old.app\n"));
    WriteTestFile(fx.apps + QStringLiteral("/Old.app/keep"), "old");
    WriteTestFile(fx.apps + QStringLiteral("/B.app/keep"), "old");
    WriteTestFile(fx.home + QStringLiteral("/Library/Application Support/B/state"), "data");
    // B cannot be copied: a pipe in it.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(fx.storage + QStringLiteral("/B.app/Contents/pipe")).constData(), 0644),
        0);

    TtgSetup setup(fx.bundle);
    setup.Validate([](const QString &) { return true; });
    JobLog log;
    setup.Install(log.status(), log.error());
    waitForJob(setup);
    ASSERT_EQ(log.errors.size(), 1);
    // A went in whole; B and the program to remove stay as they were, with B's data.
    EXPECT_TRUE(QFileInfo::exists(fx.apps + QStringLiteral("/A.app/Contents/MacOS/A")));
    EXPECT_EQ(ReadTestFile(fx.apps + QStringLiteral("/B.app/keep")), "old");
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/B.app/Contents")));
    EXPECT_EQ(ReadTestFile(fx.apps + QStringLiteral("/Old.app/keep")), "old");
    EXPECT_EQ(ReadTestFile(fx.home + QStringLiteral("/Library/Application Support/B/state")), "data");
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
        c.before();
        TtgSetup setup(fx.bundle);
        setup.Validate([](const QString &) { return true; });
        c.after();
        struct stat was;
        ASSERT_EQ(::lstat(targetName.constData(), &was), 0);

        JobLog log;
        setup.Install(log.status(), log.error());
        waitForJob(setup);
        ASSERT_EQ(log.errors.size(), 1);
        EXPECT_EQ(
            log.errors.first(),
            QStringLiteral("EInOutError: Программу A.app невозможно установить: на ее месте уже находится ") +
                target + QStringLiteral(". Удалите или переименуйте это и повторите установку."));
        struct stat now;
        ASSERT_EQ(::lstat(targetName.constData(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino);
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(ReadTestFile(file), "elsewhere");
        EXPECT_TRUE(fx.Registered().isEmpty());
        EXPECT_EQ(workNames(fx.apps), QStringList());
        QFile::remove(target);
    }
}

class TestLocaliser : public IllLocaliser
{
public:
    QString Translate(const QString &text) override { return text; }
};

TEST_F(SetupEngine, SettingsDefaultsHexIntegersAndDescriptionByLanguage)
{
    {
        TtgSetup setup(fx.bundle);
        EXPECT_EQ(setup.Settings().Width(), 500);
        EXPECT_EQ(setup.Settings().Height(), 400);
        EXPECT_TRUE(setup.Settings().Background().isEmpty());
        EXPECT_TRUE(setup.Settings().ProductDescription().isEmpty());
        EXPECT_EQ(setup.InternalStorageFolder(), fx.bundle + QStringLiteral("/Contents/vcstorage/"));
    }
    fx.WriteSettings(
        QString::fromUtf8("\xEF\xBB\xBF[general]\nwidth=0x200\nHeight=$100\nBackground=bg.png\n"
                          "ru.ProdDescr=Описание\ntrProdDescr=Açıklama\nenProdDescr=Description\n"));
    {
        TtgSetup setup(fx.bundle + QLatin1Char('/'));
        EXPECT_EQ(setup.Settings().Width(), 512);
        EXPECT_EQ(setup.Settings().Height(), 256);
        EXPECT_EQ(setup.Settings().Background(), fx.resources + QStringLiteral("/bg.png"));
        EXPECT_TRUE(setup.Settings().Background2().isEmpty());
        EXPECT_EQ(setup.Settings().ProductDescription(), QStringLiteral("Описание"));
    }
    SetLocalizer(std::make_shared<TestLocaliser>(), QStringLiteral("tr"));
    const QString described = TtgSetup(fx.bundle).Settings().ProductDescription();
    ClearLocalizer();
    EXPECT_EQ(described, QStringLiteral("Açıklama"));
}

TEST(NameWithoutExtension, CutsTheLastExtensionOfTheLastComponent)
{
    EXPECT_EQ(NameWithoutExtension(QStringLiteral("B.app")), QStringLiteral("B"));
    EXPECT_EQ(NameWithoutExtension(QStringLiteral("My.Player.app")), QStringLiteral("My.Player"));
    EXPECT_EQ(NameWithoutExtension(QStringLiteral("dir.d/Name")), QStringLiteral("dir.d/Name"));
    EXPECT_EQ(NameWithoutExtension(QStringLiteral(".app")), QString());
}

} // namespace
