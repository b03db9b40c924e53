// The cache settings dialog driven offscreen with scripted answers, over the real settings store and
// cache folders; the cleaner agent is a recording fake, and once our launchctl stand-in.
#include "launcher/gui/tgNetCacheSettingsFormUnit.h"

#include "foundation/vcSettingsUnit.h"
#include "gui/ScriptedDialogs.h"
#include "net/vcNetCacheCleanerMac.h"
#include "net/vcNetCacheFileUnit.h"
#include "platform/Bundle.h"
#include "platform/Launchd.h"
#include "platform/PropertyList.h"
#include "rtl/Exceptions.h"
#include "tests/gui/GuiTestApp.h"
#include "tests/support/TempHome.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Turns a UTF-8 literal into a QString, so the Russian texts in the expectations compare equal to
// what the dialog shows and asks.
QString ru(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Both questions are compared word for word with the texts the scripted dialogs record: the first
// is asked when the days are set to 0 while an old cache exists, the second when the folder
// changes while an old cache exists.
const QString kTurnedOff = ru("Вы отключили кэш, очистить его?");
const QString kMoved = ru("Вы сменили каталог кэша, в старом каталоге остался старый кэш, очистить его?");

// Restores the working folder when the test ends (its home folder goes away).
struct WorkingFolder
{
    // The current folder is read before it is changed, so the destructor can go back to it;
    // relative folders typed in the dialog are taken against the folder set here.
    explicit WorkingFolder(const QString &path) : old(QDir::currentPath()) { QDir::setCurrent(path); }
    ~WorkingFolder() { QDir::setCurrent(old); }
    QString old;
};

// Sets an environment variable for the test's lifetime.
struct Env
{
    // Whether the variable was set is recorded apart from its old value, because an unset variable
    // and an empty one read the same through qgetenv.
    Env(const char *name, const QString &value)
        : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name))
    {
        qputenv(name, value.toLocal8Bit());
    }
    ~Env()
    {
        // A variable that existed is put back even if it was empty; one that did not exist is
        // removed, so the environment ends as it began.
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    const char *name;
    bool had;
    QByteArray old;
};

// One call the dialog made to the cleaner agent: the folder and the days it passed. The defaulted
// equality lets whole vectors of calls be compared with EXPECT_EQ.
struct AgentCall
{
    QString path;
    int32_t days;
    bool operator==(const AgentCall &) const = default;
};

class CacheSettingsDialog : public testing::Test
{
protected:
    void SetUp() override
    {
        GuiTestApp();
        InitUserSettings();
        // Exceptions that reach the application's handler are collected as text in errors.
        // Exception gives its Message, any other std::exception goes through ExceptionText, and
        // anything else escapes the handler again.
        gui::Application::SetExceptionHandler([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const Exception &x) {
                errors << x.Message();
            } catch (const std::exception &x) {
                errors << ExceptionText(x);
            }
        });
    }
    void TearDown() override
    {
        // The handler is cleared, so a later test never writes into the errors of a fixture that
        // is already destroyed.
        gui::Application::SetExceptionHandler({});
        DoneUserSettings();
    }

    // The fake agent records every call and answers agentResult, so a test can make the agent fail
    // by setting it to false before OK.
    TNetCacheSettingsForm::CleanerAgent Agent()
    {
        return [this](const QString &path, int32_t days) {
            calls.push_back({path, days});
            return agentResult;
        };
    }
    // A dialog as ShowSettings opens it.
    std::unique_ptr<TNetCacheSettingsForm> Open()
    {
        // The form gets the scripted dialogs and the recording agent, and LoadCacheSettings fills
        // its fields from the stored settings.
        auto form = std::make_unique<TNetCacheSettingsForm>(dialogs, Agent());
        form->LoadCacheSettings();
        return form;
    }
    // Finds a child widget by its object name. A missing widget fails the test with its name and
    // returns nullptr.
    template <typename T> static T *get(QWidget &form, const char *name)
    {
        T *w = form.findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Clicks as a user does: the click arrives as an event, so what it raises reaches the
    // program's handler; then OK's result decides whether the dialog saves.
    void ClickOk(TNetCacheSettingsForm &form)
    {
        QPushButton *ok = get<QPushButton>(form, "btnOk");
        // The click is queued, and processEvents delivers it before the result is read.
        QMetaObject::invokeMethod(ok, "click", Qt::QueuedConnection);
        QCoreApplication::processEvents();
        // SaveCacheSettings runs only for an accepted dialog. A dialog that stayed open or was
        // rejected saves nothing.
        if (form.result() == QDialog::Accepted)
            form.SaveCacheSettings();
    }
    // The old cache: one entry of 10 bytes, with its map and link.
    static QString FillOldCache()
    {
        // The cache folder path ends in "/", so file names are appended to it directly.
        const QString dir = GetNetCachePath(true);
        WriteTestFile(dir + QStringLiteral("k.cache"), QByteArray(10, 'x'));
        WriteTestFile(dir + QStringLiteral("k.map"), QByteArray(4, 'm'));
        WriteTestFile(dir + QStringLiteral("k.link"), QByteArray("k"));
        // notes.txt is not a cache entry. The tests expect clearing to leave it, while the .cache,
        // .map and .link files go.
        WriteTestFile(dir + QStringLiteral("notes.txt"), QByteArray("not ours"));
        return dir;
    }
    // Only files are listed, sorted by name, so expected lists are written in alphabetical order.
    static QStringList Files(const QString &dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }
    // Tells whether the key was written to the user settings at all, which separates a stored
    // value from a default that was never written.
    static bool Stored(const char *key) { return UserSettings->GetKeys().contains(QLatin1String(key)); }

    // Holds the answers queued for the questions the dialog asks, records each question (its kind,
    // buttons and text), and queues the folders the folder chooser returns.
    gui::ScriptedDialogs dialogs;
    bool agentResult = true;
    std::vector<AgentCall> calls;
    QStringList errors;
};

TEST_F(CacheSettingsDialog, OpensOnTheStoredValuesAndMeasuresTheStoredFolder)
{
    // With nothing stored, the dialog shows the default folder and 7 days, and 0 is the lowest
    // number of days allowed.
    auto empty = Open();
    EXPECT_EQ(get<QLineEdit>(*empty, "edCachePath")->text(), GetDefaultNetCachePath(true));
    EXPECT_EQ(get<QDoubleSpinBox>(*empty, "spCacheDaily")->value(), 7);
    EXPECT_EQ(get<QDoubleSpinBox>(*empty, "spCacheDaily")->minimum(), 0);
    QPushButton *clear = get<QPushButton>(*empty, "btnClearCache");
    // An empty cache shows 0 Bytes and leaves the clear button disabled.
    EXPECT_EQ(clear->text(), ru("Очистить кэш (0 Bytes)"));
    EXPECT_FALSE(clear->isEnabled());

    FillOldCache();
    // The clear button's size counts only .cache files: 10 bytes of k.cache plus 1526 of big.cache
    // make 1536 bytes, shown as 1.5 KB. The map, link and notes files are not counted.
    WriteTestFile(GetNetCachePath(true) + QStringLiteral("big.cache"), QByteArray(1526, 'y'));
    UserSettings->SetInt(QStringLiteral("NetCacheLifeDays"), 3);
    auto filled = Open();
    EXPECT_EQ(get<QDoubleSpinBox>(*filled, "spCacheDaily")->value(), 3);
    clear = get<QPushButton>(*filled, "btnClearCache");
    EXPECT_EQ(clear->text(), ru("Очистить кэш (1.5 KB)"));
    EXPECT_TRUE(clear->isEnabled());
    // The edited text is never measured.
    get<QLineEdit>(*filled, "edCachePath")->setText(QDir::homePath());
    // The click acts at once on the stored folder, not on the edited text, and afterwards the
    // button shows 0 Bytes and is disabled again.
    clear->click();
    EXPECT_EQ(clear->text(), ru("Очистить кэш (0 Bytes)"));
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_EQ(Files(GetNetCachePath(true)), QStringList{QStringLiteral("notes.txt")});
}

TEST_F(CacheSettingsDialog, OkAsksAboutTheOldCacheAndStores)
{
    // answers are given to the questions in the order they are asked. asked lists the texts
    // expected, and cleared tells whether the old folder should end with only notes.txt.
    struct Case
    {
        const char *name;
        bool oldCache;
        bool newFolder;
        int days;
        std::deque<gui::Button> answers;
        QStringList asked;
        bool cleared;
    } cases[] = {
        // an empty cache asks nothing, whatever changes
        {"empty, new folder, 0 days", false, true, 0, {}, {}, false},
        {"off", true, false, 0, {gui::Yes}, {kTurnedOff}, true},
        {"off, kept", true, false, 0, {gui::No}, {kTurnedOff}, false},
        {"moved", true, true, 7, {gui::Yes}, {kMoved}, true},
        // both questions, in order, both about the old folder
        {"off and moved", true, true, 0, {gui::No, gui::Yes}, {kTurnedOff, kMoved}, true},
        {"off and moved, yes to both", true, true, 0, {gui::Yes, gui::Yes}, {kTurnedOff, kMoved}, true},
        {"nothing changed", true, false, 7, {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh home, and the settings are reloaded from it, so every case starts
        // from the defaults with no stored keys.
        TempHome home;
        DoneUserSettings();
        InitUserSettings();
        calls.clear();
        dialogs.asked.clear();
        // The folder in use before OK. It is expected back whenever the case does not type a new
        // folder.
        const QString old = GetNetCachePath(true);
        if (c.oldCache)
            FillOldCache();
        const QString moved = home.file(QStringLiteral("elsewhere/cache/"));

        auto form = Open();
        if (c.newFolder)
            get<QLineEdit>(*form, "edCachePath")->setText(moved);
        get<QDoubleSpinBox>(*form, "spCacheDaily")->setValue(c.days);
        dialogs.answers = c.answers;
        ClickOk(*form);

        ASSERT_EQ(form->result(), QDialog::Accepted);
        QStringList asked;
        // Every question must be a confirmation with Yes and No buttons. Their texts are gathered
        // in the order they were asked.
        for (const auto &q : dialogs.asked) {
            EXPECT_EQ(q.kind, gui::MessageKind::Confirmation);
            EXPECT_EQ(q.buttons, gui::Yes | gui::No);
            asked << q.text;
        }
        EXPECT_EQ(asked, c.asked);
        const QString expectedPath = c.newFolder ? moved : old;
        // The agent is called exactly once per accepted OK with the final folder and days, even in
        // the case where nothing changed.
        EXPECT_EQ(calls, (std::vector<AgentCall>{{expectedPath, c.days}}));
        EXPECT_EQ(GetNetCachePath(true), expectedPath);
        EXPECT_EQ(GetNetCacheLifeDays(), c.days);
        // Values equal to the stored ones are not written.
        EXPECT_EQ(Stored("NetCachePath"), c.newFolder);
        // 7 is the default number of days, so only a different number is written.
        EXPECT_EQ(Stored("NetCacheLifeDays"), c.days != 7);
        if (c.oldCache) {
            // In the case that answers No and then Yes, both questions concern the old folder, so
            // one Yes is enough to clear it.
            EXPECT_EQ(Files(old), c.cleared
                                      ? QStringList{QStringLiteral("notes.txt")}
                                      : (QStringList{QStringLiteral("k.cache"), QStringLiteral("k.link"),
                                                     QStringLiteral("k.map"), QStringLiteral("notes.txt")}));
        }
        // The cache location code reads the folder back and uses it.
        EXPECT_EQ(EnsureNetCacheDir(true), expectedPath);
    }
}

TEST_F(CacheSettingsDialog, TheTypedFolderIsNormalised)
{
    FillOldCache();
    const QString stored = GetNetCachePath(true);
    // Relative folders typed below are taken against the home folder.
    WorkingFolder cwd(QDir::homePath());
    struct Case
    {
        QString typed;
        QString path;
    } cases[] = {
        // the stored folder without its "/" is the same folder: no question, nothing written
        {stored.chopped(1), stored},
        {stored + QStringLiteral("./"), stored},
        {QStringLiteral("   "), GetDefaultNetCachePath(true)},
        {QString(), GetDefaultNetCachePath(true)},
        // a relative folder is taken against the working folder, and made
        {QStringLiteral("rel//cache"), QDir::homePath() + QStringLiteral("/rel/cache/")},
        {QDir::homePath() + QStringLiteral("/a/b/../c"), QDir::homePath() + QStringLiteral("/a/c/")},
    };
    // Every question is answered No. An old cache exists, so a typed folder that differs from the
    // stored one brings exactly one question.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        calls.clear();
        dialogs.asked.clear();
        auto form = Open();
        get<QLineEdit>(*form, "edCachePath")->setText(c.typed);
        dialogs.answers = {gui::No};
        ClickOk(*form);
        ASSERT_EQ(form->result(), QDialog::Accepted);
        // After OK the edit shows the normalised folder: a trailing "/" added, "./" and ".."
        // resolved, "//" collapsed, and blank or empty text replaced by the default folder.
        EXPECT_EQ(get<QLineEdit>(*form, "edCachePath")->text(), c.path);
        EXPECT_EQ(calls, (std::vector<AgentCall>{{c.path, 7}}));
        EXPECT_EQ(dialogs.asked.size(), c.path == stored ? 0 : 1);
        EXPECT_EQ(GetNetCachePath(true), c.path);
        EXPECT_TRUE(QFileInfo(c.path).isDir());
        // back to the first folder for the next case
        SetNetCachePath(stored);
    }
    // The days stay at the default 7 in every case, so the key is never written.
    EXPECT_FALSE(Stored("NetCacheLifeDays"));
}

TEST_F(CacheSettingsDialog, AMissingNestedFolderIsMadeOnOkOnly)
{
    const QString nested = QDir::homePath() + QStringLiteral("/x/y/z/");
    {
        // Cancel after changing the folder: nothing made, nothing stored.
        auto form = Open();
        get<QLineEdit>(*form, "edCachePath")->setText(nested);
        // Cancel is clicked directly. The tests expect no folder to be made and no setting to be
        // written.
        get<QPushButton>(*form, "btnCancel")->click();
        EXPECT_EQ(form->result(), QDialog::Rejected);
        EXPECT_FALSE(QFileInfo::exists(nested));
        EXPECT_FALSE(Stored("NetCachePath"));
    }
    auto form = Open();
    get<QLineEdit>(*form, "edCachePath")->setText(nested);
    ClickOk(*form);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_TRUE(QFileInfo(nested).isDir());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(nested).constData(), &st), 0);
    // The new folder, and its missing parents, are made on OK, and the new folder is open to its
    // owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(GetNetCachePath(true), nested);
}

TEST_F(CacheSettingsDialog, AFolderThatCantServeKeepsTheDialogOpenAndTheOldSetting)
{
    // plain is a file, so no folder can be made below it.
    WriteTestFile(QDir::homePath() + QStringLiteral("/plain"), "file");
    // shared is writable by everyone, which the second case expects to be refused.
    const QString shared = QDir::homePath() + QStringLiteral("/shared/");
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(shared).constData(), 0777);
    struct Case
    {
        QString typed;
        QString message;
    } cases[] = {
        {QDir::homePath() + QStringLiteral("/plain/cache"), ru("Не удалось создать указанный каталог")},
        {shared, ru("Этот каталог нельзя использовать для кэша: он должен принадлежать вам, и писать в него "
                    "можете только вы")},
    };
    // The settings file's bytes before any OK, compared after each case to show that a refused
    // folder writes nothing.
    const QByteArray before = ReadTestFile(UserSettings->FileName());
    for (const Case &c : cases) {
        errors.clear();
        auto form = Open();
        // The form is shown so that isVisible can tell that the refused OK kept it open.
        form->show();
        get<QLineEdit>(*form, "edCachePath")->setText(c.typed);
        ClickOk(*form);
        // The refusal reaches the application's exception handler, not the scripted dialogs.
        EXPECT_EQ(errors, QStringList{c.message});
        EXPECT_TRUE(form->isVisible());
        EXPECT_NE(form->result(), QDialog::Accepted);
        // A refused folder stops OK before the agent is called.
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(ReadTestFile(UserSettings->FileName()), before);
    }
}

TEST_F(CacheSettingsDialog, AnAgentThatCantBeAlignedStoresNothingAndSaysSo)
{
    FillOldCache();
    // The agent reports failure on its only call.
    agentResult = false;
    auto form = Open();
    get<QLineEdit>(*form, "edCachePath")->setText(QDir::homePath() + QStringLiteral("/new/"));
    get<QDoubleSpinBox>(*form, "spCacheDaily")->setValue(0);
    ClickOk(*form);
    EXPECT_EQ(calls.size(), 1u);
    // Although the days go to 0 and the folder changes with an old cache present, the only message
    // is the error. So the old cache is neither asked about nor cleared, and its 4 files remain.
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_EQ(dialogs.asked[0].kind, gui::MessageKind::Error);
    EXPECT_EQ(dialogs.asked[0].text,
              ru("Не удалось настроить автоматическую очистку кэша, настройки не сохранены"));
    EXPECT_FALSE(Stored("NetCachePath"));
    EXPECT_FALSE(Stored("NetCacheLifeDays"));
    EXPECT_EQ(Files(GetNetCachePath(true)).size(), 4);
}

TEST_F(CacheSettingsDialog, TheFolderMenu)
{
    auto form = Open();
    QLineEdit *edit = get<QLineEdit>(*form, "edCachePath");
    edit->setText(QStringLiteral("/somewhere"));
    get<QAction>(*form, "miUseDefCachePath")->trigger();
    EXPECT_EQ(edit->text(), GetDefaultNetCachePath(true));
    // The chooser first returns a folder, then std::nullopt, which stands for a cancelled chooser
    // and leaves the text as it was.
    dialogs.paths = {QStringLiteral("/chosen/folder"), std::nullopt};
    get<QAction>(*form, "miDialogCachePath")->trigger();
    EXPECT_EQ(edit->text(), QStringLiteral("/chosen/folder"));
    get<QAction>(*form, "miDialogCachePath")->trigger(); // cancelled
    EXPECT_EQ(edit->text(), QStringLiteral("/chosen/folder"));
}

TEST_F(CacheSettingsDialog, ShowSettingsSavesOnOkAndKeepsAClearingOnCancel)
{
    FillOldCache();
    const QString moved = QDir::homePath() + QStringLiteral("/moved/");
    // OK: the modal dialog is driven from inside its own loop.
    QTimer::singleShot(0, [&] {
        auto *form = qobject_cast<TNetCacheSettingsForm *>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        get<QLineEdit>(*form, "edCachePath")->setText(moved);
        get<QDoubleSpinBox>(*form, "spCacheDaily")->setValue(2);
        QMetaObject::invokeMethod(get<QPushButton>(*form, "btnOk"), "click", Qt::QueuedConnection);
    });
    // The move question is answered No, so the old cache stays.
    dialogs.answers = {gui::No};
    // Returns after the dialog closes, and saves because OK accepted it.
    TNetCacheSettingsForm::ShowSettings(dialogs, nullptr, Agent());
    EXPECT_EQ(calls, (std::vector<AgentCall>{{moved, 2}}));
    EXPECT_EQ(GetNetCachePath(true), moved);
    EXPECT_EQ(GetNetCacheLifeDays(), 2);

    // Cancel after clearing the (now stored) folder: the clearing stays, nothing else changes.
    WriteTestFile(moved + QStringLiteral("m.cache"), "1234");
    // Clearing acts at once on the stored folder. Cancel then drops the change to the days.
    QTimer::singleShot(0, [&] {
        auto *form = qobject_cast<TNetCacheSettingsForm *>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        get<QPushButton>(*form, "btnClearCache")->click();
        get<QDoubleSpinBox>(*form, "spCacheDaily")->setValue(0);
        get<QPushButton>(*form, "btnCancel")->click();
    });
    TNetCacheSettingsForm::ShowSettings(dialogs, nullptr, Agent());
    // Cancel never calls the agent, so the only call is still the one from the first OK.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(Files(moved), QStringList());
    EXPECT_EQ(GetNetCacheLifeDays(), 2);
}

// The real agent, through our launchctl: OK leaves it registered on the normalised folder.
TEST_F(CacheSettingsDialog, OkBringsTheRealAgentInLine)
{
    // A bundle under the home folder holding the cleaner script copied from the sources.
    const QString bundle = QDir::homePath() + QStringLiteral("/Apps/Lumvid.app");
    WriteTestFile(
        bundle + QStringLiteral("/Contents/Resources/vcNetCacheCleaner.Mac.sh"),
        ReadTestFile(QStringLiteral(VELCREST_SOURCE_DIR "/resources/launcher/vcNetCacheCleaner.Mac.sh")));
    // The main bundle and launchctl are pointed at the test's own, and both are reset at the end
    // of the test.
    platform::SetMainBundlePathForTesting(bundle);
    platform::SetLaunchctlProgramForTesting(QStringLiteral(LAUNCHCTL_EXECUTABLE));
    // The agent's plist lives in the home folder's LaunchAgents, named by the agent's label.
    const QString plist = QDir::homePath() + QStringLiteral("/Library/LaunchAgents/") +
                          NetCacheCleanerAgentLabel + QStringLiteral(".plist");
    WorkingFolder cwd(QDir::homePath());
    // Our launchctl would give the job a timer of a running systemd user instance: none here.
    QDir().mkpath(QDir::homePath() + QStringLiteral("/run"));
    Env runtime("XDG_RUNTIME_DIR", QDir::homePath() + QStringLiteral("/run"));
    Env config("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));

    // No agent is passed here, so the form works with the real cleaner agent.
    auto form = std::make_unique<TNetCacheSettingsForm>(dialogs);
    form->LoadCacheSettings();
    // A relative folder with a space and an ampersand, resolved against the home folder into the
    // folder expected below.
    get<QLineEdit>(*form, "edCachePath")->setText(QStringLiteral("cache & more"));
    get<QDoubleSpinBox>(*form, "spCacheDaily")->setValue(3);
    ClickOk(*form);
    const QString folder = QDir::homePath() + QStringLiteral("/cache & more/");
    // No old cache exists, so OK asks nothing.
    EXPECT_TRUE(dialogs.asked.isEmpty());
    bool registered = false;
    // Returns whether the lookup succeeded, and sets registered through its reference.
    EXPECT_TRUE(IsLaunchdJobRegistered(NetCacheCleanerAgentLabel, registered));
    EXPECT_TRUE(registered);
    EXPECT_TRUE(NetCacheCleanerPlistMatches(plist, folder, 3));
    EXPECT_EQ(GetNetCachePath(true), folder);
    EXPECT_EQ(GetNetCacheLifeDays(), 3);

    // Turning the cache off removes the agent.
    form = std::make_unique<TNetCacheSettingsForm>(dialogs);
    form->LoadCacheSettings();
    // Setting the days to 0 must unregister the job and delete its plist.
    get<QDoubleSpinBox>(*form, "spCacheDaily")->setValue(0);
    ClickOk(*form);
    EXPECT_TRUE(IsLaunchdJobRegistered(NetCacheCleanerAgentLabel, registered));
    EXPECT_FALSE(registered);
    EXPECT_FALSE(QFileInfo::exists(plist));
    EXPECT_EQ(GetNetCacheLifeDays(), 0);

    // Clearing both overrides so later tests use the normal bundle and launchctl.
    platform::SetMainBundlePathForTesting(QString());
    platform::SetLaunchctlProgramForTesting(QString());
}

} // namespace
