/*
 * Checks how forms get their texts from the localizer. With the component-loaded hook installed,
 * gui::FormLoaded translates a form's texts once and leaves Qt's standard buttons, list items and
 * object names alone. gui::InstallLanguage loads a language table from resources together with
 * Qt's own translations and installs the hook. Each test fills a table, builds the generated
 * TranslatedForm and compares what it shows; TearDown undoes the hook, the translators and the
 * localizer so the next test starts without them.
 */
#include "gui/Language.h"

#include "foundation/llBinaryLangFileUnit.h"
#include "foundation/llLocalizerApiUnit.h"
#include "foundation/llLocalizerUnit.h"
#include "rtl/Streams.h"
#include "tests/gui/GuiTestApp.h"

#include "ui_TranslatedForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTabWidget>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

QString ru(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

class FormLanguage : public testing::Test
{
protected:
    // A widget needs the application object, so it is made before any test body runs.
    void SetUp() override { GuiTestApp(); }
    void TearDown() override
    {
        // Undone whether or not the test installed them, so later tests in the program start with
        // no hook, translator or localizer.
        RemoveComponentLoadedHook();
        for (QTranslator *t : QCoreApplication::instance()->findChildren<QTranslator *>())
            delete t; // uninstalls itself
        ClearLocalizer();
    }
};

TEST_F(FormLanguage, FormTextsAreTranslatedOnceAfterSetupAndQtKeepsItsButtons)
{
    auto table = std::make_unique<TllBinaryLangData>();
    table->AddTranslation(ru("Настройки"), QStringLiteral("Settings"));
    table->AddTranslation(ru("Откройте файл"), QStringLiteral("Open a file"));
    table->AddTranslation(ru("Подсказка"), QStringLiteral("Hint"));
    table->AddTranslation(ru("Сеть"), QStringLiteral("Network"));
    // Translations of translations and of Qt's own texts: they show wherever a text is translated
    // twice or Qt's text is handed to the localizer.
    for (const char *text : {"Settings", "Open a file", "Hint", "Network", "OK", "Cancel", "&OK", "&Cancel"})
        table->AddTranslation(QString::fromLatin1(text), QStringLiteral("twice"));
    SetLocalizer(std::make_shared<TllLocaliser>(std::move(table)), QStringLiteral("en"));
    InstallComponentLoadedHook();

    QWidget form;
    Ui::TranslatedForm ui;
    ui.setupUi(&form);
    // Read before FormLoaded, so the check below proves the button kept Qt's text although the
    // table maps "OK" and "&OK" to "twice".
    const QString okText = ui.buttons->button(QDialogButtonBox::Ok)->text();
    gui::FormLoaded(&form);
    gui::FormLoaded(&form); // announced once only
    // A second translation would read "twice" here, since the table maps "Settings" itself.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(ui.lblOpen->text(), QStringLiteral("Open a file"));
    EXPECT_EQ(ui.lblOpen->toolTip(), QStringLiteral("Hint"));
    EXPECT_EQ(ui.tabs->tabText(0), QStringLiteral("Network"));
    EXPECT_EQ(ui.tabs->tabText(1), ru("Кэш")); // no translation: the source text
    EXPECT_EQ(ui.lblOpen->objectName(), QStringLiteral("lblOpen"));
    EXPECT_EQ(ui.cbItems->itemText(0), ru("Сеть")); // list items are not translated
    EXPECT_EQ(ui.buttons->button(QDialogButtonBox::Ok)->text(), okText);

    // Without the hook a form keeps its source texts.
    RemoveComponentLoadedHook();
    QWidget other;
    Ui::TranslatedForm otherUi;
    otherUi.setupUi(&other);
    gui::FormLoaded(&other);
    EXPECT_EQ(other.windowTitle(), ru("Настройки"));
    EXPECT_EQ(otherUi.tabs->tabText(0), ru("Сеть"));
}

TEST_F(FormLanguage, InstallLanguageBringsTheTableAndQtsOwnTexts)
{
    // The Cancel text below comes from Qt's Turkish table, so the test cannot run without it.
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                           QStringLiteral("/qtbase_tr.qm")))
        GTEST_SKIP() << "Qt's translations are not installed";
    auto table = std::make_unique<TllBinaryLangData>();
    table->AddTranslation(ru("Откройте файл"), QString::fromUtf8("Bir dosya açın"));
    table->AddTranslation(ru("Настройки"), QStringLiteral("Ayarlar"));
    // The table goes in as its saved bytes, wrapped as the resource "ll_tr", which is the form
    // InstallLanguage is given.
    TMemoryStream bytes;
    table->SaveToStream(bytes);
    const QByteArray tr = bytes.Bytes();
    const TllLanguageResource resources[] = {
        {"ll_tr", {reinterpret_cast<const uint8_t *>(tr.constData()), static_cast<size_t>(tr.size())}}};
    // With LANGUAGE at tr_TR the test expects InstallLanguage to choose "tr"; the variable is
    // unset straight after so no other test sees it.
    qputenv("LANGUAGE", "tr_TR");
    EXPECT_EQ(gui::InstallLanguage(resources), QStringLiteral("tr"));
    qunsetenv("LANGUAGE");
    EXPECT_TRUE(ComponentLoadedHookInstalled());

    QWidget form;
    Ui::TranslatedForm ui;
    ui.setupUi(&form);
    gui::FormLoaded(&form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Ayarlar"));
    EXPECT_EQ(ui.lblOpen->text(), QString::fromUtf8("Bir dosya açın"));
    // The forms' texts reach the localizer only through the hook, Qt's own through Qt's tables.
    EXPECT_EQ(QCoreApplication::translate("TranslatedForm", "Настройки"), ru("Настройки"));
    // Cancel is not in the table, so its Turkish text can only come from Qt's tables.
    EXPECT_EQ(ui.buttons->button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("İptal"));
}

} // namespace
