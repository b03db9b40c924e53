#pragma once
// Helpers for name=value line lists (form fields of requests) and the process's random numbers
// (not for anything security-related).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <random>

// Lines of the form name=value; names compare without regard to case and are found at the first "=".
class NameValueList
{
public:
    NameValueList() = default;
    NameValueList(std::initializer_list<QString> lines) : m_lines(lines) {}

    static constexpr QChar NameValueSeparator = QLatin1Char('=');

    int Count() const { return int(m_lines.size()); }
    const QString &Strings(int index) const { return m_lines.at(index); }
    void SetStrings(int index, const QString &line) { m_lines[index] = line; }
    int Add(const QString &line);
    void Insert(int index, const QString &line) { m_lines.insert(index, line); }
    void Delete(int index) { m_lines.removeAt(index); }
    void Clear() { m_lines.clear(); }
    const QStringList &Lines() const { return m_lines; }

    // The text before the first "=" ("" for a line without one), and the text after it.
    QString Names(int index) const;
    QString ValueFromIndex(int index) const;
    // The index of the first line whose name is `name` (ignoring case), or -1.
    int IndexOfName(const QString &name) const;
    // The value of the first line named `name`; "" when there is none.
    QString Values(const QString &name) const;

private:
    QStringList m_lines;
};

// The list as the general line-list type (no copy).
NameValueList &AsStrings(NameValueList &list);
const NameValueList &AsStrings(const NameValueList &list);
// The value of the first line named `name`; "" when there is none.
QString GetStringsValue(const NameValueList &list, const QString &name);
// Replaces the first line named `name` in place with "name=value" (kept also for an empty value),
// or appends that line when there is none.
void SetStringsValue(NameValueList &list, const QString &name, const QString &value);

// Seeds the process's generator afresh from the system's entropy source. The generator is seeded
// once on first use anyway.
void Randomize();
// A number in [0, range); 0 for a range of 0 or less.
int32_t Random(int32_t range);

// The unit's helper type names. TBitNumber is the number of a bit in a 32-bit set (0..31). A helper of
// the root object class adds nothing these programs use: TObjectHelper<T> is T itself. The
// name=value list helper gives the three operations above as members.
using TBitNumber = uint8_t;
constexpr TBitNumber MaxBitNumber = 31;

template <typename T> using TObjectHelper = T;

class TStringListHelper
{
public:
    explicit TStringListHelper(NameValueList &list) : m_list(list) {}

    NameValueList &AsStrings() const { return ::AsStrings(m_list); }
    QString GetStringsValue(const QString &name) const { return ::GetStringsValue(m_list, name); }
    void SetStringsValue(const QString &name, const QString &value) const { ::SetStringsValue(m_list, name, value); }

private:
    NameValueList &m_list;
};
