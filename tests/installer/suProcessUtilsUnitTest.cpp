/*
 * Checks RunCommand, which runs a program from an argument list and gathers its output as lines.
 * Only newline-ended lines are kept, and arguments reach the program exactly as given.
 */
#include "installer/suProcessUtilsUnit.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

TEST(RunCommand, SplitsCompleteLinesOnly)
{
    const QString longLine(3000, QLatin1Char('x'));
    struct Case
    {
        QStringList command;
        QStringList lines;
    };
    // Output with no final newline loses its last piece ("b"). A carriage return before the
    // newline stays in the line. A 3000-character line and non-ASCII text come back whole. A
    // failing or missing program gives no lines.
    const Case cases[] = {
        {{QStringLiteral("printf"), QStringLiteral("a\\nb")}, {QStringLiteral("a")}},
        {{QStringLiteral("printf"), QStringLiteral("x\\r\\n")}, {QStringLiteral("x\r")}},
        {{QStringLiteral("printf"), QStringLiteral("%s\\n%s\\n"), longLine, QStringLiteral("Привет")},
         {longLine, QStringLiteral("Привет")}},
        {{QStringLiteral("false")}, {}},
        {{QStringLiteral("/no/such/program")}, {}},
    };
    for (const Case &c : cases) {
        QStringList out;
        RunCommand(c.command, &out);
        EXPECT_EQ(out, c.lines) << c.command.join(QLatin1Char(' ')).left(40).toStdString();
    }
}

TEST(RunCommand, ArgumentsReachTheProgramUninterpreted)
{
    // The name holds quotes, $(...) and backticks. Any shell reading it would run touch and create
    // "pwned" in the working directory.
    const QString name = qEnvironmentVariable("HOME") + QStringLiteral("/we \"ird\" $(touch pwned) `x`.app");
    QStringList out;
    RunCommand({QStringLiteral("printf"), QStringLiteral("%s\\n"), name}, &out);
    EXPECT_EQ(out, QStringList{name});
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
}

} // namespace
