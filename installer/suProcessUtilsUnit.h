#pragma once
// Running a helper program and collecting what it writes to standard output.

#include <QString>
#include <QStringList>

// Runs the program arguments[0] (looked up in PATH when it holds no "/") with the remaining
// arguments, passed as they are: no shell sees them, so names with quotes, "$" or backquotes stay
// plain text. Standard input is /dev/null; standard error is shared with this process. Every line of
// its standard output that ends with a line feed is added to `output` (when given), decoded as
// UTF-8 or, failing that, in the locale's character set; a carriage return before the line feed
// stays in the line and a last line without a line feed is dropped. Returns when the program has
// ended; its exit status is not examined and a program that cannot start adds nothing.
void RunCommand(const QStringList &arguments, QStringList *output);
