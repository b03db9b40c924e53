// The configuration tree: lookups by table path, parse failures and updates on a working copy.

#include "foundation/Configurator.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {
const QString kXml = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<config>
  <variable name="Top">top</variable>
  <table name="Params">
    <variable name="ID"/>
    <variable name="Name">Привет &lt;мир&gt;</variable>
    <variable name="Blank">  </variable>
    <variable name="Mixed">a<![CDATA[<b>]]>c</variable>
  </table>
  <table name="Params"><variable name="Second">hidden</variable></table>
  <table name="A"><table name="B"><variable name="V">inner</variable></table></table>
  <table name="B"><variable name="V">outer</variable></table>
</config>)");

// Every lookup passes the marker "<default>" as the fallback, so a test can tell a missing
// variable from one that is present with empty text.
QString get(const TConfigurator &c, const char *path, const char *name)
{
    return c.GetVariable(QString::fromUtf8(path), QString::fromUtf8(name), QStringLiteral("<default>"));
}
} // namespace

TEST(Configurator, LookupTable)
{
    TConfigurator config;
    config.LoadXML(kXml);
    // Each case is a table path, a variable name and the expected value. Paths split on
    // backslashes and names match case-sensitively ("id" misses "ID"). A top-level variable is not
    // found under a table, and "A" does not reach the variable of its inner table B. Entities and
    // CDATA are decoded, and whitespace-only text is kept as it is.
    const std::tuple<const char *, const char *, QString> cases[] = {
        {"", "Top", QStringLiteral("top")},
        {"", "ID", QStringLiteral("<default>")},
        {"Params", "ID", QString()}, // present without text: "" and not the default
        {"Params", "Name", QStringLiteral("Привет <мир>")},
        {"Params", "Blank", QStringLiteral("  ")},
        {"Params", "Mixed", QStringLiteral("a<b>c")},
        {"Params", "Second", QStringLiteral("<default>")}, // only the first Params is searched
        {"Params", "id", QStringLiteral("<default>")},
        {"A\\B", "V", QStringLiteral("inner")},
        {"B", "V", QStringLiteral("outer")},
        {"A", "V", QStringLiteral("<default>")},
        {"Missing", "ID", QStringLiteral("<default>")},
        {"A\\B\\C", "V", QStringLiteral("<default>")},
        {"A\\B\\", "V", QStringLiteral("inner")}, // a trailing backslash adds no level
        {"Params\\", "ID", QString()},
    };
    for (const auto &[path, name, expected] : cases)
        EXPECT_EQ(get(config, path, name), expected) << path << "/" << name;
}

TEST(Configurator, TextsWithoutElementsGiveAnEmptyConfig)
{
    // None of these texts has a root element. Loading one replaces the loaded tree with an empty
    // config instead of raising, so Top is gone while the written text still has a config root.
    for (const QString &text :
         {QString(), QStringLiteral("   "), QStringLiteral("<?xml version=\"1.0\"?>")}) {
        TConfigurator config;
        config.LoadXML(kXml);
        config.LoadXML(text);
        EXPECT_EQ(get(config, "", "Top"), QStringLiteral("<default>"));
        EXPECT_TRUE(config.GetXML().contains(QLatin1String("<config")));
    }
}

TEST(Configurator, MalformedTextRaisesAndKeepsTheDocument)
{
    TConfigurator config;
    config.LoadXML(kXml);
    // The bad texts are unclosed, mismatched or carry a broken attribute. After every raise the
    // earlier document must still answer, so a failed parse replaces nothing.
    for (const char *bad : {"<config><table name=\"x\"></config>", "<config>", "<a></b>", "<config a=>"}) {
        EXPECT_THROW(config.LoadXML(QString::fromUtf8(bad)), EXmlParseError) << bad;
        EXPECT_EQ(get(config, "A\\B", "V"), QStringLiteral("inner"));
    }
}

TEST(Configurator, CopiesThroughXmlTextKeepEveryValue)
{
    TConfigurator config;
    config.LoadXML(kXml);
    TConfigurator copy;
    // SetXML of GetXML's text rebuilds the tree. Every value, including the empty ID, the blank
    // text and the CDATA mix, must read back the same.
    copy.SetXML(config.GetXML());
    for (const auto &[path, name] : {std::pair{"", "Top"},
                                     {"Params", "ID"},
                                     {"Params", "Name"},
                                     {"Params", "Blank"},
                                     {"Params", "Mixed"},
                                     {"A\\B", "V"},
                                     {"B", "V"}})
        EXPECT_EQ(get(copy, path, name), get(config, path, name)) << path << "/" << name;
    // A fresh tree is the empty config document.
    TConfigurator fresh;
    EXPECT_TRUE(fresh.GetXML().contains(QLatin1String("<config />")));
}

TEST(Configurator, CopiesAndWorkingCopiesKeepEveryCharacter)
{
    // Carriage returns given as character references survive parsing; a copy must keep them.
    TConfigurator config;
    // The references &#13;, &#10; and &#9;, in the attribute and in the text, become the literal
    // control characters. The CDATA section joins the value as a plain "d".
    config.LoadXML(QStringLiteral("<config><table name=\"T&#13;1\">"
                                  "<variable name=\"V\">a&#13;b&#13;&#10;c&#9;<![CDATA[d]]></variable>"
                                  "</table></config>"));
    const QString table = QStringLiteral("T\r1");
    const QString value = QStringLiteral("a\rb\r\nc\td");
    ASSERT_EQ(config.GetVariable(table, QStringLiteral("V")), value);

    TConfigurator copy;
    // Assign, the working copy made by BeginUpdate and the commit by EndUpdate must each carry the
    // CR characters over.
    copy.Assign(config);
    EXPECT_EQ(copy.GetVariable(table, QStringLiteral("V")), value);
    // The copy is a document of its own.
    config.LoadXML(QStringLiteral("<config/>"));
    EXPECT_EQ(copy.GetVariable(table, QStringLiteral("V")), value);

    copy.BeginUpdate();
    EXPECT_EQ(copy.GetVariable(table, QStringLiteral("V")), value);
    copy.EndUpdate();
    EXPECT_EQ(copy.GetVariable(table, QStringLiteral("V")), value);
}

TEST(Configurator, WrittenTextAndFilesKeepCarriageReturns)
{
    // A raw CR in the written text would read back as LF: the text keeps it as a reference, in a
    // value, next to a line feed, and in a table name.
    const QString xml = QStringLiteral("<config><table name=\"T&#13;1\">"
                                       "<variable name=\"V\">&#13;</variable>"
                                       "<variable name=\"W\">a&#13;&#10;b&#13;&#13;c\n</variable>"
                                       "</table></config>");
    const QString table = QStringLiteral("T\r1");
    const std::pair<QString, QString> values[] = {{QStringLiteral("V"), QStringLiteral("\r")},
                                                  {QStringLiteral("W"), QStringLiteral("a\r\nb\r\rc\n")}};
    TConfigurator config;
    config.SetXML(xml);
    TConfigurator copy;
    copy.SetXML(config.GetXML());
    // The written text holds no raw CR, yet a copy rebuilt from it is textually identical, so each
    // CR must be written as a character reference.
    EXPECT_FALSE(config.GetXML().contains(QLatin1Char('\r')));
    EXPECT_EQ(copy.GetXML(), config.GetXML());

    const QString file = QDir::temp().filePath(QStringLiteral("cr-config.xml"));
    {
        // The block scope destroys saved after Save. Constructing loaded from the same path then
        // reads the file back.
        TUnsafeConfigurator saved(file);
        saved.SetXML(xml);
        saved.Save();
    }
    const TUnsafeConfigurator loaded(file);
    for (const auto &[name, value] : values) {
        ASSERT_EQ(config.GetVariable(table, name), value) << qPrintable(name);
        EXPECT_EQ(copy.GetVariable(table, name), value) << qPrintable(name);
        // Here the default is empty, so a missing variable fails against the expected value
        // instead of matching it.
        EXPECT_EQ(loaded.GetVariable(table, name, QString()), value) << qPrintable(name);
    }
    QFile::remove(file);
}

TEST(Configurator, UpdatesCommitOnlyOutsideExceptions)
{
    TConfigurator config;
    config.LoadXML(QStringLiteral("<config><variable name=\"v\">old</variable></config>"));
    const QString next = QStringLiteral("<config><variable name=\"v\">new</variable></config>");

    // Nested: only the outermost end commits; reads see the working copy meanwhile.
    config.BeginUpdate();
    config.BeginUpdate();
    config.LoadXML(next);
    config.EndUpdate();
    // After the inner EndUpdate the count is back to one and nothing is committed yet, but reads
    // already show the working copy.
    EXPECT_EQ(config.UpdateCount(), 1);
    EXPECT_EQ(get(config, "", "v"), QStringLiteral("new"));
    config.EndUpdate();
    EXPECT_EQ(get(config, "", "v"), QStringLiteral("new"));

    // Ended inside a handler: dropped.
    config.LoadXML(QStringLiteral("<config><variable name=\"v\">old</variable></config>"));
    // EndUpdate called inside the catch block, while the exception is being handled, discards the
    // working copy, so the value stays "old".
    try {
        config.BeginUpdate();
        config.LoadXML(next);
        throw std::runtime_error("failed");
    } catch (...) {
        config.EndUpdate();
    }
    EXPECT_EQ(get(config, "", "v"), QStringLiteral("old"));

    // Ended by a destructor during unwinding: dropped.
    struct Guard
    {
        TConfigurator &c;
        ~Guard() { c.EndUpdate(); }
    };
    // The Guard's destructor calls EndUpdate during stack unwinding, before the catch block runs.
    // That end is dropped too, and the count still returns to zero.
    try {
        config.BeginUpdate();
        Guard guard{config};
        config.LoadXML(next);
        throw std::runtime_error("failed");
    } catch (...) {
    }
    EXPECT_EQ(get(config, "", "v"), QStringLiteral("old"));
    EXPECT_EQ(config.UpdateCount(), 0);
}
