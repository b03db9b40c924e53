#pragma once
// The run time's Format: "%[index:][-][width][.precision]type" with the types
// d u x (integers), s (text), p (pointer, 16 upper-case hex digits), f e g n m (floating point)
// and "%%". An integer argument remembers whether it was 32 or 64 bits wide, so %x and %u of a
// negative 32-bit value print its two's complement in 32 bits. A bad format or an argument of the
// wrong kind raises EConvertError "Format '%s' invalid or incompatible with argument".

#include <QString>

#include <cstdint>
#include <initializer_list>

class FormatArg
{
public:
    enum class Kind { Int32, Int64, Float, Text, Pointer };

    FormatArg(int v) : m_kind(Kind::Int32), m_int(v) {}
    FormatArg(unsigned v) : m_kind(Kind::Int64), m_int(v) {}
    FormatArg(long v) : m_kind(Kind::Int64), m_int(v) {}
    FormatArg(long long v) : m_kind(Kind::Int64), m_int(v) {}
    FormatArg(unsigned long v) : m_kind(Kind::Int64), m_int(static_cast<int64_t>(v)) {}
    FormatArg(unsigned long long v) : m_kind(Kind::Int64), m_int(static_cast<int64_t>(v)) {}
    FormatArg(double v) : m_kind(Kind::Float), m_float(v) {}
    FormatArg(const QString &v) : m_kind(Kind::Text), m_text(v) {}
    FormatArg(const char *v) : m_kind(Kind::Text), m_text(QString::fromUtf8(v)) {}
    FormatArg(QChar v) : m_kind(Kind::Text), m_text(v) {}
    FormatArg(const void *v) : m_kind(Kind::Pointer), m_int(static_cast<int64_t>(reinterpret_cast<uintptr_t>(v))) {}

    Kind kind() const { return m_kind; }
    int64_t integer() const { return m_int; }
    double floating() const { return m_float; }
    const QString &text() const { return m_text; }

private:
    Kind m_kind;
    int64_t m_int = 0;
    double m_float = 0;
    QString m_text;
};

QString Format(const QString &format, std::initializer_list<FormatArg> args);
QString Format(const char *format, std::initializer_list<FormatArg> args);
