#include "player/vcDownloadPlayersUtilsUnit.h"

#include "foundation/llLocalizerApiUnit.h"
#include "foundation/suCryptUtilsUnit.h"
#include "foundation/suFileUtilsUnit.h"
#include "platform/Folders.h"
#include "player/vcPlayerServerUnit.h"
#include "rtl/FileLock.h"
#include "rtl/Format.h"
#include "rtl/IntText.h"
#include "rtl/UniqueFd.h"
#include "rtl/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <zip.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

const QString kPlayersFolderName = QStringLiteral("Velcrest Player");

// ---- zip access over a TStream --------------------------------------------------------------

// The zip reader asks for small pieces (a few KiB, each after a seek). The source reads the stream
// ahead in large pieces instead, and seeks it only when the reader's position is not where the last
// read of the stream ended. Several readers of one package (one per unpacking thread) share the
// stream under a lock, each with its own position and read-ahead.
constexpr int32_t kReadAhead = 1 << 20;

struct SharedStream
{
    explicit SharedStream(TStream &s) : stream(&s) {}
    TStream *stream;
    std::mutex lock;
    // Where the stream stands, or -1 when unknown.
    int64_t at = -1;
};

struct StreamSource
{
    SharedStream *shared;
    int64_t size = 0;
    int64_t offset = 0;
    zip_error_t error;
    // Bytes [bufferAt, bufferAt + buffer.size()) read ahead.
    int64_t bufferAt = 0;
    QByteArray buffer;
};

// Reads up to `count` bytes at `at`, as many as the stream gives; the number read.
int64_t readAt(SharedStream &s, int64_t at, char *into, int64_t count)
{
    const std::lock_guard<std::mutex> hold(s.lock);
    if (s.at != at)
        s.stream->SetPosition(at);
    s.at = -1;
    int64_t done = 0;
    while (done < count) {
        const int32_t n = s.stream->Read(into + done, int32_t(std::min<int64_t>(count - done, kReadAhead)));
        if (n <= 0)
            break;
        done += n;
    }
    s.at = at + done;
    return done;
}

zip_int64_t readSource(StreamSource &s, char *data, zip_uint64_t wanted)
{
    const int64_t len =
        int64_t(std::min<zip_uint64_t>(wanted, zip_uint64_t(std::max<int64_t>(s.size - s.offset, 0))));
    int64_t done = 0;
    while (done < len) {
        const int64_t at = s.offset + done;
        if (at >= s.bufferAt && at < s.bufferAt + s.buffer.size()) {
            const int64_t n = std::min<int64_t>(len - done, s.bufferAt + s.buffer.size() - at);
            std::memcpy(data + done, s.buffer.constData() + (at - s.bufferAt), size_t(n));
            done += n;
            continue;
        }
        // A large request goes straight to the caller's memory; a small one refills the buffer.
        if (len - done >= kReadAhead) {
            done += readAt(*s.shared, at, data + done, len - done);
            break;
        }
        s.buffer.resize(kReadAhead);
        const int64_t n = readAt(*s.shared, at, s.buffer.data(), std::min<int64_t>(kReadAhead, s.size - at));
        s.buffer.resize(qsizetype(n));
        s.bufferAt = at;
        if (n == 0)
            break;
    }
    s.offset += done;
    return zip_int64_t(done);
}

zip_int64_t streamSourceCallback(void *userdata, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *s = static_cast<StreamSource *>(userdata);
    try {
        switch (cmd) {
        case ZIP_SOURCE_OPEN: {
            const std::lock_guard<std::mutex> hold(s->shared->lock);
            s->size = s->shared->stream->Size();
            s->shared->at = -1;
            s->offset = 0;
            s->buffer.clear();
            return 0;
        }
        case ZIP_SOURCE_READ:
            return readSource(*s, static_cast<char *>(data), len);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *st = static_cast<zip_stat_t *>(data);
            zip_stat_init(st);
            st->size = zip_uint64_t(s->size);
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&s->error);
            delete s;
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t at = zip_source_seek_compute_offset(
                zip_uint64_t(s->offset), zip_uint64_t(s->size), data, len, &s->error);
            if (at < 0)
                return -1;
            s->offset = at;
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return s->offset;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    } catch (const std::exception &) {
        zip_error_set(&s->error, ZIP_ER_READ, EIO);
        return -1;
    }
}

struct ZipCloser
{
    void operator()(zip_t *z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser
{
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

[[noreturn]] void packageError(const QString &text)
{
    throw EPlayerPackageError(text);
}

ZipPtr openZip(SharedStream &stream)
{
    zip_error_t error;
    zip_error_init(&error);
    auto *state = new StreamSource{&stream, 0, 0, {}, 0, {}};
    zip_error_init(&state->error);
    zip_source_t *source = zip_source_function_create(streamSourceCallback, state, &error);
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        packageError(Format("Cannot open player package: %s", {text}));
    }
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        packageError(Format("Cannot open player package: %s", {text}));
    }
    zip_error_fini(&error);
    return ZipPtr(archive);
}

// ---- entry names ----------------------------------------------------------------------------

// The entry's path inside the bundle as folder names plus a last name; raises for a name that would
// leave the bundle. `isFolder` tells an entry that only makes a folder ("Contents/MacOS/").
QStringList entrySegments(const QString &rawName, bool &isFolder)
{
    QString name = rawName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    isFolder = name.endsWith(QLatin1Char('/'));
    if (name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)) ||
        (name.size() >= 2 && name.at(1) == QLatin1Char(':')))
        packageError(Format("Invalid entry in player package: %s", {rawName}));
    QStringList segments;
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            packageError(Format("Invalid entry in player package: %s", {rawName}));
        segments.append(part);
    }
    if (segments.isEmpty() && !isFolder)
        packageError(Format("Invalid entry in player package: %s", {rawName}));
    return segments;
}

// A folder whose name begins with "." and has at least 4 characters is hidden: files below it keep
// the package's own execute bits instead of being opened up for running.
bool underHiddenFolder(const QStringList &segments)
{
    for (qsizetype i = 0; i + 1 < segments.size(); ++i)
        if (segments[i].startsWith(QLatin1Char('.')) && segments[i].size() >= 4)
            return true;
    return false;
}

// ---- writing inside the bundle without following links --------------------------------------

[[noreturn]] void fileError(const QString &path, int error)
{
    throw EFCreateError(Format(RtlText::CreateFileError, {path, SysErrorMessage(error)}));
}

// Opens (creating as needed) the folder made of `folders` below `root`. A symbolic link anywhere on
// that way is refused, so nothing is ever written outside the bundle.
UniqueFd openFolder(int root, const QString &appDir, const QStringList &folders, const QString &entryName)
{
    UniqueFd current(::dup(root));
    QString shown = appDir;
    for (const QString &folder : folders) {
        const QByteArray name = QFile::encodeName(folder);
        shown += folder + QLatin1Char('/');
        if (::mkdirat(current.get(), name.constData(), 0755) != 0 && errno != EEXIST)
            fileError(shown, errno);
        UniqueFd next(
            ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            if (errno == ELOOP || errno == ENOTDIR)
                packageError(Format("Invalid entry in player package: %s", {entryName}));
            fileError(shown, errno);
        }
        current = std::move(next);
    }
    return current;
}

// Removes a link or file at `name` so that a new entry can take its place; a folder stays and
// makes the entry fail.
void clearPlace(int folder, const QByteArray &name)
{
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(folder, name.constData(), 0);
}

// The open folder of the previous entry, kept while entries follow one another in one folder. The
// folder stays what it was: files never replace folders, and links are made after every file.
class FolderCache
{
public:
    FolderCache(int root, const QString &appDir) : m_root(root), m_appDir(appDir) {}

    int open(const QStringList &folders, const QString &entryName)
    {
        if (m_folder.get() < 0 || folders != m_folders) {
            m_folder = openFolder(m_root, m_appDir, folders, entryName);
            m_folders = folders;
        }
        return m_folder.get();
    }

private:
    int m_root;
    QString m_appDir;
    QStringList m_folders;
    UniqueFd m_folder;
};

void extractFile(zip_t *archive, zip_uint64_t index, FolderCache &folders, const QString &appDir,
                 const QStringList &segments, const QString &entryName, mode_t mode)
{
    const int folder = folders.open(segments.mid(0, segments.size() - 1), entryName);
    const QByteArray name = QFile::encodeName(segments.last());
    const QString shown = appDir + segments.join(QLatin1Char('/'));
    // The bundle is unpacked into a new folder and every path comes once (unpack keeps the later
    // entry of a name held twice), so the file is always a new one.
    UniqueFd out(
        ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        fileError(shown, errno);

    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive, index, 0));
    if (!in)
        packageError(Format("Cannot read %s from player package: %s",
                            {entryName, QString::fromUtf8(zip_strerror(archive))}));
    std::vector<char> buffer(1 << 18);
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
        if (n < 0)
            packageError(Format("Cannot read %s from player package: %s",
                                {entryName, QString::fromUtf8(zip_file_strerror(in.get()))}));
        if (n == 0)
            break;
        for (zip_int64_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                throw EWriteError(Format("Cannot write %s: %s", {shown, SysErrorMessage(errno)}));
            }
            done += w;
        }
    }
    if (::fchmod(out.get(), mode) != 0)
        fileError(shown, errno);
}

// A link target may climb at most to the bundle folder and then only descend: leading ".." parts,
// then plain names. That keeps every link, and every chain of links, inside the bundle.
bool linkStaysInside(const QStringList &linkSegments, const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.contains(QLatin1Char('\\')) ||
        target.contains(QChar(0)))
        return false;
    qsizetype climbs = 0;
    bool descending = false;
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (descending)
                return false;
            ++climbs;
        } else {
            descending = true;
        }
    }
    return climbs <= linkSegments.size() - 1;
}

struct PendingLink
{
    QStringList segments;
    QString target;
    QString entryName;
};

QString readEntryText(zip_t *archive, zip_uint64_t index, const QString &entryName)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive, index, 0));
    if (!in)
        packageError(Format("Cannot read %s from player package: %s",
                            {entryName, QString::fromUtf8(zip_strerror(archive))}));
    QByteArray bytes(4097, '\0');
    qsizetype used = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), bytes.data() + used, zip_uint64_t(bytes.size() - used));
        if (n < 0)
            packageError(Format("Cannot read %s from player package: %s",
                                {entryName, QString::fromUtf8(zip_file_strerror(in.get()))}));
        if (n == 0)
            break;
        used += n;
        if (used >= 4096)
            packageError(Format("Invalid entry in player package: %s", {entryName}));
    }
    bytes.resize(used);
    return QString::fromUtf8(bytes);
}

struct FileJob
{
    zip_uint64_t index;
    QStringList segments;
    QString entryName;
    mode_t mode;
};

// Threads that unpack files side by side, each with its own reader of the package; small packages
// are unpacked by the calling thread alone.
constexpr unsigned kMaxUnpackThreads = 4;
constexpr zip_uint64_t kBytesPerThread = zip_uint64_t(8) << 20;

unsigned unpackThreads(size_t files, zip_uint64_t bytes)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const zip_uint64_t byBytes = std::max<zip_uint64_t>(1, bytes / kBytesPerThread);
    return unsigned(std::min<zip_uint64_t>({kMaxUnpackThreads, cores, byBytes, std::max<size_t>(files, 1)}));
}

void extractFiles(SharedStream &shared, zip_t *archive, const std::vector<FileJob> &files,
                  const UniqueFd &root, const QString &appDir, zip_uint64_t bytes)
{
    const unsigned threads = unpackThreads(files.size(), bytes);
    std::vector<ZipPtr> readers;
    for (unsigned k = 1; k < threads; ++k)
        readers.push_back(openZip(shared));

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    std::exception_ptr error;
    auto work = [&](zip_t *reader) {
        FolderCache folders(root.get(), appDir);
        try {
            for (size_t i; !failed && (i = next++) < files.size();) {
                const FileJob &job = files[i];
                extractFile(reader, job.index, folders, appDir, job.segments, job.entryName, job.mode);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> hold(errorLock);
            if (!error)
                error = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> helpers;
    for (const ZipPtr &reader : readers)
        helpers.emplace_back(work, reader.get());
    work(archive);
    for (std::thread &t : helpers)
        t.join();
    if (error)
        std::rethrow_exception(error);
}

// Unpacks into the open folder `root`; `appDir` (with its trailing "/") names it in messages. Every
// entry name is checked before the first file is written.
void unpack(TStream &stream, const UniqueFd &root, const QString &appDir)
{
    SharedStream shared(stream);
    ZipPtr archive = openZip(shared);
    std::vector<PendingLink> links;
    std::vector<FileJob> files;
    QHash<QString, size_t> fileByPath;
    zip_uint64_t bytes = 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *raw = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            packageError(
                Format("Cannot open player package: %s", {QString::fromUtf8(zip_strerror(archive.get()))}));
        const QString entryName = QString::fromUtf8(raw);
        bool isFolder = false;
        const QStringList segments = entrySegments(entryName, isFolder);

        zip_uint8_t opsys = ZIP_OPSYS_DEFAULT;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive.get(), zip_uint64_t(i), 0, &opsys, &attributes);
        const mode_t unixMode = opsys == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : 0;

        if (isFolder || S_ISDIR(unixMode)) {
            openFolder(root.get(), appDir, segments, entryName);
            continue;
        }
        if (S_ISLNK(unixMode)) {
            const QString target = readEntryText(archive.get(), zip_uint64_t(i), entryName);
            if (!linkStaysInside(segments, target))
                packageError(Format("Invalid entry in player package: %s", {entryName}));
            links.push_back({segments, target, entryName});
            continue;
        }
        mode_t mode = 0755;
        if (underHiddenFolder(segments))
            mode = (unixMode & 0111) ? 0755 : 0644;
        zip_stat_t st;
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE))
            bytes += st.comp_size;
        // Of a name the package holds twice, the later entry wins.
        const QString path = segments.join(QLatin1Char('/'));
        const auto earlier = fileByPath.constFind(path);
        if (earlier != fileByPath.constEnd()) {
            files[*earlier] = {zip_uint64_t(i), segments, entryName, mode};
        } else {
            fileByPath.insert(path, files.size());
            files.push_back({zip_uint64_t(i), segments, entryName, mode});
        }
    }
    extractFiles(shared, archive.get(), files, root, appDir, bytes);

    // Links come last, so that no file of the package is ever written through one of them.
    for (const PendingLink &link : links) {
        UniqueFd folder =
            openFolder(root.get(), appDir, link.segments.mid(0, link.segments.size() - 1), link.entryName);
        const QByteArray name = QFile::encodeName(link.segments.last());
        clearPlace(folder.get(), name);
        if (::symlinkat(QFile::encodeName(link.target).constData(), folder.get(), name.constData()) != 0)
            fileError(appDir + link.segments.join(QLatin1Char('/')), errno);
    }
}

// ---- putting a finished bundle in place --------------------------------------------------------

// A bundle is unpacked into a hidden sibling, ".<hash>.app.unpacking-XXXXXX", and renamed into
// place once complete, so a bundle under its own name is always whole. Unpacks take turns on a lock
// file of the players folder; whoever holds it knows that every unpacking folder it finds was left
// by an unpack that was killed. On a file system that keeps no locks an unpack goes on without its
// turn (`held` false), and then can't know that of any folder.
const QString kUnpackLockName = QStringLiteral(".unpacking.lock");
const QString kUnpackingTag = QStringLiteral(".app.unpacking-");

UniqueFd lockUnpacks(const QString &players, bool &held)
{
    const QString name = players + kUnpackLockName;
    UniqueFd lock(
        ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        fileError(name, errno);
    held = true;
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (LockUnsupported(errno)) {
            held = false;
            break;
        }
        if (errno != EINTR)
            fileError(name, errno);
    }
    return lock;
}

bool isUnpackingFolder(const QString &name)
{
    return name.startsWith(QLatin1Char('.')) && name.contains(kUnpackingTag);
}

void removeUnpackLeftovers(const QString &players)
{
    const QStringList names = QDir(players).entryList(QDir::Dirs | QDir::Files | QDir::System | QDir::Hidden |
                                                      QDir::NoDotAndDotDot);
    // A leftover that is a link goes as a link: what it points to is never emptied.
    for (const QString &name : names)
        if (isUnpackingFolder(name))
            DeleteTree(players + name);
}

// Moves into the folder `to` every entry of the folder `from` that `to` lacks; folders that both
// hold are merged the same way. Links are moved as links, never followed.
void carryOver(int from, int to)
{
    DIR *listing = ::fdopendir(::dup(from));
    if (!listing)
        return;
    std::vector<QByteArray> names;
    while (const dirent *e = ::readdir(listing))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(listing);
    for (const QByteArray &name : names) {
        struct stat there;
        if (::fstatat(to, name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                ::renameat(from, name.constData(), to, name.constData());
            continue;
        }
        if (!S_ISDIR(there.st_mode))
            continue;
        UniqueFd inner(::openat(from, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        UniqueFd outer(::openat(to, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inner.get() >= 0 && outer.get() >= 0)
            carryOver(inner.get(), outer.get());
    }
}

} // namespace

bool IsPlayerHash(const QString &hash)
{
    if (hash.size() != 32)
        return false;
    for (QChar c : hash) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

void CheckPlayerHash(const QString &hash)
{
    if (!IsPlayerHash(hash))
        throw Exception(Format("Invalid player hash %s", {hash}));
}

QString GetPlayerZipUrl(const QString &hash)
{
    return Format("%s%s.zip", {PlayerServer::DownloadBase(), hash});
}

QString GetPlayersFolder()
{
    return GetAppSupportFolder(kPlayersFolderName);
}

QString ForcePlayersFolder()
{
    const QString folder = GetPlayersFolder();
    if (!QDir().mkpath(folder))
        throw EInOutError(Format("Cannot create folder %s", {folder}));
    // Bundles are unpacked, renamed and deleted here by name: nobody else may be able to swap the
    // folder, or one on its way, for a link or a folder of theirs.
    const QString culprit = platform::FolderOthersCanChange(folder);
    if (!culprit.isEmpty())
        throw EInOutError(Format(Translate(QStringLiteral("Папку %s нельзя использовать: папку %s может "
                                                          "изменить другой пользователь. Запретите другим "
                                                          "пользователям запись в нее.")),
                                 {folder, culprit}));
    return folder;
}

void InstallPlayerFromZipStream(TStream &stream, const QString &hash)
{
    CheckPlayerHash(hash);
    const QString players = ForcePlayersFolder();
    const QString appName = hash + QStringLiteral(".app");
    const QString appDir = players + appName + QLatin1Char('/');
    bool turn = false;
    const UniqueFd lock = lockUnpacks(players, turn);
    if (turn)
        removeUnpackLeftovers(players);

    QByteArray staging = QFile::encodeName(players + QLatin1Char('.') + hash + kUnpackingTag + "XXXXXX");
    if (!::mkdtemp(staging.data()))
        fileError(appDir, errno);
    const QString stagingName = QFile::decodeName(staging);
    try {
        UniqueFd root(::open(staging.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (root.get() < 0 || ::fchmod(root.get(), 0755) != 0)
            fileError(appDir, errno);
        unpack(stream, root, appDir);

        const QByteArray target = QFile::encodeName(players + appName);
        if (::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
            if (errno != EEXIST)
                fileError(appDir, errno);
            // Over an earlier bundle: its files that the package doesn't hold stay, and the whole
            // new bundle takes its place in one step.
            UniqueFd old(::open(target.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (old.get() >= 0)
                carryOver(old.get(), root.get());
            if (::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) !=
                0)
                fileError(appDir, errno);
        }
    } catch (...) {
        DeleteTree(stagingName);
        throw;
    }
    // What is left under the unpacking name is the earlier bundle, if any: a link that stood in the
    // bundle's place goes as a link.
    DeleteTree(stagingName);
}

void InstallPlayerFromZipFile(const QString &zipFileName, const QString &hash)
{
    TFileStream stream(zipFileName, fmOpenRead | fmShareDenyWrite);
    InstallPlayerFromZipStream(stream, hash);
}

QString GetRedirectFileName(const QString &hash)
{
    return GetPlayersFolder() + hash + QStringLiteral(".redirect");
}

QString ResolvePlayerRedirect(const QString &hash)
{
    CheckPlayerHash(hash);
    QString current = hash;
    QSet<QString> visited{hash};
    for (;;) {
        const QString fileName = GetRedirectFileName(current);
        if (!QFileInfo(fileName).isFile())
            return current;
        const std::optional<QString> read = TryReadPlayerTextFile(fileName);
        if (!read) {
            QFile::remove(fileName);
            throw EReadError(PlayerTextFileTooLong(fileName));
        }
        const QString next = *read;
        if (next == current || visited.contains(next)) {
            QFile::remove(fileName);
            throw Exception(Format("self-directed redirect detected at %s. Please try again", {current}));
        }
        if (!IsPlayerHash(next)) {
            QFile::remove(fileName);
            throw Exception(Format("Invalid player hash %s", {next}));
        }
        visited.insert(next);
        current = next;
    }
}

QString GetVersionFileName(const QString &hash)
{
    return GetPlayersFolder() + hash + QStringLiteral(".lvcpver");
}

int ReadPlayerVersionFile(const QString &hash)
{
    const QString fileName = GetVersionFileName(hash);
    if (!QFileInfo(fileName).isFile())
        return -1;
    try {
        return StrToIntDef(DecryptString(ReadPlayerTextFile(fileName)), -1);
    } catch (const EStreamError &) {
        return -1;
    }
}

void WritePlayerVersionFile(const QString &hash, int version)
{
    WritePlayerTextFile(GetVersionFileName(hash), EncryptString(IntToStr(version)));
}

void WritePlayerTextFile(const QString &fileName, const QString &text)
{
    WriteFileWhole(fileName, text.toUtf8());
}

std::optional<QString> TryReadPlayerTextFile(const QString &fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyNone);
    // One byte past the bound tells a longer file; nothing more of it is read.
    QByteArray bytes(MaxPlayerTextFileSize + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const int32_t n = stream.Read(bytes.data() + got, int32_t(bytes.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    if (got > MaxPlayerTextFileSize)
        return std::nullopt;
    bytes.truncate(got);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decode(QStringDecoder::Utf16LE);
        return decode(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decode(QStringDecoder::Utf16BE);
        return decode(bytes.mid(2));
    }
    return QString::fromUtf8(bytes);
}

QString ReadPlayerTextFile(const QString &fileName)
{
    if (std::optional<QString> text = TryReadPlayerTextFile(fileName))
        return *text;
    throw EReadError(PlayerTextFileTooLong(fileName));
}

QString PlayerTextFileTooLong(const QString &fileName)
{
    return Format("File %s is longer than %d bytes", {fileName, int(MaxPlayerTextFileSize)});
}
