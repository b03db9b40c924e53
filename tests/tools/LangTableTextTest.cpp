/*
 * Tests the tab-separated translation table parser and checks the shipped tables against the
 * program sources. The first two tests feed small texts to ParseLangTable and LoadLangTable,
 * covering escapes, line numbers and each rejection message. The third scans the listed source
 * folders for literal texts passed to Translate and for strings in .ui forms, then requires every
 * shipped table to hold exactly that set of source texts, no more and no fewer.
 */
#include "tools/lltool/LangTableText.h"

#include "foundation/llBinaryLangFileUnit.h"
#include "rtl/Exceptions.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

QString ru(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(LangTableText, ReadsEntriesWithEscapes)
{
    const QString text = ru("# comment\n"
                            "\n"
                            "Установить\tInstall\r\n"
                            "Строка\\r\\nдве\\tтаб\\\\\tLine\\r\\ntwo\\ttab\\\\\n"
                            "Ошибка: \tError: \n");
    const QList<LangTableEntry> entries = ParseLangTable(text);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].source, ru("Установить"));
    EXPECT_EQ(entries[0].translation, QStringLiteral("Install"));
    EXPECT_EQ(entries[1].source, ru("Строка\r\nдве\tтаб\\"));
    EXPECT_EQ(entries[1].translation, QStringLiteral("Line\r\ntwo\ttab\\"));
    // Line numbers count skipped lines too, so the third entry reports 5.
    EXPECT_EQ(entries[2].line, 5);
    EXPECT_EQ(entries[2].translation, QStringLiteral("Error: ")); // trailing space kept

    TllBinaryLangData table;
    LoadLangTable(text, table);
    // Escapes are resolved before the table is filled, so lookup uses the real CR, LF, tab and
    // backslash.
    EXPECT_EQ(table.GetTranslation(ru("Строка\r\nдве\tтаб\\")), QStringLiteral("Line\r\ntwo\ttab\\"));
}

TEST(LangTableText, RefusesMistakesWithTheirLine)
{
    struct Case
    {
        const char *text;
        const char *message;
    } cases[] = {
        {"ok\tfine\nno tab here\n", "line 2: no tab"},
        {"\tempty source\n", "line 1: an empty text"},
        {"a\t\n", "line 1: an empty text"},
        {"a\\q\tb\n", "line 1: unknown escape"},
        {"a\\\tb\n", "line 1: a backslash ends the text"},
        {"a\tb\n#\na\tc\n", "line 3: the source text is given twice"},
        {"Программа %s есть\tProgram exists\n", "line 1: the translation's placeholders"},
        {"%d из %s\t%s of %d\n", "line 1: the translation's placeholders"},
    };
    // Every case must raise, and only the message prefix is compared, since messages such as the
    // unknown escape one carry more text after it. For example "a\\\tb" reaches the parser as a, a
    // backslash and a tab, so the source "a\" ends in a backslash.
    for (const Case &c : cases) {
        try {
            ParseLangTable(QString::fromUtf8(c.text));
            ADD_FAILURE() << c.text << ": accepted";
        } catch (const Exception &e) {
            EXPECT_TRUE(e.Message().startsWith(QLatin1String(c.message))) << e.Message().toStdString();
        }
    }
}

// The texts a program's code hands to Translate and its forms show (C++ literals joined and unescaped).
QSet<QString> shownTexts(const QStringList &folders)
{
    // Matches Translate(QStringLiteral(...)) whose argument is one or more adjacent string
    // literals; group 1 holds all of them, and the second pattern then splits them apart.
    static const QRegularExpression call(
        QStringLiteral(R"re(Translate\(\s*QStringLiteral\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*\))re"));
    // One literal's body, where any backslash escape, an escaped quote included, stays inside it.
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QSet<QString> texts;
    for (const QString &folder : folders) {
        // Both .cpp and .ui files are searched, including subfolders, under the source-tree root
        // the build passes in.
        QDirIterator it(QStringLiteral(VELCREST_SOURCE_DIR "/") + folder,
                        {QStringLiteral("*.cpp"), QStringLiteral("*.ui")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            const QByteArray bytes = file.readAll();
            // In a form, every string element not marked notr="true" and with nonempty text counts
            // as shown.
            if (path.endsWith(QLatin1String(".ui"))) {
                QXmlStreamReader xml(bytes);
                while (!xml.atEnd()) {
                    if (xml.readNext() == QXmlStreamReader::StartElement &&
                        xml.name() == QLatin1String("string") &&
                        xml.attributes().value(QLatin1String("notr")) != QLatin1String("true")) {
                        const QString text = xml.readElementText();
                        if (!text.isEmpty())
                            texts.insert(text);
                    }
                }
                continue;
            }
            const QString source = QString::fromUtf8(bytes);
            // Only calls whose argument is made of literals match; a text built from a variable or
            // a call is not collected.
            for (const QRegularExpressionMatch &m : call.globalMatch(source)) {
                QString text;
                for (const QRegularExpressionMatch &part : literal.globalMatch(m.captured(1)))
                    text += part.captured(1);
                // The joined literals are unescaped for quote, CR, LF and backslash, in that
                // order, to compare with the parsed table sources.
                text.replace(QLatin1String("\\\""), QLatin1String("\""))
                    .replace(QLatin1String("\\r"), QLatin1String("\r"))
                    .replace(QLatin1String("\\n"), QLatin1String("\n"))
                    .replace(QLatin1String("\\\\"), QLatin1String("\\"));
                texts.insert(text);
            }
        }
    }
    return texts;
}

TEST(LangTableText, ShippedTablesTranslateEveryTextTheProgramsShow)
{
    struct Program
    {
        const char *name;
        QStringList folders;
    } programs[] = {
        {"lumset", {QStringLiteral("installer"), QStringLiteral("gui"), QStringLiteral("foundation")}},
        {"lumvid",
         {QStringLiteral("launcher"), QStringLiteral("player"), QStringLiteral("net"), QStringLiteral("gui"),
          QStringLiteral("foundation")}},
    };
    for (const Program &program : programs) {
        const QSet<QString> shown = shownTexts(program.folders);
        // Requiring at least five texts catches a scan that finds almost nothing, for instance
        // through a wrong folder list.
        EXPECT_GE(shown.size(), 5) << program.name;
        // The en and tr tables of each program are both checked.
        for (const char *code : {"en", "tr"}) {
            const QString path = QStringLiteral(VELCREST_SOURCE_DIR "/resources/lang/%1/%2.tsv")
                                     .arg(QLatin1String(program.name), QLatin1String(code));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            QSet<QString> sources;
            for (const LangTableEntry &entry : ParseLangTable(QString::fromUtf8(file.readAll())))
                sources.insert(entry.source);
            // The check runs both ways: a shown text missing from the table fails, and so does a
            // table entry that no code shows.
            for (const QString &text : shown)
                EXPECT_TRUE(sources.contains(text))
                    << program.name << "/" << code << " lacks: " << text.toStdString();
            for (const QString &source : sources)
                EXPECT_TRUE(shown.contains(source))
                    << program.name << "/" << code << " has a text no code shows: " << source.toStdString();
        }
    }
}

} // namespace
