#pragma once
// What the user and the developer see when an exception is not handled: the standard text on
// standard error (with the stack trace when one was captured) and a stop alert titled
// "Application Error". Every path on which an exception would otherwise end the program unseen
// goes through FixedShowException: the start-up guard around main()'s start-up chain, the
// terminate handler (exceptions leaving a thread or a destructor), and the application object's
// event dispatch (gui/).

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>

// Modal alerts with the default button only (see platform/Alerts.h for where they go).
void ShowStopAlert(const QString &message, const QString &title);
void ShowNoteAlert(const QString &message, const QString &title);

namespace exception_reporting {

constexpr int kMaxStandardText = 1024;

// "Exception <class> in module <module> at <16 hex digits>.\n<message><.>\n", at most 1,024
// characters (never cut inside a surrogate pair). The "." follows a non-empty message that does not
// already end with one.
QString BuildStandardText(const QString &className, const QString &module, uintptr_t address,
                          const QString &message);

struct Report
{
    QString standardText; // written to standard error first
    QString stackText;    // "\nStack Trace\n" + trace, or empty
    QString alertText;    // what the stop alert shows
};

// The alert text rule: an exception object with a message (an Exception or a standard exception)
// shows its message, with the stack block appended only when the message contains "Access
// violation"; any other object shows the standard text.
QString AlertText(bool isException, const QString &message, const QString &standardText,
                  const QString &stackText);

// The report for an exception object in flight. Module and address are those of the code that threw
// it when that is known (see rtl/ThrowSites.h), else of the first frame of its stack trace.
Report MakeReport(std::exception_ptr error);

// The file name of the module holding `address` (text after the last "/"), or "<unknown>".
QString ModuleNameOf(uintptr_t address);
// The raise address recorded in a captured stack trace (its first frame), or 0.
uintptr_t FirstFrameAddress(const QString &stackTrace);

} // namespace exception_reporting

// Writes the report of `error` to standard error and shows the stop alert; returns when the alert
// has been closed.
void FixedShowException(std::exception_ptr error);

// The start-up guard: runs `startup` and returns its result; an exception escaping it is shown
// with FixedShowException and ends the process with exit code 1.
int RunGuarded(const std::function<int()> &startup);

// Shows `error` and ends the process with exit code 1 (standard streams flushed first).
[[noreturn]] void ShowExceptionAndExit(std::exception_ptr error);

// Installs the terminate handler that shows an exception leaving a thread (or any other path to
// std::terminate with an exception in flight) and ends the process with exit code 1.
void InstallUnhandledExceptionHandler();
