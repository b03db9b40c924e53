/*
 * Provides name=value lookup over a plain line list, and a process-wide random generator. Name
 * lookups split each line at its first '=' and compare the name part without regard to case.
 * SetStringsValue builds on IndexOfName to overwrite a line or append one. Randomize and Random
 * share one lazily created mt19937_64 guarded by a mutex.
 */
#include "foundation/suCommonUnit.h"

#include <mutex>

int NameValueList::Add(const QString &line)
{
    m_lines.append(line);
    return int(m_lines.size()) - 1;
}

QString NameValueList::Names(int index) const
{
    const QString &line = m_lines.at(index);
    const qsizetype at = line.indexOf(NameValueSeparator);
    // A line without '=' has no name, so IndexOfName never matches it.
    return at < 0 ? QString() : line.left(at);
}

QString NameValueList::ValueFromIndex(int index) const
{
    const QString &line = m_lines.at(index);
    const qsizetype at = line.indexOf(NameValueSeparator);
    return at < 0 ? QString() : line.mid(at + 1);
}

int NameValueList::IndexOfName(const QString &name) const
{
    for (int i = 0; i < Count(); ++i) {
        const QString &line = m_lines.at(i);
        const qsizetype at = line.indexOf(NameValueSeparator);
        // Only the text before the first '=' is compared: for "a=b=c" the name is "a" and the
        // value is "b=c".
        if (at >= 0 && QStringView(line).left(at).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString NameValueList::Values(const QString &name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? QString() : ValueFromIndex(i);
}

NameValueList &AsStrings(NameValueList &list)
{
    return list;
}

const NameValueList &AsStrings(const NameValueList &list)
{
    return list;
}

QString GetStringsValue(const NameValueList &list, const QString &name)
{
    return list.Values(name);
}

void SetStringsValue(NameValueList &list, const QString &name, const QString &value)
{
    int i = list.IndexOfName(name);
    // Appending a placeholder first lets the same SetStrings call serve both the replace and the
    // append case.
    if (i < 0)
        i = list.Add(QString());
    list.SetStrings(i, name + NameValueList::NameValueSeparator + value);
}

namespace {

struct Generator
{
    std::mutex lock;
    std::mt19937_64 engine{std::random_device{}()};
};

Generator &generator()
{
    // The function-local static is built on first use, seeding the engine once from random_device.
    static Generator g;
    return g;
}

} // namespace

void Randomize()
{
    Generator &g = generator();
    std::random_device device;
    // Four device draws feed seed_seq, giving more seed bits than a single 32-bit value.
    std::seed_seq seed{device(), device(), device(), device()};
    std::lock_guard guard(g.lock);
    g.engine.seed(seed);
}

int32_t Random(int32_t range)
{
    if (range <= 0)
        return 0;
    Generator &g = generator();
    std::lock_guard guard(g.lock);
    // Example: Random(6) yields 0 to 5 inclusive. The distribution is built per call, so it keeps
    // no state between calls.
    return std::uniform_int_distribution<int32_t>(0, range - 1)(g.engine);
}
