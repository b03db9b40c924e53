/*
 * Tests language selection from locale variables and available tables, installing a localiser from
 * in-memory language resources, and translating the text properties of QObject components.
 * Components are translated either directly or through the component-loaded hook. Locale
 * variables, the installed localiser and the per-class loaded procedures are all process-wide.
 * LocaleEnvironment therefore restores the environment, and the fixtures clear the localiser, the
 * hook and the procedures after each test. The tables are built with TllBinaryLangData and saved
 * to bytes, the same form the resources carry.
 */
#include "foundation/llLocalizerUnit.h"
#include "foundation/llBinaryLangFileUnit.h"
#include "foundation/llLocalizerApiUnit.h"
#include "foundation/llSetupInjectedLocalizerUnit.h"
#include "foundation/llUtilsUnit.h"
#include "platform/SystemLanguage.h"
#include "rtl/Streams.h"

#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sets the locale variables for the lifetime of the object and puts the old values back.
class LocaleEnvironment
{
public:
    // Saves and unsets all four variables before applying the given ones, so each case sees only
    // what it lists. The set flag keeps an unset variable apart from one set to an empty value.
    explicit LocaleEnvironment(std::initializer_list<std::pair<const char *, const char *>> values)
    {
        for (const char *name : kNames) {
            m_saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
        for (const auto &[name, value] : values)
            qputenv(name, value);
    }
    // Puts each saved variable back, and unsets the ones that were absent rather than leaving them
    // empty.
    ~LocaleEnvironment()
    {
        for (const Saved &s : m_saved) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

private:
    // The order matches the precedence the SystemLanguage cases check: LANGUAGE, LC_ALL,
    // LC_MESSAGES, LANG.
    static constexpr const char *kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    struct Saved
    {
        const char *name;
        QByteArray value;
        bool set;
    };
    std::vector<Saved> m_saved;
};

TEST(SystemLanguage, FirstLocaleVariableSetWins)
{
    struct Case
    {
        std::initializer_list<std::pair<const char *, const char *>> env;
        const char *language;
    } cases[] = {
        {{}, ""},
        {{{"LANG", "tr_TR.UTF-8"}}, "tr_TR.UTF-8"},
        {{{"LANGUAGE", "de_DE:en"}, {"LANG", "tr_TR.UTF-8"}}, "de_DE"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "ru_RU.UTF-8"},
        {{{"LC_MESSAGES", "pt_BR"}, {"LANG", "en_US.UTF-8"}}, "pt_BR"},
        {{{"LANG", "C"}}, ""},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "tr_TR.UTF-8"}}, ""},
        {{{"LANG", "POSIX"}}, ""},
    };
    // The first non-empty variable decides, and LANGUAGE keeps only its part before the first
    // colon. An empty LANGUAGE is skipped. C, C.UTF-8 or POSIX give an empty language without
    // looking at later variables such as LANG.
    for (const Case &c : cases) {
        LocaleEnvironment env(c.env);
        EXPECT_EQ(platform::SystemLanguage(), QString::fromLatin1(c.language)) << c.language;
    }
}

TEST(ChooseLanguage, TwoLettersOfThePreferredOrSystemLanguage)
{
    const QStringList all{QStringLiteral("ru"), QStringLiteral("en"), QStringLiteral("tr")};
    const QStringList enTr{QStringLiteral("en"), QStringLiteral("tr")};
    const QStringList trOnly{QStringLiteral("TR")};
    struct Case
    {
        QStringList available;
        const char *preferred;
        const char *lang; // LANG
        const char *chosen;
    } cases[] = {
        {all, "", "uk_UA.UTF-8", "ru"},
        {all, "", "hr-HR", "ru"},
        {all, "", "tr_TR.UTF-8", "tr"},
        {all, "", "pt_BR.UTF-8", "en"},
        {all, "", "ru_RU.UTF-8", "ru"},
        {all, "", "C", "en"},
        {all, "en.UTF-8", "tr_TR.UTF-8", "en"},
        {all, "TR-tr", "", "tr"},
        {all, "t", "", "en"},
        {enTr, "", "uk_UA.UTF-8", "en"},
        {trOnly, "", "pt_BR", ""},
        {trOnly, "", "tr_TR", "tr"},
    };
    // The cases show these rules. The preferred language wins over LANG, only the first two
    // letters count, and case is ignored. Texts for uk and hr map to ru when ru is available, and
    // any other miss falls back to en. A one-letter preference counts as none, and with no en
    // available the answer is empty. The answer is lower-case even when the list holds "TR".
    for (const Case &c : cases) {
        // Only LANG is set; the other three variables are unset for the case.
        LocaleEnvironment env({{"LANG", c.lang}});
        EXPECT_EQ(ChooseLanguage(c.available, QString::fromLatin1(c.preferred)),
                  QString::fromLatin1(c.chosen))
            << c.preferred << " / " << c.lang;
    }
}

// Builds the saved bytes of a table from the given UTF-8 pairs; an empty list gives an empty but
// valid table.
QByteArray tableBytes(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    TllBinaryLangData table;
    for (const auto &[source, translation] : pairs)
        table.AddTranslation(QString::fromUtf8(source), QString::fromUtf8(translation));
    TMemoryStream stream;
    table.SaveToStream(stream);
    return stream.Bytes();
}

// A view over the QByteArray that does not own it and is valid only while that array lives. This
// is why the byte arrays in the tests outlive their resource lists.
std::span<const uint8_t> span(const QByteArray &bytes)
{
    return {reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size())};
}

class SetupLocalizer : public testing::Test
{
protected:
    void TearDown() override { ClearLocalizer(); }
    // Members are built before SetUp and destroyed after TearDown, so every test here sees
    // LANG=tr_TR.UTF-8 and no other locale variable.
    LocaleEnvironment env{{"LANG", "tr_TR.UTF-8"}};
    const QString install = QString::fromUtf8("Установить");
};

TEST_F(SetupLocalizer, InstallsTheTableOfTheChosenLanguage)
{
    const QByteArray ruBytes = tableBytes({});
    const QByteArray en = tableBytes({{"Установить", "Install"}});
    const QByteArray tr = tableBytes({{"Установить", "Yükle"}});
    const TllLanguageResource resources[] = {
        {"ll_ru", span(ruBytes)}, {"LL_En", span(en)}, {"ll_tr", span(tr)}, {"ll_en_gb", span(en)}};
    // Resource names match the ll_ prefix regardless of case and give each lower-case language
    // once, in list order; ll_en_gb adds no fourth entry.
    EXPECT_EQ(GetAvailableLanguages(resources),
              (QStringList{QStringLiteral("ru"), QStringLiteral("en"), QStringLiteral("tr")}));

    struct Case
    {
        const char *preferred;
        const char *language;
        QString text;
    } cases[] = {
        {"", "tr", QString::fromUtf8("Yükle")},
        {"en", "en", QStringLiteral("Install")},
        {"ru", "ru", install},
        {"de", "en", QStringLiteral("Install")},
    };
    // With no preference the system language tr wins, and an unavailable de falls back to en.
    // Choosing ru installs an empty table, under which Translate returns the source text.
    for (const Case &c : cases) {
        // Clearing first makes each case prove its own install rather than rely on what the
        // previous case left.
        ClearLocalizer();
        EXPECT_EQ(SetupInjectedLocalizer(resources, QString::fromLatin1(c.preferred)),
                  QString::fromLatin1(c.language));
        EXPECT_EQ(GetLocalizerLanguage(), QString::fromLatin1(c.language));
        EXPECT_EQ(Translate(install), c.text) << c.preferred;
    }
}

TEST_F(SetupLocalizer, DamagedOrMissingTableInstallsNothing)
{
    const QByteArray good = tableBytes({{"Установить", "Yükle"}});
    const QByteArray cut = good.left(good.size() - 2);
    const QByteArray foreign("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const TllLanguageResource damaged[] = {{"ll_tr", span(cut)}};
    const TllLanguageResource notPng[] = {{"ll_tr", span(foreign)}};
    const TllLanguageResource onlyDe[] = {{"ll_de", span(good)}};
    // Covers a table cut short, bytes that are not a table, a list whose only language cannot be
    // chosen with LANG tr and no en, and an empty list. Each must install nothing and return an
    // empty language.
    for (TllLanguageResources resources : {TllLanguageResources(damaged), TllLanguageResources(notPng),
                                           TllLanguageResources(onlyDe), TllLanguageResources()}) {
        ClearLocalizer();
        EXPECT_EQ(SetupInjectedLocalizer(resources), QString());
        EXPECT_EQ(GetLocalizerLanguage(), QString());
        EXPECT_EQ(Translate(install), install);
    }
}

// A component with text properties of every kind the translation meets.
class TextComponent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text MEMBER m_text)
    Q_PROPERTY(QString hint READ hint WRITE setHint)
    Q_PROPERTY(QString caption READ caption)
    Q_PROPERTY(QStringList items MEMBER m_items)
    Q_PROPERTY(int count MEMBER m_count)

public:
    QString hint() const { return m_hint.isEmpty() ? m_text : m_hint; } // follows the text when unset
    void setHint(const QString &hint)
    {
        m_hint = hint;
        // Counts writes, so a test can see whether translation wrote a property whose text had no
        // translation.
        ++hintWrites;
    }
    QString caption() const { return m_text; }

    QString m_text;
    QString m_hint;
    QStringList m_items;
    int m_count = 0;
    int hintWrites = 0;
};

// A subclass with its own meta-object, used to check that loaded procedures are inherited and can
// be overridden per class.
class SubComponent : public TextComponent
{
    Q_OBJECT
};

class LoadedComponents : public testing::Test
{
protected:
    // Installs a TllLocaliser over a table built in memory. The table includes a chained entry, so
    // a text translated twice shows up as "twice".
    void SetUp() override
    {
        auto table = std::make_unique<TllBinaryLangData>();
        table->AddTranslation(QString::fromUtf8("Файл"), QStringLiteral("File"));
        table->AddTranslation(QString::fromUtf8("Файл…"), QStringLiteral("File..."));
        table->AddTranslation(QString::fromUtf8("Список"), QStringLiteral("List"));
        // A translation of a translation: shows up wherever a text is translated twice.
        table->AddTranslation(QStringLiteral("File"), QStringLiteral("twice"));
        SetLocalizer(std::make_shared<TllLocaliser>(std::move(table)), QStringLiteral("en"));
    }
    // Undoes every global registration the tests make: the hook, both per-class procedures and the
    // localiser.
    void TearDown() override
    {
        RemoveComponentLoadedHook();
        SetComponentLoadedProc(TextComponent::staticMetaObject, nullptr);
        SetComponentLoadedProc(SubComponent::staticMetaObject, nullptr);
        ClearLocalizer();
    }
};

TEST_F(LoadedComponents, WritableTextPropertiesAreTranslatedOnce)
{
    TextComponent c;
    c.setObjectName(QStringLiteral("Name"));
    c.m_text = QString::fromUtf8("Файл");
    c.m_items = {QString::fromUtf8("Список")};
    TranslateComponentProperties(&c);
    EXPECT_EQ(c.m_text, QStringLiteral("File"));
    // The hint followed the text: it is translated from the source text, not from "File".
    EXPECT_EQ(c.hint(), QStringLiteral("File"));
    EXPECT_EQ(c.objectName(), QStringLiteral("Name"));              // no translation: left as it is
    EXPECT_EQ(c.m_items, QStringList{QString::fromUtf8("Список")}); // string lists are left alone

    // Nothing without a translation is written.
    TextComponent plain;
    plain.m_text = QStringLiteral("plain");
    TranslateComponentProperties(&plain);
    EXPECT_EQ(plain.hintWrites, 0);
    // A null component must do nothing.
    TranslateComponentProperties(nullptr);
}

// Records each step with the component's text as it is when the step runs, which shows whether
// translation came first.
QStringList g_steps;
void textStep(QObject *component)
{
    g_steps << QStringLiteral("text:") + static_cast<TextComponent *>(component)->m_text;
}
void subStep(QObject *component)
{
    g_steps << QStringLiteral("sub:") + static_cast<TextComponent *>(component)->m_text;
}

TEST_F(LoadedComponents, HookTranslatesBeforeEachClasssOwnStepUntilRemoved)
{
    g_steps.clear();
    // Setting returns the previous procedure, which is null for a class that had none.
    EXPECT_EQ(SetComponentLoadedProc(TextComponent::staticMetaObject, &textStep), nullptr);
    EXPECT_EQ(GetComponentLoadedProc(SubComponent::staticMetaObject), &textStep); // inherited
    SetComponentLoadedProc(SubComponent::staticMetaObject, &subStep);

    InstallComponentLoadedHook();
    InstallComponentLoadedHook(); // a second install changes nothing
    EXPECT_TRUE(ComponentLoadedHookInstalled());
    // Installing the hook puts a wrapper in place of the registered procedure, so the getter no
    // longer returns textStep.
    EXPECT_NE(GetComponentLoadedProc(TextComponent::staticMetaObject), &textStep);
    TextComponent text;
    SubComponent sub;
    QObject plain;
    text.m_text = sub.m_text = QString::fromUtf8("Файл");
    plain.setObjectName(QString::fromUtf8("Файл…"));
    EXPECT_TRUE(ComponentLoaded(&text));
    EXPECT_TRUE(ComponentLoaded(&sub));
    EXPECT_TRUE(ComponentLoaded(&plain)); // a class without a step of its own is covered too
    EXPECT_FALSE(ComponentLoaded(&text)); // once per component
    // Both steps saw "File", so translation ran before each class's own procedure. The plain
    // QObject has no procedure of its own and adds no step.
    EXPECT_EQ(g_steps, (QStringList{QStringLiteral("text:File"), QStringLiteral("sub:File")}));
    EXPECT_EQ(text.m_text, QStringLiteral("File"));
    EXPECT_EQ(plain.objectName(), QStringLiteral("File..."));

    RemoveComponentLoadedHook();
    EXPECT_FALSE(ComponentLoadedHookInstalled());
    // Removing the hook restores exactly what was registered for each class and leaves QObject
    // without a procedure.
    EXPECT_EQ(GetComponentLoadedProc(TextComponent::staticMetaObject), &textStep);
    EXPECT_EQ(GetComponentLoadedProc(SubComponent::staticMetaObject), &subStep);
    EXPECT_EQ(GetComponentLoadedProc(QObject::staticMetaObject), nullptr);
    g_steps.clear();
    TextComponent later;
    later.m_text = QString::fromUtf8("Файл");
    ComponentLoaded(&later);
    // After removal only the registered step runs, and it sees the untranslated text.
    EXPECT_EQ(g_steps, QStringList{QString::fromUtf8("text:Файл")});
}

} // namespace

#include "llLocalizerUnitTest.moc"
