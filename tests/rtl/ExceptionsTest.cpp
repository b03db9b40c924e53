// How exception objects of every kind read as text.

#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

// Each object is rethrown and caught only as std::exception, so ExceptionText must tell the kind
// from the object itself. std::bad_alloc and its subclass std::bad_array_new_length both read as
// EOutOfMemory, and a plain runtime_error is reported under the base name Exception.
TEST(ExceptionText, EveryKindOfObjectReadsAsClassAndMessage)
{
    struct Case
    {
        std::exception_ptr error;
        QString text;
    };
    const Case cases[] = {
        {std::make_exception_ptr(EConvertError(QStringLiteral("bad number"))),
         QStringLiteral("EConvertError: bad number")},
        {std::make_exception_ptr(std::bad_alloc()), QStringLiteral("EOutOfMemory: Out of memory")},
        {std::make_exception_ptr(std::bad_array_new_length()), QStringLiteral("EOutOfMemory: Out of memory")},
        {std::make_exception_ptr(std::runtime_error("disk on fire")),
         QStringLiteral("Exception: disk on fire")},
    };
    for (const Case &c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception &e) {
            EXPECT_EQ(ExceptionText(e).toStdString(), c.text.toStdString());
        }
    }
}
