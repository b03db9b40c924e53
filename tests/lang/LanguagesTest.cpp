// The programs in the user's language, as a user starts them.
#include "foundation/ProductSettings.h"
#include "foundation/llLocalizerApiUnit.h"
#include "foundation/llSetupInjectedLocalizerUnit.h"
#include "foundation/suCryptUtilsUnit.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

QString ru(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A program started in a fresh home with only LANG among the locale variables.
class Program
{
public:
    // Builds the child's environment from the system one. It removes LANGUAGE, LC_ALL and
    // LC_MESSAGES so that LANG alone chooses the language, and drops XDG_CONFIG_HOME. HOME and
    // XDG_RUNTIME_DIR point into whatever QDir::homePath gives at this moment, so each case
    // creates its TempHome before the Program. The platform is offscreen unless a caller passes
    // xcb, as Screenshots does.
    Program(const QString &executable, const QString &lang, const QStringList &arguments,
            const QString &platform = QStringLiteral("offscreen"))
    {
        const QString home = QDir::homePath();
        // The runtime directory is created with owner-only access (0700) before it is handed over
        // as XDG_RUNTIME_DIR, the mode such a directory is expected to have.
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "XDG_CONFIG_HOME"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("LANG"), lang);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // Every check reads the program's messages from standard error, which WaitForError
        // collects.
        env.insert(QStringLiteral("VELCREST_ALERTS"), QStringLiteral("stderr"));
        process.setProcessEnvironment(env);
        process.start(executable, arguments);
        // EXPECT rather than ASSERT: a failed start records a failure, but the object is still
        // built and the destructor still runs.
        EXPECT_TRUE(process.waitForStarted());
    }
    ~Program()
    {
        // Asks the process to stop and waits up to 10 s. If it is still running it is killed, and
        // the final wait lets it exit before the QProcess goes away.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
    // Waits until standard error holds `text`; all of it read so far.
    bool WaitForError(const QString &text)
    {
        // Each poll waits at most 50 ms for output and appends everything new. The search runs
        // over the whole accumulated text, so a message split across two reads still matches.
        return WaitUntil([&] {
            process.waitForReadyRead(50);
            error += QString::fromUtf8(process.readAllStandardError());
            return error.contains(text);
        });
    }

    QProcess process;
    // Public, so failing assertions can print everything read from standard error.
    QString error;
};

// Writes 4096 'z' bytes as a .vcp file in the current home and returns its path for use as
// Lumvid's argument. The tests expect Lumvid to report EVcpMalformed for it.
QString damagedVcp()
{
    const QString path = QDir::homePath() + QStringLiteral("/damaged.vcp");
    WriteTestFile(path, QByteArray(4096, 'z'));
    return path;
}

TEST(Languages, LumvidShowsItsMessagesInTheSystemLanguage)
{
    // The expected texts show uk_UA getting the Russian message and pt_BR the English one.
    struct Case
    {
        const char *lang;
        QString message;
    } cases[] = {
        {"en_US.UTF-8", QStringLiteral("The data is damaged or in an unknown format")},
        {"tr_TR.UTF-8", QStringLiteral("Veriler bozuk veya bilinmeyen bir biçimde")},
        {"ru_RU.UTF-8", ru("Данные повреждены или имеют неизвестный формат")},
        {"uk_UA.UTF-8", ru("Данные повреждены или имеют неизвестный формат")},
        {"pt_BR.UTF-8", QStringLiteral("The data is damaged or in an unknown format")},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh home. The Program, declared after it, is destroyed first, so the
        // process stops before its home is removed.
        TempHome home;
        Program lumvid(QStringLiteral(LUMVID_EXECUTABLE), QString::fromLatin1(c.lang), {damagedVcp()});
        EXPECT_TRUE(lumvid.WaitForError(QStringLiteral("EVcpMalformed: ") + c.message))
            << c.lang << ": " << lumvid.error.toStdString();
    }
}

TEST(Languages, LumsetCarriesTablesForEnglishAndTurkish)
{
    const TllLanguageResources resources = ProgramLanguageResources();
    // Expected order of the available languages: ru, en, tr.
    EXPECT_EQ(GetAvailableLanguages(resources),
              (QStringList{QStringLiteral("ru"), QStringLiteral("en"), QStringLiteral("tr")}));
    // The Russian text is the key given to Translate. With "ru" active it comes back unchanged.
    const QString install = ru("Установить");
    struct Case
    {
        const char *preferred;
        QString text;
    } cases[] = {{"en", QStringLiteral("Install")}, {"tr", QString::fromUtf8("Yükle")}, {"ru", install}};
    for (const Case &c : cases) {
        // SetupInjectedLocalizer is expected to return the language it made active.
        EXPECT_EQ(SetupInjectedLocalizer(resources, QString::fromLatin1(c.preferred)),
                  QString::fromLatin1(c.preferred));
        EXPECT_EQ(Translate(install), c.text) << c.preferred;
    }
    // Resets the localizer so the language set in the loop does not stay active after this test.
    ClearLocalizer();
}

TEST(Languages, DumpModeLogsLumvidsExceptionAndTheRunGoesOn)
{
    const QString home = QDir::homePath();
    // An empty DumpAllExceptions.txt on the Desktop turns on dump mode, which the "Debug mode
    // enabled" check then confirms.
    WriteTestFile(home + QStringLiteral("/Desktop/DumpAllExceptions.txt"), "");
    Program lumvid(QStringLiteral(LUMVID_EXECUTABLE), QStringLiteral("en_US.UTF-8"), {damagedVcp()});
    ASSERT_TRUE(lumvid.WaitForError(QStringLiteral("EVcpMalformed: The data is damaged")))
        << lumvid.error.toStdString();
    EXPECT_TRUE(lumvid.error.contains(QStringLiteral("Information: Debug mode enabled")));

    const QStringList logs =
        QDir(home + QStringLiteral("/Desktop/DumpAllExceptions")).entryList({QStringLiteral("*.log")});
    // Exactly one log is expected in the DumpAllExceptions folder.
    ASSERT_EQ(logs.size(), 1);
    const QStringList lines =
        QString::fromUtf8(ReadTestFile(home + QStringLiteral("/Desktop/DumpAllExceptions/") + logs[0]))
            .split(QLatin1Char('\n'));
    // Expected layout: "Run application:", then the bundle path, then "Raised exception". One line
    // is skipped, and the encrypted message runs up to "Stack:", followed by a frame naming
    // Lumvid.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("Run application:"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Lumvid.app/"))) << lines[1].toStdString();
    const qsizetype raised = lines.indexOf(QStringLiteral("Raised exception"));
    ASSERT_GT(raised, 1);
    const qsizetype stack = lines.indexOf(QStringLiteral("Stack:"), raised);
    ASSERT_GT(stack, raised + 2);
    ProductSettings::SetFileName(QFileInfo(QStringLiteral(LUMVID_EXECUTABLE)).absolutePath() +
                                 QStringLiteral("/../Resources/product.ini"));
    EXPECT_EQ(DecryptString(lines.mid(raised + 2, stack - raised - 2).join(QLatin1Char('\n'))),
              QStringLiteral("EVcpMalformed: The data is damaged or in an unknown format"));
    EXPECT_TRUE(lines[stack + 1].contains(QStringLiteral("Lumvid"))) << lines[stack + 1].toStdString();

    // The exception was handled as without dump mode: the window shows it and Lumvid runs on.
    QThread::msleep(300);
    // After a short pause the process must still be running; after terminate it must exit with
    // code 0.
    EXPECT_EQ(lumvid.process.state(), QProcess::Running);
    lumvid.process.terminate();
    ASSERT_TRUE(lumvid.process.waitForFinished(10000));
    EXPECT_EQ(lumvid.process.exitCode(), 0);
}

// Screenshots of both programs in each language, taken from the X display when VELCREST_SCREENSHOT_DIR
// is set and a display is there (scripts/screenshots runs this under Xvfb).
TEST(Languages, Screenshots)
{
    const QString dir = qEnvironmentVariable("VELCREST_SCREENSHOT_DIR");
    // The test is skipped unless both a target directory and an X display exist.
    if (dir.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "VELCREST_SCREENSHOT_DIR or DISPLAY not set";
    // Set before the QGuiApplication is created, so this test's own application also uses xcb and
    // can grab the X screen.
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "lang_tests";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QDir().mkpath(dir);
    const auto shoot = [&](const QString &file) {
        QThread::msleep(2500); // the window is mapped and its start animation has played
        // Window id 0 grabs the whole screen, not one window.
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + file));
    };
    for (const char *lang : {"en_US.UTF-8", "tr_TR.UTF-8", "ru_RU.UTF-8"}) {
        // The first two letters of LANG name the file: en, tr or ru, giving names such as
        // lumset-tr.png.
        const QString code = QString::fromLatin1(lang).left(2);
        {
            // Each block ends before the next starts, so the previous program is stopped and only
            // one window is on screen per shot.
            TempHome home;
            Program lumset(QStringLiteral(LUMSET_EXECUTABLE), QString::fromLatin1(lang), {},
                           QStringLiteral("xcb"));
            shoot(QStringLiteral("lumset-%1.png").arg(code));
        }
        {
            TempHome home;
            Program lumvid(QStringLiteral(LUMVID_EXECUTABLE), QString::fromLatin1(lang), {},
                           QStringLiteral("xcb"));
            shoot(QStringLiteral("lumvid-%1.png").arg(code));
        }
        {
            TempHome home;
            Program lumvid(QStringLiteral(LUMVID_EXECUTABLE), QString::fromLatin1(lang), {damagedVcp()},
                           QStringLiteral("xcb"));
            shoot(QStringLiteral("lumvid-error-%1.png").arg(code));
        }
    }
}

} // namespace
