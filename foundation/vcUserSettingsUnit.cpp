/*
 * Implements TUserSettingsMac. Every keyed call validates the section, key and value first, then
 * works either on m_memIni (virt) or on the section's file. Reads open a fresh TMemIniFile on
 * FileName(). Writes open one, change it and call UpdateFile while a WriteTurn is held. The typed
 * setters and getters all funnel into SetString and readText, with integers parsed by
 * SettingsTextToInt and booleans stored as "1" or "0".
 */
#include "foundation/vcUserSettingsUnit.h"

#include "rtl/IntText.h"
#include "rtl/FileLock.h"
#include "rtl/MemIni.h"
#include "foundation/suStringUtilsUnit.h"
#include "platform/Folders.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Owner read and write only; set on every saved section file.
constexpr int kFileMode = 0600;

// CR or LF would break an INI line apart and NUL would cut a C path, so the checks refuse all
// three.
bool hasLineBreakOrNul(const QString &s)
{
    for (QChar c : s)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return true;
    return false;
}

// One read-modify-write of a section file at a time: threads of this process take turns on a mutex,
// and programs that lock take turns on the section's side lock file (".<Section>.lock"), so a write
// between another writer's read and save is not lost. A lock held longer than about two seconds is
// given up on rather than waited for.
class WriteTurn
{
public:
    // The process mutex is taken in the initializer, before the file lock, and stays held for the
    // whole turn.
    explicit WriteTurn(const QString &lockFile) : m_guard(processLock())
    {
        // O_NOFOLLOW refuses a symbolic link at the lock path; when the open fails the turn goes
        // on with the mutex alone.
        m_fd =
            ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
        // 200 tries 10 ms apart give the two-second limit; an error other than EWOULDBLOCK or
        // EINTR also ends the wait without the file lock.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (TryLockFile(m_fd, LOCK_EX) || (errno != EWOULDBLOCK && errno != EINTR))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Closing the descriptor drops the file lock; m_guard releases the mutex afterwards, since
    // members are destroyed after this body runs.
    ~WriteTurn()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WriteTurn(const WriteTurn &) = delete;
    WriteTurn &operator=(const WriteTurn &) = delete;

private:
    static std::mutex &processLock()
    {
        static std::mutex lock;
        return lock;
    }
    std::unique_lock<std::mutex> m_guard;
    int m_fd = -1;
};

} // namespace

TUserSettingsMac::TUserSettingsMac() : m_memIni(std::make_unique<TMemIniFile>(QString()))
{
    const char *home = getenv("HOME");
    if (!home || !*home)
        throw Exception(
            QString::fromUtf8("Невозможно получить имя домашней директории текущего пользователя."));
    m_directory = QFile::decodeName(home);
    // HOME "/Users/a" and "/Users/a/" both give "/Users/a/Library/Preferences/Velcrest/".
    if (!m_directory.endsWith(QLatin1Char('/')))
        m_directory += QLatin1Char('/');
    m_directory += QStringLiteral("Library/Preferences/Velcrest/");
    // A failure shows on the first write.
    platform::MakePrivateFolders(m_directory);
}

TUserSettingsMac::~TUserSettingsMac() = default;

void TUserSettingsMac::ChangeSection(const QString &sectionName)
{
    m_section = sectionName;
}

QString TUserSettingsMac::FileName() const
{
    return m_directory + m_section + QStringLiteral(".ini");
}

QString TUserSettingsMac::lockFileName() const
{
    // Section "Settings" gives ".Settings.lock", which is hidden and not matched by the "*.ini"
    // pattern in GetSections.
    return m_directory + QLatin1Char('.') + m_section + QStringLiteral(".lock");
}

void TUserSettingsMac::checkSection() const
{
    // The section names a file in the settings folder: nothing that leaves it or breaks a line.
    if (hasLineBreakOrNul(m_section) || m_section.contains(QLatin1Char('/')) ||
        m_section.contains(QStringLiteral("..")))
        throw EConvertError(QStringLiteral("Invalid settings section name \"%1\".").arg(m_section));
}

void TUserSettingsMac::checkName(const QString &name) const
{
    // EraseKey and SetString rely on this call for the section check.
    checkSection();
    if (hasLineBreakOrNul(name))
        throw EConvertError(QStringLiteral("Invalid settings key \"%1\": line breaks are not allowed.")
                                .arg(QString(name).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    // Keys the file could not give back: "=" ends a key, a line starting with ";" is a comment and
    // one starting with "[" may read as a section, and blanks around a key are not part of it.
    if (name.contains(QLatin1Char('=')) || name.startsWith(QLatin1Char(';')) ||
        name.startsWith(QLatin1Char('[')) || name != name.trimmed())
        throw EConvertError(QStringLiteral("Invalid settings key \"%1\".").arg(name));
}

void TUserSettingsMac::checkValue(const QString &value) const
{
    // Values may hold "=", ";" or blanks; only line breaks and NUL are refused.
    if (hasLineBreakOrNul(value))
        throw EConvertError(QStringLiteral("Invalid settings value: line breaks are not allowed."));
}

QStringList TUserSettingsMac::GetSections() const
{
    DIR *dir = ::opendir(QFile::encodeName(m_directory).constData());
    // A missing or unreadable folder raises instead of giving an empty list.
    if (!dir)
        throw EDirectoryNotFoundException(QStringLiteral("The specified path was not found"));
    QStringList sections;
    while (dirent *e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        struct stat st = {};
        const QByteArray path = QFile::encodeName(m_directory + name);
        // stat follows links, so a link to a regular .ini file counts as a section; folders and
        // broken links are skipped.
        if (!WildcardMatch(name, QStringLiteral("*.ini"), QLatin1Char('\\')) ||
            ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        sections.append(name.chopped(4));
    }
    ::closedir(dir);
    return sections;
}

QStringList TUserSettingsMac::GetKeys(bool virt) const
{
    // The virtual store needs no file, so the section is not checked here.
    if (virt)
        return m_memIni->ReadSection(m_section);
    checkSection();
    return TMemIniFile(FileName()).ReadSection(m_section);
}

void TUserSettingsMac::EraseKey(const QString &name, bool virt)
{
    checkName(name);
    if (virt) {
        m_memIni->DeleteKey(m_section, name);
        return;
    }
    // The turn spans opening the file and the UpdateFile save, so no other writer's change lands
    // between them.
    WriteTurn turn(lockFileName());
    TMemIniFile ini(FileName());
    ini.SetFileMode(kFileMode);
    ini.DeleteKey(m_section, name);
    ini.UpdateFile();
}

void TUserSettingsMac::SetString(const QString &name, const QString &value, bool virt)
{
    checkName(name);
    checkValue(value);
    if (virt) {
        m_memIni->WriteString(m_section, name, value);
        return;
    }
    // As in EraseKey, one turn covers the read, the change and the save.
    WriteTurn turn(lockFileName());
    TMemIniFile ini(FileName());
    ini.SetFileMode(kFileMode);
    ini.WriteString(m_section, name, value);
    ini.UpdateFile();
}

void TUserSettingsMac::SetString(const QString &nameFormat, std::initializer_list<FormatArg> args,
                                 const QString &value, bool virt)
{
    // The key is formatted first, so checkName sees the final name.
    SetString(Format(nameFormat, args), value, virt);
}

void TUserSettingsMac::SetInt(const QString &name, int32_t value, bool virt)
{
    SetString(name, QString::number(value), virt);
}

void TUserSettingsMac::SetBool(const QString &name, bool value, bool virt)
{
    SetString(name, value ? QStringLiteral("1") : QStringLiteral("0"), virt);
}

void TUserSettingsMac::SetBool(const QString &nameFormat, std::initializer_list<FormatArg> args, bool value,
                               bool virt)
{
    SetBool(Format(nameFormat, args), value, virt);
}

QString TUserSettingsMac::readText(const QString &name, const QString &def, bool virt) const
{
    if (virt)
        return m_memIni->ReadString(m_section, name, def);
    // A read never creates or saves the file.
    checkSection();
    return TMemIniFile(FileName()).ReadString(m_section, name, def);
}

QString TUserSettingsMac::GetString(const QString &name, const QString &def, bool virt) const
{
    return readText(name, def, virt);
}

QString TUserSettingsMac::GetString(const QString &nameFormat, std::initializer_list<FormatArg> args,
                                    const QString &def, bool virt) const
{
    return readText(Format(nameFormat, args), def, virt);
}

int32_t SettingsTextToInt(const QString &text, int32_t def)
{
    QString s = text;
    // "0x1F" becomes "$1F" before TryStrToInt; a bare "0x" is left as it is and parsed unchanged.
    if (s.size() > 2 && (s.startsWith(QLatin1String("0x")) || s.startsWith(QLatin1String("0X"))))
        s = QLatin1Char('$') + s.mid(2);
    int32_t value = 0;
    return TryStrToInt(s, value) ? value : def;
}

int32_t TUserSettingsMac::GetInt(const QString &name, int32_t def, bool virt) const
{
    // The text default is empty, so a missing key and an unparsable value both go through the same
    // conversion to a number or def.
    return SettingsTextToInt(readText(name, QString(), virt), def);
}

bool TUserSettingsMac::GetBool(const QString &name, bool def, bool virt) const
{
    // def becomes 1 or 0, so unparsable text gives def back, and any non-zero number, such as "2"
    // or "0x10", reads as true.
    return GetInt(name, def ? 1 : 0, virt) != 0;
}

bool TUserSettingsMac::GetBool(const QString &nameFormat, std::initializer_list<FormatArg> args, bool def,
                               bool virt) const
{
    return GetBool(Format(nameFormat, args), def, virt);
}
