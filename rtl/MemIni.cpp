/*
 * Keeps an INI file as an ordered list of sections, each holding an ordered list of key/value
 * entries, and reads or writes the file as a whole. The constructor loads the file through
 * SetText, and the Read/Write/Delete methods edit the lists in memory. UpdateFile serialises
 * Text() back, and nothing reaches disk before it is called. Section names stay unique regardless
 * of case, because both parsing and WriteString reuse an existing section; keys loaded from text
 * may repeat.
 */
#include "rtl/MemIni.h"

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/WholeFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isQuoted(const QString &s)
{
    return s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"'));
}

// Values are read with the blanks around them trimmed, as INI readers do. A value that would lose
// something that way (blanks at an end) is written in double quotes, and so is one that would lose
// its own quotes; reading takes off a pair of quotes only around such a value, so a hand-written
// quoted text stays as it is.
QString unquoted(const QString &trimmed)
{
    if (!isQuoted(trimmed))
        return trimmed;
    const QString inner = trimmed.mid(1, trimmed.size() - 2);
    // Examples: `"  a "` reads as `  a ` and `""x""` reads as `"x"`, but `"abc"` keeps its quotes
    // because nothing inside needs them.
    return inner != inner.trimmed() || isQuoted(inner) ? inner : trimmed;
}

QString quotedForReading(const QString &value)
{
    // Quotes exactly when unquoted() would alter the text, so a Text() then SetText() round trip
    // returns each value unchanged.
    return value != value.trimmed() || unquoted(value) != value ? QLatin1Char('"') + value + QLatin1Char('"')
                                                                : value;
}
} // namespace

TMemIniFile::TMemIniFile(const QString &fileName) : m_fileName(fileName)
{
    // An empty name gives an empty object without touching the file system.
    if (fileName.isEmpty())
        return;
    // A missing file gives an empty object; a file that is there but cannot be read raises, so a
    // later save never replaces content that was not loaded.
    auto cannotOpen = [&](int error) {
        throw EFOpenError(Format(RtlText::OpenFileError, {fileName, SysErrorMessage(error)}));
    };
    int fd;
    do {
        // Retried while interrupted by a signal, so EINTR is not taken for an unreadable file.
        fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // ENOTDIR counts as missing: a path component that is not a folder means the file cannot
        // exist.
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        cannotOpen(errno);
    }
    struct stat st = {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd); // a folder of that name is no file
        return;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Reads 64 KiB at a time until end of file, and the descriptor is closed before any raise.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            cannotOpen(error);
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    ::close(fd);
    // Only a UTF-8 BOM is removed, and the remaining bytes are decoded as UTF-8.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    SetText(QString::fromUtf8(bytes));
}

void TMemIniFile::SetText(const QString &text)
{
    m_sections.clear();
    Section *current = nullptr;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')))
            continue;
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            const QString name = trimmed.mid(1, trimmed.size() - 2).trimmed();
            // A repeated section header continues the earlier section of that name, so its entries
            // are appended there.
            current = findSection(name);
            if (!current) {
                m_sections.push_back(Section{name, {}});
                current = &m_sections.back();
            }
            continue;
        }
        // Lines before the first section header are dropped.
        if (!current)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        // A line without '=' becomes a key with an empty value, and Text() writes it back as
        // "key=".
        if (eq < 0)
            current->entries.push_back(Entry{trimmed, QString()});
        else
            current->entries.push_back(Entry{line.left(eq).trimmed(), unquoted(line.mid(eq + 1).trimmed())});
    }
}

QString TMemIniFile::Text() const
{
    QString out;
    for (const Section &s : m_sections) {
        // Every section is followed by a blank line, including the last one.
        out += QLatin1Char('[') + s.name + QStringLiteral("]\n");
        for (const Entry &e : s.entries)
            out += e.key + QLatin1Char('=') + quotedForReading(e.value) + QLatin1Char('\n');
        out += QLatin1Char('\n');
    }
    return out;
}

const TMemIniFile::Section *TMemIniFile::findSection(const QString &name) const
{
    for (const Section &s : m_sections)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

// The returned pointer is valid only until m_sections changes, which is why code that pushes a
// section takes back() instead.
TMemIniFile::Section *TMemIniFile::findSection(const QString &name)
{
    for (Section &s : m_sections)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

QString TMemIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries)
            if (sameName(e.key, key))
                return e.value;
    return def;
}

void TMemIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    Section *s = findSection(section);
    if (!s) {
        // The new section keeps the caller's spelling, and later lookups match it in any case.
        m_sections.push_back(Section{section, {}});
        s = &m_sections.back();
    }
    for (Entry &e : s->entries)
        if (sameName(e.key, key)) {
            e.value = value;
            return;
        }
    s->entries.push_back(Entry{key, value});
}

bool TMemIniFile::ValueExists(const QString &section, const QString &key) const
{
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries)
            if (sameName(e.key, key))
                return true;
    return false;
}

bool TMemIniFile::SectionExists(const QString &section) const
{
    return findSection(section) != nullptr;
}

void TMemIniFile::DeleteKey(const QString &section, const QString &key)
{
    if (Section *s = findSection(section))
        for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
            if (sameName(it->key, key)) {
                // Returns after the first match, so a later duplicate of the key becomes the one
                // that is read.
                s->entries.erase(it);
                return;
            }
}

void TMemIniFile::EraseSection(const QString &section)
{
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it)
        if (sameName(it->name, section)) {
            m_sections.erase(it);
            return;
        }
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList names;
    for (const Section &s : m_sections)
        names << s.name;
    return names;
}

QStringList TMemIniFile::ReadSection(const QString &section) const
{
    QStringList keys;
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries)
            keys << e.key;
    return keys;
}

void TMemIniFile::UpdateFile() const
{
    // Writes Text() as UTF-8 without a BOM, using the mode set by SetFileMode.
    WriteFileWhole(m_fileName, Text().toUtf8(), static_cast<mode_t>(m_fileMode));
}
