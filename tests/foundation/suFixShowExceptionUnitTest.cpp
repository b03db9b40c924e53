/*
 * Tests the exception reporting layer. BuildStandardText lays out a fixed two-line report, and
 * AlertText chooses what the alert shows. MakeReport turns any exception_ptr into both texts.
 * FixedShowException writes the standard text to stderr and passes the alert to the platform alert
 * sink. RunGuarded and the unhandled-exception handler are checked in death tests that expect exit
 * code 1. The later tests attach TExceptionStackInfo around each test so that thrown Exception
 * objects carry a stack trace, and they use three noinline functions as frames that are known to
 * be there.
 */
#include "foundation/suFixShowExceptionUnit.h"
#include "foundation/suExceptionStackInfoUnit.h"

#include "rtl/Exceptions.h"
#include "platform/Alerts.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace exception_reporting;

namespace {

// One input row for BuildStandardText, with the exact text it must produce.
struct StandardTextCase
{
    const char *className;
    const char *module;
    uintptr_t address;
    QString message;
    QString expected;
};

TEST(ExceptionReporting, StandardTextFollowsTheFixedLayout)
{
    // The address is padded to 16 upper-case hex digits, so 0x4010A0 becomes 00000000004010A0. A
    // message already ending in '.' gets no second period. An empty message leaves an empty second
    // line, so the text ends in "\n\n".
    const StandardTextCase cases[] = {
        {"EConvertError", "Lumset", 0x4010A0, QStringLiteral("bad number"),
         QStringLiteral("Exception EConvertError in module Lumset at 00000000004010A0.\nbad number.\n")},
        {"Exception", "libQt6Core.so.6", 0xDEADBEEFCAFEull, QStringLiteral("already ends."),
         QStringLiteral(
             "Exception Exception in module libQt6Core.so.6 at 0000DEADBEEFCAFE.\nalready ends.\n")},
        {"std::runtime_error", "<unknown>", 0, QString(),
         QStringLiteral("Exception std::runtime_error in module <unknown> at 0000000000000000.\n\n")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BuildStandardText(QString::fromLatin1(c.className), QString::fromLatin1(c.module),
                                    c.address, c.message),
                  c.expected);
}

TEST(ExceptionReporting, StandardTextIsCappedWithoutSplittingACharacter)
{
    // A message of emoji (two UTF-16 units each) long enough to cross the 1,024 limit at an odd offset.
    QString message;
    // 600 emoji at two UTF-16 units each make 1,200 units before the header, well past
    // kMaxStandardText.
    for (int i = 0; i < 600; ++i)
        message += QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString text = BuildStandardText(QStringLiteral("E"), QStringLiteral("m"), 1, message);
    // The length may be one below the limit: a cut that would leave a lone high surrogate at the
    // end drops that unit instead.
    EXPECT_LE(text.size(), kMaxStandardText);
    EXPECT_GE(text.size(), kMaxStandardText - 1);
    EXPECT_FALSE(text.back().isHighSurrogate());
}

TEST(ExceptionReporting, AlertTextRule)
{
    const QString stack = QStringLiteral("\nStack Trace\nframe");
    // The stack is appended as given, including its leading newline, only when the flag is true
    // and the message starts with "Access violation" in that exact case. An empty stack adds
    // nothing, and a false flag yields the standard text.
    EXPECT_EQ(AlertText(true, QStringLiteral("Access violation at 0"), QStringLiteral("std"), stack),
              QStringLiteral("Access violation at 0\nStack Trace\nframe"));
    EXPECT_EQ(AlertText(true, QStringLiteral("access violation"), QStringLiteral("std"), stack),
              QStringLiteral("access violation"));
    EXPECT_EQ(AlertText(true, QStringLiteral("Access violation"), QStringLiteral("std"), QString()),
              QStringLiteral("Access violation"));
    EXPECT_EQ(AlertText(false, QString(), QStringLiteral("standard text"), stack),
              QStringLiteral("standard text"));
}

// Throws and catches, so the exception_ptr holds an object that really went through a throw; it
// returns null if raise returns normally.
std::exception_ptr caught(const std::function<void()> &raise)
{
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ExceptionReporting, ReportsOfEveryKindOfObjectCarryTheirMessageAndWhereTheyWereThrown)
{
    // Message expects the exact text in the case. AnyMessage accepts any non-empty alert, because
    // the test does not fix the library's wording. StandardText expects the alert to equal the
    // standard text.
    enum class Alert { Message, AnyMessage, StandardText };
    struct Case
    {
        const char *what;
        std::exception_ptr error;
        QString head; // the standard text's first line up to " at "
        bool located; // a non-zero address
        Alert alert;
        QString message; // for Alert::Message
    };
    // An object from make_exception_ptr was never thrown, so its module is <unknown> and its
    // address zero. bad_alloc is reported as EOutOfMemory with "Out of memory". A thrown int has
    // no message, so its alert falls back to the standard text.
    const Case cases[] = {
        {"standard exception thrown here", caught([] { throw std::runtime_error("disk on fire"); }),
         QStringLiteral("Exception std::runtime_error in module foundation_tests"), true, Alert::Message,
         QStringLiteral("disk on fire")},
        {"thrown inside the C++ library", caught([] { (void)std::vector<int>().at(3); }),
         QStringLiteral("Exception std::out_of_range in module libstdc++.so.6"), true, Alert::AnyMessage,
         QString()},
        {"failed allocation", caught([] { throw std::bad_alloc(); }),
         QStringLiteral("Exception EOutOfMemory in module foundation_tests"), true, Alert::Message,
         QStringLiteral("Out of memory")},
        {"our own class, no stack capture", caught([] { throw EConvertError(QStringLiteral("bad number")); }),
         QStringLiteral("Exception EConvertError in module foundation_tests"), true, Alert::Message,
         QStringLiteral("bad number")},
        {"never thrown", std::make_exception_ptr(std::runtime_error("made")),
         QStringLiteral("Exception std::runtime_error in module <unknown>"), false, Alert::Message,
         QStringLiteral("made")},
        {"not an exception class", caught([] { throw 42; }),
         QStringLiteral("Exception int in module <unknown>"), false, Alert::StandardText, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Report report = MakeReport(c.error);
        // Only the class and the module are compared: the first line is cut at " at " because the
        // address differs from run to run.
        const QString first = report.standardText.section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(first.section(QStringLiteral(" at "), 0, 0).toStdString(), c.head.toStdString());
        EXPECT_EQ(first.endsWith(QStringLiteral(" at 0000000000000000.")), !c.located) << first.toStdString();
        if (c.alert == Alert::StandardText) {
            EXPECT_EQ(report.alertText, report.standardText);
            continue;
        }
        const QString message = c.alert == Alert::Message ? c.message : report.alertText;
        EXPECT_FALSE(message.isEmpty());
        EXPECT_EQ(report.alertText.toStdString(), message.toStdString());
        // The second line of the standard text is the message with one final period added if it
        // lacks one.
        EXPECT_EQ(report.standardText.section(QLatin1Char('\n'), 1, 1).toStdString(),
                  (message.endsWith(QLatin1Char('.')) ? message : message + QLatin1Char('.')).toStdString());
    }
}

TEST(ExceptionReporting, FixedShowExceptionAlertsWithTheMessage)
{
    QString shownMessage, shownTitle;
    // The lambda writes into locals of this test, so the sink is reset to empty before the test
    // ends to keep it from outliving them.
    platform::SetAlertSink([&](platform::AlertLevel, const QString &m, const QString &t) {
        shownMessage = m;
        shownTitle = t;
    });
    testing::internal::CaptureStderr();
    FixedShowException(
        std::make_exception_ptr(EConvertError(QStringLiteral("'x' is not a valid integer value"))));
    const std::string err = testing::internal::GetCapturedStderr();
    platform::SetAlertSink({});
    EXPECT_EQ(shownTitle, QStringLiteral("Application Error"));
    EXPECT_EQ(shownMessage, QStringLiteral("'x' is not a valid integer value"));
    // The exception comes from make_exception_ptr, so the module is <unknown> and the address is
    // all zeros, just as in MakeReport's "never thrown" case.
    EXPECT_NE(err.find("Exception EConvertError in module <unknown> at 0000000000000000.\n"
                       "'x' is not a valid integer value.\n"),
              std::string::npos);
}

int throwingStartup()
{
    throw EConvertError(QStringLiteral("bad start"));
}

TEST(ExceptionReportingDeathTest, StartupExceptionIsShownAndEndsWithCode1)
{
    // The threadsafe style re-executes the test binary for the child instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's output must hold the standard text first and, somewhere after it, the alert
    // title with the message.
    EXPECT_EXIT(RunGuarded(&throwingStartup), testing::ExitedWithCode(1),
                "Exception EConvertError in module .* at [0-9A-F]{16}\\.\nbad start\\.\n"
                "(.|\n)*Application Error: bad start");
}

TEST(ExceptionReportingDeathTest, ExceptionLeavingAThreadEndsWithCode1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exception leaves the worker thread uncaught; the installed handler must report it and
    // end the process with code 1.
    EXPECT_EXIT(
        {
            InstallUnhandledExceptionHandler();
            std::thread([] { throw EAbort(QStringLiteral("from a worker")); }).join();
        },
        testing::ExitedWithCode(1), "Exception EAbort in module .*\nfrom a worker\\.");
}

TEST(ExceptionReporting, GuardPassesTheResultThrough)
{
    // When nothing throws, RunGuarded returns the callable's own value.
    EXPECT_EQ(RunGuarded([] { return 7; }), 7);
}

} // namespace

// --- stack capture --------------------------------------------------------------------------------
// Named functions with external linkage, so the exported symbol table names them.

void velcrestThrowDeep1();
void velcrestThrowDeep2();
void velcrestThrowDeep3();

// noinline keeps each function as a frame of its own, so its name can appear in the trace.
__attribute__((noinline)) void velcrestThrowDeep3()
{
    throw EReadError(QStringLiteral("deep"));
}
__attribute__((noinline)) void velcrestThrowDeep2()
{
    velcrestThrowDeep3();
    // The empty asm statement after the call means the call is not the function's last action, so
    // it cannot become a tail call that drops this frame.
    asm volatile("");
}
__attribute__((noinline)) void velcrestThrowDeep1()
{
    velcrestThrowDeep2();
    asm volatile("");
}

namespace {

// Attaches stack capture before each test and detaches it after, so capture stays limited to these
// tests.
class StackCapture : public testing::Test
{
protected:
    void SetUp() override { TExceptionStackInfo::Attach(); }
    void TearDown() override { TExceptionStackInfo::Detach(); }
};

TEST_F(StackCapture, ExceptionCarriesTheThrowersFrames)
{
    QString stack;
    try {
        velcrestThrowDeep1();
    } catch (const Exception &e) {
        stack = e.StackTrace();
    }
    ASSERT_FALSE(stack.isEmpty());
    // Both the innermost and the outermost named frame must be present, so the trace spans the
    // whole call chain.
    EXPECT_TRUE(stack.contains(QStringLiteral("velcrestThrowDeep3"))) << stack.toStdString();
    EXPECT_TRUE(stack.contains(QStringLiteral("velcrestThrowDeep1")));
    // The capture's own frames and the notification are gone: the trace starts at the exception's
    // constructor or at the thrower.
    const QString first = stack.section(QLatin1Char('\n'), 0, 0);
    EXPECT_FALSE(first.contains(QStringLiteral("Capture"))) << first.toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("Created"))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral("EReadError")) ||
                first.contains(QStringLiteral("velcrestThrowDeep3")))
        << first.toStdString();
    // The line count is the newline count plus one, and it must not exceed the capture's frame
    // cap.
    EXPECT_LE(stack.count(QLatin1Char('\n')) + 1, TExceptionStackInfo::kMaxFrames);
}

TEST_F(StackCapture, ReportWritesTheStackAndNamesTheModule)
{
    // A sink that does nothing keeps the alert from being shown while stderr is inspected.
    platform::SetAlertSink([](platform::AlertLevel, const QString &, const QString &) {});
    testing::internal::CaptureStderr();
    try {
        velcrestThrowDeep1();
    } catch (...) {
        FixedShowException(std::current_exception());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    platform::SetAlertSink({});
    EXPECT_NE(err.find("in module foundation_tests at "), std::string::npos) << err;
    EXPECT_NE(err.find("\nStack Trace\n"), std::string::npos);
}

TEST(StackSymbols, EmptyForNoFrames)
{
    // GetSymbols with no frames gives an empty string.
    EXPECT_TRUE(TExceptionStackInfo::GetSymbols(nullptr, 0).isEmpty());
    TExceptionStackInfo info;
    // Capture given 1000 as its second argument records no frames in this test.
    TExceptionStackInfo::Capture(info, 1000);
    EXPECT_EQ(info.Count, 0);
}

} // namespace
