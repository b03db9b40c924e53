/*
 * Turns an exception in flight into what the user and standard error see. MakeReport rethrows the
 * exception_ptr to learn its class, message, stack and throw site, then BuildStandardText and
 * AlertText shape the texts. FixedShowException writes them to descriptor 2 before the stop alert,
 * and ShowExceptionAndExit adds the exit with code 1. That exit is the shared end of RunGuarded
 * and of the terminate handler set by InstallUnhandledExceptionHandler.
 */
#include "foundation/suFixShowExceptionUnit.h"

#include "platform/Alerts.h"
#include "rtl/Exceptions.h"
#include "rtl/ThrowSites.h"

#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <iostream>
#include <memory>
#include <typeinfo>

void ShowStopAlert(const QString &message, const QString &title)
{
    platform::ShowAlert(platform::AlertLevel::Stop, message, title);
}

void ShowNoteAlert(const QString &message, const QString &title)
{
    platform::ShowAlert(platform::AlertLevel::Note, message, title);
}

namespace exception_reporting {

QString BuildStandardText(const QString &className, const QString &module, uintptr_t address,
                          const QString &message)
{
    const QString dot =
        (!message.isEmpty() && !message.endsWith(QLatin1Char('.'))) ? QStringLiteral(".") : QString();
    // The address is zero-padded to 16 hexadecimal digits and upper-cased, so 0x4a1f0 shows as
    // "000000000004A1F0".
    QString text = QStringLiteral("Exception %1 in module %2 at %3.\n%4%5\n")
                       .arg(className, module,
                            QStringLiteral("%1").arg(quint64(address), 16, 16, QLatin1Char('0')).toUpper(),
                            message, dot);
    // A text longer than kMaxStandardText is cut to that length. It is cut one unit shorter when
    // the last kept unit would be a high surrogate, so a high surrogate at index 1023 leaves 1023
    // units.
    if (text.size() > kMaxStandardText) {
        qsizetype cut = kMaxStandardText;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
    }
    return text;
}

QString AlertText(bool isException, const QString &message, const QString &standardText,
                  const QString &stackText)
{
    if (!isException)
        return standardText;
    // The match is case-sensitive, and nothing is appended when no stack was captured.
    if (!stackText.isEmpty() && message.contains(QLatin1String("Access violation"), Qt::CaseSensitive))
        return message + stackText;
    return message;
}

QString ModuleNameOf(uintptr_t address)
{
    Dl_info info{};
    // Address 0 (no throw site and no frame found) goes straight to "<unknown>". So does an
    // address dladdr cannot place, or a module without a file name.
    if (address != 0 && dladdr(reinterpret_cast<void *>(address), &info) && info.dli_fname &&
        *info.dli_fname) {
        const QString path = QString::fromLocal8Bit(info.dli_fname);
        // With no "/" lastIndexOf gives -1, so the whole path is kept.
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
    return QStringLiteral("<unknown>");
}

uintptr_t FirstFrameAddress(const QString &stackTrace)
{
    // Only the first line is searched, and the first "[0x…]" on it is taken; a value too big for
    // 64 bits fails to convert and gives 0.
    static const QRegularExpression frame(QStringLiteral("\\[0x([0-9a-fA-F]+)\\]"));
    const QString first = stackTrace.section(QLatin1Char('\n'), 0, 0);
    const QRegularExpressionMatch m = frame.match(first);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const qulonglong value = m.captured(1).toULongLong(&ok, 16);
    return ok ? static_cast<uintptr_t>(value) : 0;
}

namespace {

QString demangledCurrentType()
{
    // Called only from catch blocks here; a null type still yields the generic name.
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("Exception");
    int status = 0;
    // The demangled buffer is released with std::free; when demangling fails (status not 0) the
    // raw mangled name is shown.
    std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                 std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : type->name());
}

} // namespace

Report MakeReport(std::exception_ptr error)
{
    QString className;
    QString message;
    QString stack;
    uintptr_t address = 0;
    // Every exception object that carries a message (ours and the standard library's) is reported
    // with it; only objects of other types show the standard text alone.
    bool hasMessage = false;
    try {
        // Rethrowing is how the object's type is found; the catch order puts the own Exception
        // type before std::exception.
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        hasMessage = true;
        className = QString::fromLatin1(e.ClassName());
        message = e.Message();
        stack = e.StackTrace();
        address = ThrowSiteOf(e);
    } catch (const std::exception &e) {
        hasMessage = true;
        // Only bad_alloc is named through ExceptionClassName; every other standard exception gets
        // the demangled name of its dynamic type.
        className = dynamic_cast<const std::bad_alloc *>(&e) ? ExceptionClassName(e) : demangledCurrentType();
        message = ExceptionMessage(e);
        address = ThrowSiteOf(e);
    } catch (...) {
        className = demangledCurrentType();
    }
    // Only an Exception fills `stack`, so for other objects the address stays 0 unless ThrowSiteOf
    // gave one.
    if (address == 0)
        address = FirstFrameAddress(stack);
    Report report;
    report.standardText = BuildStandardText(className, ModuleNameOf(address), address, message);
    if (!stack.isEmpty())
        report.stackText = QStringLiteral("\nStack Trace\n") + stack;
    report.alertText = AlertText(hasMessage, message, report.standardText, report.stackText);
    return report;
}

} // namespace exception_reporting

void FixedShowException(std::exception_ptr error)
{
    // A null exception_ptr shows nothing.
    if (!error)
        return;
    const exception_reporting::Report report = exception_reporting::MakeReport(error);
    // Both C stdio and C++ stream buffers are flushed before writing straight to descriptor 2, so
    // earlier buffered output comes first and is not mixed into the report.
    std::fflush(stderr);
    std::cerr.flush();
    platform::WriteAll(2, report.standardText.toUtf8());
    if (!report.stackText.isEmpty())
        platform::WriteAll(2, report.stackText.toUtf8() + '\n');
    ShowStopAlert(report.alertText, QStringLiteral("Application Error"));
}

void ShowExceptionAndExit(std::exception_ptr error)
{
    try {
        FixedShowException(error);
    } catch (...) {
        // Reporting must not keep the process from ending with its code.
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no atexit handlers or static destructors, which is why the streams are flushed
    // just before.
    std::_Exit(1);
}

int RunGuarded(const std::function<int()> &startup)
{
    try {
        return startup();
    } catch (...) {
        // ShowExceptionAndExit never returns, so no value is needed after it.
        ShowExceptionAndExit(std::current_exception());
    }
}

void InstallUnhandledExceptionHandler()
{
    std::set_terminate([] {
        // With an exception in flight the process ends with code 1 via the report; otherwise a
        // fixed line goes to standard error and abort ends it.
        if (std::exception_ptr error = std::current_exception())
            ShowExceptionAndExit(error);
        platform::WriteAll(2, QByteArrayLiteral("terminate called without an active exception\n"));
        std::abort();
    });
}
