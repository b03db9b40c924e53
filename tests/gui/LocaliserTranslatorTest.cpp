/*
 * Checks gui::LocaliserTranslator, a translator that answers Qt's translate calls from the
 * localizer's table, and checks which table and which of Qt's own texts InstallLanguage picks.
 * There is no fixture, so each test makes the application object first and removes its translators
 * and localizer at its end, so none leaks into later tests.
 */
#include "gui/LocaliserTranslator.h"

#include "foundation/llBinaryLangFileUnit.h"
#include "foundation/llLocalizerApiUnit.h"
#include "foundation/llLocalizerUnit.h"
#include "rtl/Streams.h"
#include "tests/gui/GuiTestApp.h"

#include "ui_TranslatedForm.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

QString ru(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(LocaliserTranslator, FormTextsComeFromTheLocalizerAndNamesStay)
{
    GuiTestApp();
    auto table = std::make_unique<TllBinaryLangData>();
    table->AddTranslation(ru("Настройки"), QStringLiteral("Settings"));
    table->AddTranslation(ru("Откройте файл"), QStringLiteral("Open a file"));
    table->AddTranslation(ru("Подсказка"), QStringLiteral("Hint"));
    table->AddTranslation(ru("Сеть"), QStringLiteral("Network"));
    // An entry keyed by the label's object name: the name check below proves the name is not
    // handed to the translator.
    table->AddTranslation(QStringLiteral("lblOpen"), QStringLiteral("not a name"));
    SetLocalizer(std::make_shared<TllLocaliser>(std::move(table)), QStringLiteral("en"));
    gui::LocaliserTranslator translator;
    // Installed before setupUi, whose generated code asks QCoreApplication::translate for its
    // texts, so the form comes out translated without FormLoaded.
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));

    QWidget form;
    Ui::TranslatedForm ui;
    ui.setupUi(&form);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(ui.lblOpen->text(), QStringLiteral("Open a file"));
    EXPECT_EQ(ui.lblOpen->toolTip(), QStringLiteral("Hint"));
    EXPECT_EQ(ui.tabs->tabText(0), QStringLiteral("Network"));
    EXPECT_EQ(ui.tabs->tabText(1), ru("Кэш")); // no translation: the source text
    EXPECT_EQ(ui.lblOpen->objectName(), QStringLiteral("lblOpen"));
    EXPECT_EQ(ui.cbItems->itemText(0), ru("Сеть")); // list items are not translated
    // Qt's own texts that the table does not hold are left to the next translator.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("OK"));

    // The translator lives on the stack, so it is taken out of the application before it is
    // destroyed.
    QCoreApplication::removeTranslator(&translator);
    ClearLocalizer();
}

TEST(LocaliserTranslator, InstallLanguageBringsTheTableAndQtsOwnTexts)
{
    GuiTestApp();
    if (!QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                           QStringLiteral("/qtbase_tr.qm")))
        GTEST_SKIP() << "Qt's translations are not installed";
    auto table = std::make_unique<TllBinaryLangData>();
    table->AddTranslation(ru("Установить"), QString::fromUtf8("Yükle"));
    TMemoryStream bytes;
    table->SaveToStream(bytes);
    const QByteArray tr = bytes.Bytes();
    const TllLanguageResource resources[] = {
        {"ll_tr", {reinterpret_cast<const uint8_t *>(tr.constData()), static_cast<size_t>(tr.size())}}};
    qputenv("LANGUAGE", "tr_TR");
    EXPECT_EQ(gui::InstallLanguage(resources), QStringLiteral("tr"));
    qunsetenv("LANGUAGE");
    // The table has no contexts, yet a text asked for under TfrmMain still finds its entry.
    EXPECT_EQ(QCoreApplication::translate("TfrmMain", "Установить"), QString::fromUtf8("Yükle"));
    // Cancel is not in the table, so the answer comes from Qt's Turkish table.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("İptal"));

    for (QTranslator *t : QCoreApplication::instance()->findChildren<QTranslator *>())
        delete t; // uninstalls itself
    ClearLocalizer();
}

} // namespace
