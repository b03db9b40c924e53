#include "installer/tgSetupUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "installer/suProcessUtilsUnit.h"
#include "platform/Applications.h"
#include "platform/Folders.h"
#include "platform/MainThreadSync.h"
#include "rtl/FileLock.h"
#include "rtl/Format.h"
#include "rtl/IntText.h"
#include "rtl/MemIni.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kSettingsSection = QStringLiteral("General");

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A folder, following links (as the checks before a removal see it).
bool directoryExists(const QString &path)
{
    struct stat st;
    return ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of a folder, each list sorted by name: folders, and everything else (links to
// folders included, as an entry that is not itself a folder). The attribute mask's hidden-entry bit
// (0x02) lets in names that start with a dot. An unreadable folder has none.
struct FolderEntries
{
    QStringList files;
    QStringList folders;
};

FolderEntries listFolder(const QString &path, int attr)
{
    FolderEntries entries;
    const QString folder = withSlash(path);
    const QByteArray name = native(folder);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return entries;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return entries;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *entryName = entry->d_name;
        if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0)
            continue;
        if (entryName[0] == '.' && !(attr & 0x02))
            continue;
        bool isDir = entry->d_type == DT_DIR;
        // Only a file system that does not give the kind is asked for it.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, entryName, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            isDir = S_ISDIR(st.st_mode);
        }
        (isDir ? entries.folders : entries.files) << QFile::decodeName(entryName);
    }
    ::closedir(dir);
    std::sort(entries.files.begin(), entries.files.end());
    std::sort(entries.folders.begin(), entries.folders.end());
    return entries;
}

bool isSymLink(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The run time's integer reading of an INI value: "0x" introduces hexadecimal like "$".
int readInteger(const TMemIniFile &ini, const QString &key, int def)
{
    QString value = ini.ReadString(kSettingsSection, key, QString());
    if (value.size() > 2 && value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = QLatin1Char('$') + value.mid(2);
    return StrToIntDef(value, def);
}

// "/" itself, the home folder and the applications folder are never deleted, whatever path text
// leads to them.
bool isProtectedFolder(const QString &path, const QString &applications)
{
    std::error_code ec;
    const auto canonical = [&](const QString &p) {
        return QString::fromStdString(
            std::filesystem::weakly_canonical(native(p).toStdString(), ec).string());
    };
    const auto strip = [](QString p) {
        while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
            p.chop(1);
        return p;
    };
    const QString target = strip(canonical(path));
    if (target.isEmpty() || target == QLatin1String("/"))
        return true;
    if (target == strip(canonical(applications)))
        return true;
    const QString home = qEnvironmentVariable("HOME");
    return !home.isEmpty() && target == strip(canonical(home));
}

// Why the applications folder can't be used safely: someone other than this user or root can change
// it or a folder on its way, and could swap what the installer works on for a link or a folder of
// their choosing (so root would delete, write or move a third user's files). "" when it can.
QString unsafeFolderText(const QString &applications)
{
    const QString culprit = platform::FolderOthersCanChange(applications);
    if (culprit.isEmpty())
        return QString();
    QString folder = applications;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return Format(Translate(QStringLiteral("Установка в папку %s невозможна: папку %s может изменить другой "
                                           "пользователь. Запретите другим пользователям запись в нее и "
                                           "повторите установку.")),
                  {folder, culprit});
}

} // namespace

// ---------------------------------------------------------------------------------------------------

TtgSetup::TSettings::TSettings(const QString &resourcesPath)
{
    const TMemIniFile ini(resourcesPath + QStringLiteral("settings.ini"));
    // A window smaller than this could not show its button and text, and one of 0 or less never
    // appears at all (nor can it be closed): such sizes take the defaults.
    m_width = readInteger(ini, QStringLiteral("Width"), kDefaultWidth);
    if (m_width < kMinWidth)
        m_width = kDefaultWidth;
    m_height = readInteger(ini, QStringLiteral("Height"), kDefaultHeight);
    if (m_height < kMinHeight)
        m_height = kDefaultHeight;
    m_background = ini.ReadString(kSettingsSection, QStringLiteral("Background"), QString());
    if (!m_background.isEmpty())
        m_background.prepend(resourcesPath);
    m_background2 = ini.ReadString(kSettingsSection, QStringLiteral("Background2"), QString());
    if (!m_background2.isEmpty())
        m_background2.prepend(resourcesPath);
    const QString language = GetLocalizerLanguage();
    const QString key =
        language.isEmpty() ? QStringLiteral("ru.ProdDescr") : language + QStringLiteral("ProdDescr");
    m_productDescription = ini.ReadString(kSettingsSection, key, QString());
    m_removeBeforeInstall =
        ini.ReadString(kSettingsSection, QStringLiteral("RemoveBeforeInstall"), QString());
}

// ---------------------------------------------------------------------------------------------------

TtgSetup::TtgSetup(const QString &bundlePath)
    : m_bundlePath(withSlash(bundlePath)),
      m_innerStorage(m_bundlePath + QStringLiteral("Contents/vcstorage/")),
      m_resourcesPath(m_bundlePath + QStringLiteral("Contents/Resources/")),
      m_applications(platform::ApplicationsFolder())
{
    m_settings = std::make_unique<TSettings>(m_resourcesPath);
}

TtgSetup::~TtgSetup()
{
    CancelInstall();
}

bool TtgSetup::IsPlainFolderName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.contains(QChar(0));
}

void TtgSetup::Validate(const TValidateFunc &validateProc)
{
    if (!CanWrite(m_applications, W_OK))
        throw EInsufficientPrivilegesToWrite(Translate(QStringLiteral("Нет доступа к папке Программы.")));
    // Before anything is touched: everything the job does in the applications folder goes by name,
    // which is safe only where nobody else can rename or replace what those names hold.
    const QString unsafe = unsafeFolderText(m_applications);
    if (!unsafe.isEmpty())
        throw EAbort(unsafe);

    // Nothing is removed until every check has passed and every question has been answered yes:
    // a declined question or an installer without programs leaves the earlier installations alone.
    const QStringList programs = FindFiles(m_innerStorage, 511, TFindTypes::ftDir);
    if (programs.isEmpty())
        throw EAbort(Translate(QStringLiteral("Инсталлятор не содержит программ для инсталляции.")));

    QStringList removals;
    const QString cancelled = Translate(QStringLiteral("Установка отменена."));
    const QString remove = Settings().RemoveBeforeInstall();
    if (IsPlainFolderName(remove) && directoryExists(m_applications + remove)) {
        if (!validateProc(
                Translate(QStringLiteral("Обнаружено, что программа уже установлена. Обновить ее?"))))
            throw EAbort(cancelled);
        removals << m_applications + remove;
    }

    for (const QString &name : programs) {
        const QString target = m_applications + name;
        if (removals.contains(target) || !directoryExists(target))
            continue;
        const QString question =
            programs.size() == 1
                ? Translate(QStringLiteral("Обнаружено, что программа уже установлена. Обновить ее?"))
                : Format(
                      Translate(QStringLiteral(
                          "Программа %s уже существует в папке Программы. Она будет обновлена. Продолжить?")),
                      {NameWithoutExtension(name)});
        if (!validateProc(question))
            throw EAbort(cancelled);
        removals << target;
    }

    // Removed by the copy job, once the new programs are whole.
    m_replace = removals;
}

void TtgSetup::Install(TInstallStatusProc installStatus, TInstallErrorProc installError)
{
    if (m_running.load() || (m_thread && !m_threadEnded.load()))
        return;
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
    m_installError = std::move(installError);
    m_installStatus = std::move(installStatus);
    m_terminated = false;
    m_threadEnded = false;
    m_running = true;
    m_thread = std::make_unique<std::thread>([this] { ThreadWork(); });
}

void TtgSetup::CancelInstall()
{
    if (!m_thread)
        return;
    m_terminated = true;
    platform::MainThreadSync::WaitUntil([this] { return m_threadEnded.load(); });
    m_thread->join();
    m_thread.reset();
}

namespace {

// A private folder in the applications folder that holds the programs while they are copied. It is
// locked for as long as this object lives, so that no other installer takes it for a leftover, and
// deleted with what it still holds when the object goes.
class StagingFolder
{
public:
    StagingFolder(TtgSetup &setup, const QString &applications) : m_setup(setup)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            QByteArray name = native(withSlash(applications) + QLatin1String(TtgSetup::kStagingPrefix) +
                                     QStringLiteral("XXXXXX"));
            if (!::mkdtemp(name.data()))
                throw EInOutError(SysErrorMessage(errno));
            const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st;
            // Another installer's clean-up may have taken it between its making and its lock. On a
            // file system without locks it is used unlocked: no clean-up takes it there.
            if (fd >= 0 && TryLockFile(fd, LOCK_EX) && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
                m_fd = fd;
                m_path = withSlash(QFile::decodeName(name));
                return;
            }
            if (fd >= 0)
                ::close(fd);
        }
        throw EInOutError(SysErrorMessage(EEXIST));
    }
    ~StagingFolder()
    {
        m_setup.DeleteDirectory(m_path);
        ::close(m_fd);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    // Ends with "/".
    const QString &Path() const { return m_path; }

private:
    TtgSetup &m_setup;
    QString m_path;
    int m_fd = -1;
};

bool renameFlagRefused(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The error for an entry that stands at a program's name and is not to be replaced: it names the
// program and the entry, so that the user can clear the way.
EInOutError entryInTheWay(const QString &target)
{
    QString path = target;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString program = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return EInOutError(Format(Translate(QStringLiteral("Программу %s невозможно установить: на ее месте уже "
                                                       "находится %s. Удалите или переименуйте это и "
                                                       "повторите установку.")),
                              {program, path}));
}

// Renames the entry `from` (a link as the link) to the new name `to` in the same file system. False
// when it is not there or can't move; a removal then leaves it as it is.
bool moveAside(const QString &from, const QString &to)
{
    QByteArray name = native(from);
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    const QByteArray aside = native(to);
    if (::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (!renameFlagRefused(errno))
        return false;
    struct stat st;
    return ::lstat(aside.constData(), &st) != 0 && errno == ENOENT &&
           ::rename(name.constData(), aside.constData()) == 0;
}

} // namespace

int TtgSetup::RemoveStagingLeftovers()
{
    int removed = 0;
    if (!unsafeFolderText(m_applications).isEmpty())
        return removed;
    const QString folder = withSlash(m_applications);
    const FolderEntries entries = listFolder(folder, 511);
    // A folder is ours when it has our prefix and is this user's; it is left when its installer
    // may still run (it holds its lock, or the file system keeps none).
    for (const QString &name : entries.folders) {
        if (!name.startsWith(QLatin1String(kStagingPrefix)))
            continue;
        const int fd =
            ::open(native(folder + name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && LockUnlessInUse(fd)) {
            DeleteDirectory(folder + name);
            ++removed;
        }
        ::close(fd);
    }
    for (const QString &name : entries.files) {
        if (!name.startsWith(QLatin1String(kCopyTempPrefix)))
            continue;
        if (DeleteFileUnlessHeld(folder + name))
            ++removed;
    }
    return removed;
}

void TtgSetup::placeProgram(const QString &staged, const QString &target, bool replace)
{
    const QByteArray from = native(staged);
    const QByteArray to = native(target);
    int error = 0;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    error = errno;
    if (renameFlagRefused(error)) {
        // A file system without the flag: the same, in two steps.
        struct stat st;
        if (::lstat(to.constData(), &st) != 0) {
            if (::rename(from.constData(), to.constData()) == 0)
                return;
            throw EInOutError(SysErrorMessage(errno));
        }
        error = EEXIST;
    }
    if (error != EEXIST && error != ENOTEMPTY)
        throw EInOutError(SysErrorMessage(error));
    // Something stands at the name: only an earlier installation the user agreed to replace goes,
    // and only while it is still the folder (or link to one) the question was about. A file, a
    // dangling link, a pipe or a folder that came after the questions stays, and the error says
    // what stands where.
    if (!replace || !directoryExists(target))
        throw entryInTheWay(target);
    // The new program takes the name in one step, and the earlier one is then deleted from the
    // staging folder.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        DeleteDirectory(staged);
        return;
    }
    error = errno;
    if (!renameFlagRefused(error))
        throw EInOutError(SysErrorMessage(error));
    // Without the exchange: the earlier program moves aside into the staging folder first, and back
    // when the new one cannot take its place.
    QString aside = staged;
    while (aside.endsWith(QLatin1Char('/')))
        aside.chop(1);
    aside += QStringLiteral(".earlier");
    const QByteArray asideName = native(aside);
    if (::rename(to.constData(), asideName.constData()) != 0)
        throw EInOutError(SysErrorMessage(errno));
    if (::rename(from.constData(), to.constData()) != 0) {
        error = errno;
        ::rename(asideName.constData(), to.constData());
        throw EInOutError(SysErrorMessage(error));
    }
    DeleteDirectory(aside);
}

void TtgSetup::ThreadWork()
{
    m_running = true;
    m_filesCopied = 0;
    try {
        // Checked again here for a job started without Validate: nothing is touched in a folder
        // that others can change.
        const QString unsafe = unsafeFolderText(m_applications);
        if (!unsafe.isEmpty())
            throw EInOutError(unsafe);
        // What a killed installation left in the applications folder.
        RemoveStagingLeftovers();
        const QStringList programs = FindFiles(m_innerStorage, 511, TFindTypes::ftDir);
        int totalFiles = 0;
        for (const QString &name : programs)
            totalFiles += CountFiles(m_innerStorage + name);

        const TOnFileCopied perFile = [&] {
            if (m_installStatus)
                m_installStatus(static_cast<int>(m_filesCopied * 100) / static_cast<double>(totalFiles),
                                false);
            if (m_terminated.load())
                throw EAbort(QString());
        };

        bool completed = true;
        QStringList targets;
        {
            // Each program is copied whole beside the applications folder and then renamed into
            // place: a killed job never leaves half a program under its name.
            const StagingFolder staging(*this, m_applications);
            for (const QString &name : programs) {
                const QString target = m_applications + name;
                const QString staged = staging.Path() + name;
                CopyDirectory(m_innerStorage + name, staged, perFile);
                if (m_terminated.load()) {
                    completed = false;
                    break;
                }
                const bool replace = m_replace.contains(target);
                placeProgram(staged, target, replace);
                if (replace)
                    removeDataFolders(target);
                targets << target;
                RegisterApplication(target);
                if (m_terminated.load()) {
                    completed = false;
                    break;
                }
            }
            // Earlier installations under other names go once every program is in place, each
            // moved whole into the staging folder first: a job killed while deleting it leaves it
            // there, for the next run to clear, never half of it under its own name.
            if (completed) {
                int aside = 0;
                for (const QString &path : std::as_const(m_replace)) {
                    if (targets.contains(path))
                        continue;
                    const QString moved = staging.Path() + QStringLiteral("earlier-%1").arg(++aside);
                    if (moveAside(path, moved))
                        DeleteDirectory(moved);
                    removeDataFolders(path);
                }
            }
        }
        // A cancelled job is not reported as finished.
        if (completed && m_installStatus)
            m_installStatus(100.0, true);
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        if (m_installError) {
            try {
                m_installError(ExceptionText(e));
            } catch (...) {
            }
        }
    } catch (...) {
        if (m_installError) {
            try {
                m_installError(QStringLiteral("Exception: "));
            } catch (...) {
            }
        }
    }
    m_running = false;
    m_threadEnded = true;
    platform::MainThreadSync::Wake();
}

QStringList TtgSetup::FindFiles(const QString &path, int attr, TFindTypes findType) const
{
    const FolderEntries entries = listFolder(path, attr);
    if (findType == TFindTypes::ftFile)
        return entries.files;
    if (findType == TFindTypes::ftDir)
        return entries.folders;
    QStringList all = entries.files + entries.folders;
    std::sort(all.begin(), all.end());
    return all;
}

void TtgSetup::DeleteDirectory(const QString &path)
{
    QString folder = withSlash(path);
    if (folder == QLatin1String("/"))
        return;
    QString bare = folder;
    bare.chop(1);
    // Only where nobody else can swap the folder, or one on its way, for a link meanwhile.
    if (!platform::FolderOthersCanChange(QFileInfo(bare).path()).isEmpty())
        return;
    // A link in place of the folder is removed itself; what it points to is left alone.
    if (isSymLink(bare)) {
        ::unlink(native(bare).constData());
        return;
    }
    if (!directoryExists(folder) || isProtectedFolder(folder, m_applications))
        return;
    // Through descriptors, never a link: a folder below that is swapped for a link meanwhile loses
    // the link, never what it points to.
    DeleteTree(bare);
}

void TtgSetup::RemoveApplication(const QString &path)
{
    DeleteDirectory(path);
    removeDataFolders(path);
}

void TtgSetup::removeDataFolders(const QString &path)
{
    QString name = path;
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.endsWith(QLatin1String(".app"), Qt::CaseSensitive))
        name.chop(4);
    // "..app" and "...app" leave "." and "..": those name no data folder of the program but the
    // Application Support folder itself or the Library folder above it.
    if (!IsPlainFolderName(name))
        return;
    DeleteDirectory(GetAppSupportFolder(name));
    if (name == QLatin1String("Velcrest Player") || name == QStringLiteral("Обработчик ссылок Velcrest"))
        DeleteDirectory(GetAppSupportFolder(QStringLiteral("VelcrestTideGate")));
}

void TtgSetup::CopyFile(const QString &source, const QString &dest, const TOnFileCopied &onFileCopied)
{
    const QByteArray src = native(source);
    const QByteArray dst = native(dest);
    struct stat st;
    if (::lstat(src.constData(), &st) != 0)
        throw EInOutError(SysErrorMessage(errno));
    // Never write through a link that is already at the destination.
    if (isSymLink(dest))
        ::unlink(dst.constData());

    if (S_ISLNK(st.st_mode)) {
        // Links inside a bundle (frameworks' "Current", "Resources" ...) are made again as links.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(src.constData(), target.data(), target.size() - 1);
        if (n < 0)
            throw EInOutError(SysErrorMessage(errno));
        target[static_cast<size_t>(n)] = '\0';
        ::unlink(dst.constData());
        if (::symlink(target.data(), dst.constData()) != 0)
            throw EInOutError(SysErrorMessage(errno));
    } else {
        copyContent(src, dst, st.st_mode & 07777);
    }
    ++m_filesCopied;
    if (onFileCopied)
        onFileCopied();
}

namespace {

// The copy's piece: a cancel is noticed between pieces.
constexpr size_t kCopyPiece = size_t(4) << 20;

// copy_file_range is refused by some file systems and kernels (or across file systems); the copy
// then goes on through a buffer from where it stood.
bool copyRangeRefused(int error)
{
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP;
}

} // namespace

void TtgSetup::copyContent(const QByteArray &src, const QByteArray &dst, mode_t mode)
{
    // Not following links and not blocking on a pipe: only a regular file is copied.
    const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0)
        throw EInOutError(SysErrorMessage(errno));
    struct stat st;
    const bool statted = ::fstat(in, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        const int error = statted ? EINVAL : errno;
        ::close(in);
        throw EInOutError(SysErrorMessage(error));
    }
    // The bytes go to a new name beside the file's place and take its name only when whole, so a
    // killed installation never leaves a short file under a program's file name.
    const qsizetype slash = dst.lastIndexOf('/');
    QByteArray temp =
        (slash < 0 ? QByteArray() : dst.left(slash + 1)) + QByteArray(kCopyTempPrefix) + "XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        throw EInOutError(SysErrorMessage(error));
    }
    // Held while it is written: a clean-up of leftovers leaves it alone.
    ::flock(out, LOCK_EX | LOCK_NB);
    // A cancelled or failed copy leaves no partial file behind.
    auto fail = [&](int error) {
        ::close(in);
        ::close(out);
        ::unlink(temp.constData());
        if (error == 0)
            throw EAbort(QString());
        throw EInOutError(SysErrorMessage(error));
    };
    // The kernel copies file to file where it can; otherwise, and after a file system that reports an
    // end early (0 before the size it gave), a buffer carries the rest.
    bool inKernel = true;
    off_t copied = 0;
    // Not zero-filled; most files never touch it.
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (m_terminated.load())
            fail(0);
        if (inKernel) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyPiece, 0);
            if (n > 0) {
                copied += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The end, where the file holds what its size said: no read is needed to confirm it.
            if (n == 0 && copied >= st.st_size)
                break;
            if (n < 0 && !copyRangeRefused(errno))
                fail(errno);
            inKernel = false;
            continue;
        }
        if (!buffer)
            buffer.reset(new char[kCopyPiece]);
        ssize_t got;
        do {
            got = ::read(in, buffer.get(), kCopyPiece);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            fail(errno);
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.get() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                fail(put < 0 ? errno : EIO);
            done += put;
        }
    }
    if (::fchmod(out, mode) != 0)
        fail(errno);
    ::close(in);
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        throw EInOutError(SysErrorMessage(error));
    }
    if (::rename(temp.constData(), dst.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        throw EInOutError(SysErrorMessage(error));
    }
}

void TtgSetup::CopyDirectory(const QString &source, const QString &dest, const TOnFileCopied &onFileCopied)
{
    const QString from = withSlash(source);
    const QString to = withSlash(dest);
    QDir().mkpath(to);
    // One reading of the folder for both kinds of entry.
    const FolderEntries entries = listFolder(from, 511);
    for (const QString &name : entries.files)
        CopyFile(from + name, to + name, onFileCopied);
    for (const QString &name : entries.folders)
        CopyDirectory(from + name, to + name, onFileCopied);
}

int TtgSetup::CountFiles(const QString &path) const
{
    const QString folder = withSlash(path);
    const FolderEntries entries = listFolder(folder, 511);
    int count = static_cast<int>(entries.files.size());
    for (const QString &name : entries.folders)
        count += CountFiles(folder + name);
    return count;
}

void TtgSetup::RegisterApplication(const QString &path)
{
    if (!directoryExists(path) || !path.toLower().endsWith(QLatin1String(".app")))
        return;
    const QString tool = platform::LaunchServicesTool();
    const QFileInfo info(tool);
    if (!info.isFile() || !info.isExecutable())
        return;
    RunCommand({tool, path}, nullptr);
}

// ---------------------------------------------------------------------------------------------------

bool CanWrite(const QString &path, int mode)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0;
}

QString NameWithoutExtension(const QString &s)
{
    const qsizetype slash = s.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = s.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash)
        return s;
    return s.left(dot);
}
