#pragma once
// The exception classes of the run time. Every class reports its own name (shown to users as
// "Class: message"), and the base constructor is where stack capture and the dump hook attach.

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

class Exception : public std::exception
{
public:
    // Derived classes pass Notify::No to their base and notify once they are complete, so the
    // create hook sees every object once, with its final class.
    enum class Notify { Yes, No };

    explicit Exception(const QString &message, Notify notify = Notify::Yes);
    ~Exception() override;

    Exception(const Exception &) = default;
    Exception &operator=(const Exception &) = default;

    // The run time's name of the class ("Exception", "EReadError", ...).
    virtual const char *ClassName() const { return "Exception"; }
    // Re-raises a copy of this object with its dynamic type.
    [[noreturn]] virtual void Raise() const { throw *this; }

    const QString &Message() const { return m_message; }
    void SetMessage(const QString &message);
    // Stack trace captured when the object was made (empty unless a capture hook is installed).
    const QString &StackTrace() const { return m_stackTrace; }
    void SetStackTrace(const QString &trace) { m_stackTrace = trace; }

    const char *what() const noexcept override { return m_utf8.constData(); }

    // Called with every exception object as it is made (stack capture, dump mode).
    using CreateHook = std::function<void(Exception &)>;
    static void SetCreateHook(CreateHook hook);
    // The hook installed now (empty when none), for a hook that chains to the one it replaces.
    static CreateHook GetCreateHook();

protected:
    void Created();

private:
    QString m_message;
    QString m_stackTrace;
    QByteArray m_utf8;
};

// "Class: message" as the run time shows an exception object.
QString ExceptionText(const std::exception &e);
// The class name of an exception object; "Exception" for foreign ones, "EOutOfMemory" for a failed
// allocation.
QString ExceptionClassName(const std::exception &e);
// The message of an exception object: what() of a foreign one, "Out of memory" for a failed allocation.
QString ExceptionMessage(const std::exception &e);

#define VELCREST_DECLARE_EXCEPTION(Name, Base)                                                     \
    class Name : public Base                                                                       \
    {                                                                                              \
    public:                                                                                        \
        explicit Name(const QString &message, Notify notify = Notify::Yes)                         \
            : Base(message, Notify::No)                                                            \
        {                                                                                          \
            if (notify == Notify::Yes)                                                             \
                Created();                                                                         \
        }                                                                                          \
        const char *ClassName() const override { return #Name; }                                   \
        [[noreturn]] void Raise() const override { throw *this; }                                  \
    }

// The silent abort: ends a run without an error message.
class EAbort : public Exception
{
public:
    EAbort() : EAbort(QStringLiteral("Operation aborted")) {}
    explicit EAbort(const QString &message, Notify notify = Notify::Yes) : Exception(message, Notify::No)
    {
        if (notify == Notify::Yes)
            Created();
    }
    const char *ClassName() const override { return "EAbort"; }
    [[noreturn]] void Raise() const override { throw *this; }
};

VELCREST_DECLARE_EXCEPTION(EConvertError, Exception);
VELCREST_DECLARE_EXCEPTION(EListError, Exception);
VELCREST_DECLARE_EXCEPTION(EArgumentException, Exception);
VELCREST_DECLARE_EXCEPTION(EOSError, Exception);
VELCREST_DECLARE_EXCEPTION(EInOutError, Exception);
VELCREST_DECLARE_EXCEPTION(ENotSupportedException, Exception);
VELCREST_DECLARE_EXCEPTION(EStreamError, Exception);
VELCREST_DECLARE_EXCEPTION(EFilerError, EStreamError);
VELCREST_DECLARE_EXCEPTION(EFCreateError, EStreamError);
VELCREST_DECLARE_EXCEPTION(EFOpenError, EStreamError);

class EReadError : public EFilerError
{
public:
    EReadError() : EReadError(QStringLiteral("Stream read error")) {}
    explicit EReadError(const QString &message, Notify notify = Notify::Yes) : EFilerError(message, Notify::No)
    {
        if (notify == Notify::Yes)
            Created();
    }
    const char *ClassName() const override { return "EReadError"; }
    [[noreturn]] void Raise() const override { throw *this; }
};

class EWriteError : public EFilerError
{
public:
    EWriteError() : EWriteError(QStringLiteral("Stream write error")) {}
    explicit EWriteError(const QString &message, Notify notify = Notify::Yes) : EFilerError(message, Notify::No)
    {
        if (notify == Notify::Yes)
            Created();
    }
    const char *ClassName() const override { return "EWriteError"; }
    [[noreturn]] void Raise() const override { throw *this; }
};

// The texts of the run time's common failures.
namespace RtlText {
inline const char *const CreateFileError = "Cannot create file \"%s\". %s";
inline const char *const OpenFileError = "Cannot open file \"%s\". %s";
inline const char *const ListIndexError = "List index out of bounds (%d)";
inline const char *const InvalidInteger = "'%s' is not a valid integer value";
inline const char *const SeekNotImplemented = "%s.Seek not implemented";
inline const char *const OutOfMemory = "Out of memory";
} // namespace RtlText

class EOutOfMemory : public Exception
{
public:
    EOutOfMemory() : Exception(QString::fromLatin1(RtlText::OutOfMemory), Notify::No) { Created(); }
    const char *ClassName() const override { return "EOutOfMemory"; }
    [[noreturn]] void Raise() const override { throw *this; }
};

// errno as the system's message text.
QString SysErrorMessage(int error);

// A failed HRESULT of an IStream-style call. With an empty message the text is the system's error
// text for the code, or "OLE error %.8x" when the system has none.
class EOleSysError : public Exception
{
public:
    explicit EOleSysError(const QString &message, Notify notify = Notify::Yes)
        : EOleSysError(message, 0, 0, notify)
    {
    }
    EOleSysError(const QString &message, int32_t errorCode, int32_t helpContext, Notify notify = Notify::Yes)
        : Exception(message, Notify::No), m_errorCode(errorCode), m_helpContext(helpContext)
    {
        if (message.isEmpty() && errorCode != 0) {
            QString text = SysErrorMessage(errorCode);
            if (text.isEmpty())
                text = QStringLiteral("OLE error %1").arg(static_cast<uint32_t>(errorCode), 8, 16, QLatin1Char('0'));
            SetMessage(text);
        }
        if (notify == Notify::Yes)
            Created();
    }
    const char *ClassName() const override { return "EOleSysError"; }
    [[noreturn]] void Raise() const override { throw *this; }
    int32_t ErrorCode() const { return m_errorCode; }
    int32_t HelpContext() const { return m_helpContext; }

private:
    int32_t m_errorCode = 0;
    int32_t m_helpContext = 0;
};
