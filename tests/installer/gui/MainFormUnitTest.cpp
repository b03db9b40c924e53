#include "installer/gui/MainFormUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/llLocalizerUnit.h"
#include "foundation/llSetupInjectedLocalizerUnit.h"
#include "gui/Application.h"
#include "gui/ScriptedDialogs.h"
#include "platform/Applications.h"
#include "tests/gui/GuiTestApp.h"
#include "tests/gui/TextShown.h"
#include "tests/installer/InstallerFixture.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace {

const QString kDone = QStringLiteral("Установка завершена.");

// Runs the event loop until `done` holds or five seconds pass.
bool SpinUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// exec() until the application quits (true) or two seconds pass (false).
bool ExecQuits()
{
    bool timedOut = false;
    QTimer::singleShot(2000, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    GuiTestApp().exec();
    return !timedOut;
}

class InstallerWindow : public testing::Test
{
protected:
    void SetUp() override { GuiTestApp(); }

    std::unique_ptr<TfrmMain> MakeWindow(double animationScale = 0.0)
    {
        auto window = std::make_unique<TfrmMain>(dialogs, TfrmMain::Options{fx.bundle, animationScale});
        window->show();
        return window;
    }

    QPushButton *SetupButton(TfrmMain &w) { return w.findChild<QPushButton *>(QStringLiteral("btnSetup")); }

    // Clicks install in a window whose first registration waits until the file `release` exists;
    // returns once the job waits there (null when it never gets there).
    std::unique_ptr<TfrmMain> StartHeldInstallation(const QString &release)
    {
        fx.AddSamplePrograms();
        const QString started = fx.home + QStringLiteral("/started");
        fx.MakeRegisterTool(
            QStringLiteral("touch '%1'; while [ ! -e '%2' ]; do sleep 0.01; done").arg(started, release));
        auto w = MakeWindow();
        SetupButton(*w)->click();
        if (!SpinUntil([&] { return QFileInfo::exists(started); }))
            return nullptr;
        return w;
    }

    InstallerFixture fx;
    gui::ScriptedDialogs dialogs;
};

TEST_F(InstallerWindow, HasTheConfiguredOuterSizeAndIsCentredByItsFrame)
{
    struct Case
    {
        const char *settings;
        QSize outer;
    };
    const Case cases[] = {
        {"", QSize(500, 400)},
        {"[General]\nWidth=482\nHeight=296\n", QSize(482, 296)},
        {"[General]\nWidth=0\nHeight=-5\n", QSize(500, 400)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        fx.WriteSettings(QString::fromUtf8(c.settings));
        auto w = MakeWindow();
        QCoreApplication::processEvents();
        // The test platform gives windows a frame, so the client area is smaller than the window.
        ASSERT_NE(w->frameGeometry().size(), w->size());
        EXPECT_EQ(w->frameGeometry().size(), c.outer);
        const QRect area = w->screen()->availableGeometry();
        EXPECT_LE((w->frameGeometry().center() - area.center()).manhattanLength(), 2)
            << w->frameGeometry().x() << "," << w->frameGeometry().y();

        // It snaps back to that size, and a window the user moved stays where it was put.
        w->resize(800, 600);
        w->move(10, 20);
        QCoreApplication::processEvents();
        EXPECT_EQ(w->frameGeometry().size(), c.outer);
        EXPECT_EQ(w->frameGeometry().topLeft(), QPoint(10, 20));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Установка"));
    }
}

TEST_F(InstallerWindow, ClickInstallsAndShowsTheEnd)
{
    fx.AddSamplePrograms();
    fx.WriteSettings(QStringLiteral("[General]\nWidth=482\nHeight=296\nru.ProdDescr=Описание продукта\n"));
    auto w = MakeWindow();
    EXPECT_EQ(w->DescriptionText(), QStringLiteral("Описание продукта"));
    SetupButton(*w)->click();
    ASSERT_TRUE(SpinUntil([&] { return w->DescriptionText() == kDone; }))
        << w->DescriptionText().toStdString();
    EXPECT_EQ(w->ProgressValue(), 100);
    EXPECT_TRUE(dialogs.asked.isEmpty());
    EXPECT_EQ(fx.Registered().size(), 2);
    EXPECT_EQ(FileMode(fx.apps + QStringLiteral("/B.app/Contents/MacOS/B")), 0755);

    // Once the job has ended the window closes without a question.
    ASSERT_TRUE(SpinUntil([&] { return !w->Setup().Running(); }));
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(dialogs.asked.isEmpty());
}

TEST_F(InstallerWindow, DeclinedQuestionShowsCancelAndEndsTheProgram)
{
    fx.AddSamplePrograms();
    WriteTestFile(fx.apps + QStringLiteral("/A.app/old"), "old");
    dialogs.answers = {gui::No};
    auto w = MakeWindow();
    SetupButton(*w)->click();
    ASSERT_EQ(dialogs.asked.size(), 2);
    EXPECT_EQ(dialogs.asked[0].kind, gui::MessageKind::Confirmation);
    EXPECT_EQ(
        dialogs.asked[0].text,
        QStringLiteral("Программа A уже существует в папке Программы. Она будет обновлена. Продолжить?"));
    EXPECT_EQ(dialogs.asked[1].kind, gui::MessageKind::Error);
    EXPECT_EQ(dialogs.asked[1].text, QStringLiteral("Установка отменена."));
    EXPECT_TRUE(ExecQuits());
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(QFileInfo::exists(fx.apps + QStringLiteral("/A.app/old")));
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/B.app")));
}

TEST_F(InstallerWindow, UnwritableTargetWarnsAndShowsTheStorageFolder)
{
    fx.AddSamplePrograms();
    platform::SetApplicationsFolder(fx.home + QStringLiteral("/missing"));
    auto w = MakeWindow();
    SetupButton(*w)->click();
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_EQ(dialogs.asked[0].kind, gui::MessageKind::Warning);
    EXPECT_EQ(
        dialogs.asked[0].text,
        QStringLiteral("Внимание, ваша система сконфигурирована так, что для записи в папку \"Программы\" "
                       "необходимы права администратора.\r\nПосле закрытия этого диалога откроется папка с "
                       "программой. Перетащите ее в папку \"Программы\" самостоятельно."));
    EXPECT_EQ(dialogs.shownFolders, QStringList{fx.bundle + QStringLiteral("/Contents/vcstorage/")});
    EXPECT_TRUE(ExecQuits());
}

TEST_F(InstallerWindow, StorageFolderThatCannotBeShownIsNamedInABox)
{
    fx.AddSamplePrograms();
    platform::SetApplicationsFolder(fx.home + QStringLiteral("/missing"));
    dialogs.folderOpens = false;
    auto w = MakeWindow();
    SetupButton(*w)->click();
    ASSERT_EQ(dialogs.asked.size(), 2);
    EXPECT_EQ(dialogs.asked[1].kind, gui::MessageKind::Warning);
    EXPECT_EQ(dialogs.asked[1].text, fx.bundle + QStringLiteral("/Contents/vcstorage/"));
    EXPECT_TRUE(ExecQuits());
}

TEST_F(InstallerWindow, CopyDoesNotWaitForTheWindowToShowItsProgress)
{
    // The window's thread serves nothing while the job runs; the job still ends, and the window
    // shows its progress and end once it looks at its events again.
    fx.AddSamplePrograms();
    auto w = MakeWindow();
    SetupButton(*w)->click();
    QElapsedTimer timer;
    timer.start();
    while (w->Setup().Running() && timer.elapsed() < 10000)
        QThread::msleep(5);
    EXPECT_FALSE(w->Setup().Running());
    EXPECT_EQ(fx.Registered().size(), 2);
    ASSERT_TRUE(SpinUntil([&] { return w->DescriptionText() == kDone; }));
    EXPECT_EQ(w->ProgressValue(), 100);
}

TEST_F(InstallerWindow, RequestToEndStopsTheJobAsYesDoes)
{
    const QString release = fx.home + QStringLiteral("/release");
    auto w = StartHeldInstallation(release);
    ASSERT_TRUE(w);
    // The worker waits in the first registration until released: release it from the question-less
    // close, which must still stop the job before the second program.
    QTimer::singleShot(50, [&] { WriteTestFile(release, "go"); });
    w->TerminateRequest();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(dialogs.asked.isEmpty());
    EXPECT_FALSE(w->Setup().Running());
    EXPECT_NE(w->DescriptionText(), kDone);
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/B.app")));
}

TEST_F(InstallerWindow, FailedJobShowsTheErrorText)
{
    fx.AddSamplePrograms();
    WriteTestFile(fx.apps + QStringLiteral("/A.app"), "a file in the way");
    auto w = MakeWindow();
    SetupButton(*w)->click();
    const QString prefix = QStringLiteral("Во время установки произошка ошибка: EInOutError: ");
    ASSERT_TRUE(SpinUntil([&] { return w->DescriptionText().startsWith(prefix); }))
        << w->DescriptionText().toStdString();
    EXPECT_GT(w->DescriptionText().size(), prefix.size());
}

TEST_F(InstallerWindow, ClosingDuringTheJobAsksAndCancelsOnYes)
{
    const QString release = fx.home + QStringLiteral("/release");
    auto w = StartHeldInstallation(release);
    ASSERT_TRUE(w);

    dialogs.answers = {gui::No};
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_EQ(dialogs.asked[0].text,
              QStringLiteral("Вы действительно хотите прервать установку и выйти (программа "
                             "может быть установлена не правильно)?"));
    EXPECT_TRUE(w->Setup().Running());

    dialogs.answers = {gui::Yes};
    dialogs.onMessage = [&](const gui::ScriptedDialogs::Question &) { WriteTestFile(release, "go"); };
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(w->Setup().Running());
    EXPECT_NE(w->DescriptionText(), kDone);
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/B.app")));
    w.reset();
}

TEST_F(InstallerWindow, WhileAClosedJobStopsTheWindowIsStillServed)
{
    // The first program's registration waits until the window has been painted again after "Yes".
    const QString release = fx.home + QStringLiteral("/release");
    auto w = StartHeldInstallation(release);
    ASSERT_TRUE(w);

    struct PaintWatch : QObject
    {
        QString release;
        bool armed = false;
        bool painted = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (armed && event->type() == QEvent::Paint && !painted) {
                painted = true;
                WriteTestFile(release, "go");
            }
            return false;
        }
    } watch;
    watch.release = release;
    w->installEventFilter(&watch);
    // Without a served wait nothing would paint: let the worker go in the end anyway.
    std::thread fallback([&] {
        for (int i = 0; i < 1000 && !QFileInfo::exists(release); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!QFileInfo::exists(release))
            WriteTestFile(release, "late");
    });

    dialogs.answers = {gui::Yes};
    dialogs.onMessage = [&](const gui::ScriptedDialogs::Question &) {
        // Once the question is answered: a second close request, then a repaint of the window.
        QTimer::singleShot(0, w.get(), [&] {
            w->close();
            watch.armed = true;
            w->update();
        });
    };
    EXPECT_TRUE(w->close());
    fallback.join();
    // Painted while close() still waited for the worker.
    EXPECT_TRUE(watch.painted);
    EXPECT_EQ(dialogs.asked.size(), 1);
    EXPECT_FALSE(w->Setup().Running());
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/B.app")));
}

TEST_F(InstallerWindow, ClosingBeforeTheClickAsksNothing)
{
    auto w = MakeWindow();
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(dialogs.asked.isEmpty());
}

TEST_F(InstallerWindow, SecondClickStartsNoSecondInstallation)
{
    fx.AddSamplePrograms();
    fx.WriteSettings(QStringLiteral("[General]\nBackground2=bg2.png\n"));
    // A click that arrives while the cross-fade keeps the event loop running.
    auto w = MakeWindow(0.25);
    QTimer::singleShot(20, w.get(), [&] { w->btnSetupClick(); });
    w->btnSetupClick();
    EXPECT_FALSE(w->SetupButtonEnabled());
    ASSERT_TRUE(SpinUntil([&] { return w->DescriptionText() == kDone; }));
    SetupButton(*w)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(fx.Registered().size(), 2);
    // A second run would have found the first one's programs and asked about them.
    EXPECT_TRUE(dialogs.asked.isEmpty());
}

TEST_F(InstallerWindow, ClosingDuringTheCrossFadeStopsBeforeAnyCheck)
{
    fx.AddSamplePrograms();
    fx.WriteSettings(QStringLiteral("[General]\nBackground2=bg2.png\n"));
    auto *w = new TfrmMain(dialogs, TfrmMain::Options{fx.bundle, 1.0});
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    QPointer<TfrmMain> guard(w);
    QTimer::singleShot(50, w, [w] { w->close(); });
    w->btnSetupClick(); // returns once the cross-fade has ended or its window is gone
    SpinUntil([&] { return guard.isNull(); });
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(dialogs.asked.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fx.apps + QStringLiteral("/A.app")));
}

// Lumset's tables in `language` ("" for none: the Russian texts), with the hook that hands them the
// window's texts.
class Language
{
public:
    explicit Language(const QString &language)
    {
        InstallComponentLoadedHook();
        if (!language.isEmpty()) {
            EXPECT_EQ(SetupInjectedLocalizer(ProgramLanguageResources(), language), language);
        }
    }
    ~Language()
    {
        RemoveComponentLoadedHook();
        ClearLocalizer();
    }
};

// An applications folder whose path is long and has no blank to break it at: three names of 100
// characters each.
QString LongApplicationsFolder(const QString &home)
{
    QString path = home;
    for (QChar c : {QLatin1Char('x'), QLatin1Char('y'), QLatin1Char('z')})
        path += QLatin1Char('/') + QString(100, c);
    QDir().mkpath(path);
    return path;
}

TEST_F(InstallerWindow, EveryTextItShowsCanBeReadWhole)
{
    // Each text of the description in each language and window size: the product's own description,
    // the installation's course, and the error of a program whose place is taken, in a folder with
    // a long path.
    struct Size
    {
        const char *settings;
    } const sizes[] = {{"Width=482\nHeight=296\n"}, {""}, {"Width=200\nHeight=200\n"}};
    const QString descriptions =
        QString::fromUtf8(
            ReadTestFile(QStringLiteral(VELCREST_SOURCE_DIR "/resources/installer/settings.ini")))
            .section(QStringLiteral("RemoveBeforeInstall"), 0, 0)
            .section(QStringLiteral("Background2=background2.svg\n"), 1);
    for (const char *code : {"en", "tr", ""}) {
        for (const Size &size : sizes) {
            SCOPED_TRACE(std::string(code) + " " + size.settings);
            Language language(QString::fromLatin1(code));
            const QString apps =
                LongApplicationsFolder(fx.home + QStringLiteral("/") + QString::fromLatin1(code));
            platform::SetApplicationsFolder(apps);
            QDir(apps).removeRecursively();
            QDir().mkpath(apps);
            fx.AddSamplePrograms();
            WriteTestFile(apps + QStringLiteral("/A.app"), "a file in the way");
            fx.WriteSettings(QStringLiteral("[General]\n") + QString::fromUtf8(size.settings) + descriptions);
            auto w = MakeWindow();
            QCoreApplication::processEvents();
            auto *label = w->findChild<QLabel *>(QStringLiteral("lblProductDescription"));
            ASSERT_TRUE(label);
            EXPECT_FALSE(label->text().isEmpty());
            ExpectWholeTextShown(label);

            SetupButton(*w)->click();
            ASSERT_TRUE(SpinUntil([&] { return w->DescriptionText().contains(QStringLiteral("/A.app")); }))
                << w->DescriptionText().toStdString();
            SpinUntil([&] { return !w->Setup().Running(); });
            QCoreApplication::processEvents();
            EXPECT_TRUE(w->DescriptionText().contains(apps + QStringLiteral("/A.app")))
                << w->DescriptionText().toStdString();
            ExpectWholeTextShown(label);
        }
    }
}

// Saves the window before and after an installation when VELCREST_SCREENSHOT_DIR is set.
TEST_F(InstallerWindow, Screenshots)
{
    const QString dir = qEnvironmentVariable("VELCREST_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "VELCREST_SCREENSHOT_DIR not set";
    fx.AddSamplePrograms();
    const QString source = QStringLiteral(VELCREST_SOURCE_DIR "/resources/installer/");
    for (const char *name : {"settings.ini", "background.svg", "background2.svg"})
        QFile::copy(source + QString::fromLatin1(name),
                    fx.resources + QLatin1Char('/') + QString::fromLatin1(name));
    auto w = MakeWindow(1.0);
    SpinUntil([] { return false; }); // let the start animation play
    w->grab().save(dir + QStringLiteral("/lumset-before.png"));
    SetupButton(*w)->click();
    ASSERT_TRUE(SpinUntil([&] { return w->DescriptionText() == kDone; }));
    QElapsedTimer t;
    t.start();
    SpinUntil([&] { return t.elapsed() > 1500; });
    w->grab().save(dir + QStringLiteral("/lumset-after.png"));
    w.reset();

    // The error of a program whose place is taken, in a folder with a long path, in each language.
    for (const char *code : {"en", "tr", ""}) {
        Language language(QString::fromLatin1(code));
        const QString apps =
            LongApplicationsFolder(fx.home + QStringLiteral("/long-") + QString::fromLatin1(code));
        platform::SetApplicationsFolder(apps);
        WriteTestFile(apps + QStringLiteral("/A.app"), "a file in the way");
        auto failing = MakeWindow(1.0);
        SetupButton(*failing)->click();
        ASSERT_TRUE(SpinUntil([&] { return failing->DescriptionText().contains(QStringLiteral("/A.app")); }));
        t.restart();
        SpinUntil([&] { return t.elapsed() > 1000; });
        failing->grab().save(dir +
                             QStringLiteral("/lumset-error-%1.png").arg(QLatin1String(*code ? code : "ru")));
    }
}

// A copy of Lumset in a bundle whose settings.ini cannot be opened (a link to itself; no access
// right would stop root), so its start-up fails; returns the executable.
QString BrokenLumset()
{
    const QString home = qEnvironmentVariable("HOME");
    const QString macos = home + QStringLiteral("/Broken.app/Contents/MacOS");
    QDir().mkpath(macos);
    EXPECT_TRUE(QFile::copy(QStringLiteral(LUMSET_EXECUTABLE), macos + QStringLiteral("/Lumset")));
    QFile::setPermissions(macos + QStringLiteral("/Lumset"),
                          QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    QDir().mkpath(home + QStringLiteral("/Broken.app/Contents/Resources"));
    EXPECT_TRUE(QFile::link(QStringLiteral("settings.ini"),
                            home + QStringLiteral("/Broken.app/Contents/Resources/settings.ini")));
    return macos + QStringLiteral("/Lumset");
}

TEST(LumsetProgram, StartupFailureIsReportedWithExitCode1)
{
    const QString program = BrokenLumset();
    QProcess lumset;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELCREST_ALERTS"), QStringLiteral("stderr"));
    lumset.setProcessEnvironment(env);
    lumset.start(program, {});
    ASSERT_TRUE(lumset.waitForFinished(20000));
    const QString err = QString::fromUtf8(lumset.readAllStandardError());
    EXPECT_EQ(lumset.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(lumset.exitCode(), 1);
    // The program captures no stack traces, yet the report names where the exception was raised.
    EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral(
        "Exception EFOpenError in module Lumset at (?!0{16})[0-9A-F]{16}\\.\nCannot open file"))))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Application Error: Cannot open file"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("Stack Trace")));
}

TEST(LumsetProgram, StartupFailureAlertIsAWindow)
{
    // On a platform where the message-box sink is installed, the stop alert is a modal box that waits
    // for the user, not a line on standard error: the application object still stands when it shows.
    const QString program = BrokenLumset();
    QProcess lumset;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal"));
    env.remove(QStringLiteral("VELCREST_ALERTS"));
    lumset.setProcessEnvironment(env);
    lumset.start(program, {});
    ASSERT_TRUE(lumset.waitForStarted(20000));
    QString err;
    QElapsedTimer timer;
    timer.start();
    while (!err.contains(QStringLiteral("Cannot open file")) && timer.elapsed() < 20000 &&
           lumset.state() == QProcess::Running) {
        lumset.waitForReadyRead(100);
        err += QString::fromUtf8(lumset.readAllStandardError());
    }
    EXPECT_TRUE(err.contains(QStringLiteral("Exception EFOpenError in module"))) << err.toStdString();
    // The box is up: the program waits and has written no alert line.
    EXPECT_FALSE(lumset.waitForFinished(500));
    err += QString::fromUtf8(lumset.readAllStandardError());
    EXPECT_FALSE(err.contains(QStringLiteral("Application Error"))) << err.toStdString();
    lumset.kill();
    lumset.waitForFinished(5000);
}

} // namespace
