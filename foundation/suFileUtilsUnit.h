#pragma once
// File and folder services: a self-deleting temporary file stream, file size, free space, the
// running bundle, the user's folders, translocation and volume names.

#include "rtl/Streams.h"
#include "rtl/UniqueFd.h"

#include <QString>

#include <cstdint>
#include <optional>

#include <sys/types.h>

// A new, empty file TempPath + "{GUID}" + FileExt (upper-case GUID), open for reading and writing and
// exclusively locked; closed and deleted when the stream is destroyed. The file is created new
// (never an existing file or link), readable by this user only, and its descriptor is not inherited
// by started programs. With an empty TempPath the temporary folder is used. The lock is what tells a
// file in use from one left by a process that was killed (a cleaner reclaims a file whose lock it
// takes): a name whose lock another took first, or that lost its file meanwhile, is given up for
// a new one.
// Raises EFCreateError "Cannot create file \"%s\". %s" when the file cannot be made or locked.
class TsuTempFileStream : public THandleStream
{
public:
    TsuTempFileStream(const QString &tempPath, const QString &fileExt);
    ~TsuTempFileStream() override;
    TsuTempFileStream(const TsuTempFileStream &) = delete;
    TsuTempFileStream &operator=(const TsuTempFileStream &) = delete;

    const QString &FileName() const { return m_fileName; }

private:
    QString m_fileName;
};

// Folder kinds and domain of GetSystemFolderPath.
enum : int {
    NSDesktopDirectory = 12,
    NSCachesDirectory = 13,
    NSApplicationSupportDirectory = 14,
    NSDownloadsDirectory = 15,
    NSUserDomainMask = 1,
};

// The size of the entry `path` (a name, never a pattern); -1 when there is none.
int64_t GetFileSize(const QString &path);
// `path` opened for reading and locked exclusively when it is a regular file of this user that is
// not in use (LockUnlessInUse: on a file system without locks every file is in use) and still
// under that name once locked; none otherwise. A link is never followed.
UniqueFd HoldFileUnlessInUse(const QString &path);
// Deletes `path` when HoldFileUnlessInUse holds it (a run that was killed left it): its name goes
// while the lock is held here. Tells whether the file went.
bool DeleteFileUnlessHeld(const QString &path);
// Removes `path` and, when it is a folder, everything in it, never following a symbolic link: a
// link (at `path` or anywhere below it) is removed as a link, and what it points to stays as it is.
// That holds also when another process swaps a folder for a link meanwhile. True when nothing
// is left under the name (also when there was nothing); false when something could not go, in which
// case what could go is gone. Any depth goes: the walk holds a bounded number of descriptors. A
// trailing "/" changes nothing; "/" itself is never touched.
bool DeleteTree(const QString &path);
// The bytes available to this user on the volume that holds `path`; -1 when unknown.
int64_t GetFreeDiskSpace(const QString &path);
// The running application bundle, with a trailing "/".
QString GetMainBundlePath();
// The user's Application Support folder with a trailing "/", plus `subDir` + "/" when given.
// Nothing is created.
QString GetAppSupportFolder(const QString &subDir);
// The folder of that kind in the user domain, created when missing, without a trailing "/";
// "" for another kind or domain, or when the folder cannot be made.
QString GetSystemFolderPath(int directory, int domain);
QString GetDesktopFolder();
// True when the system runs the bundle from a translocated copy; `originalPath` then receives the
// bundle's own location when known. Translocation does not happen here: always false.
bool CheckTranslocation(const QString &bundlePath, std::optional<QString> *originalPath);
// The path GetRealApplicationPath gives for a bundle: the bundle itself unless translocated; for a
// translocated bundle the folder (with its trailing "/") that holds the original, or "" without one.
QString RealApplicationPathFor(const QString &bundlePath, bool translocated,
                               const std::optional<QString> &originalPath);
QString GetRealApplicationPath();
// The name of the volume that holds `path`: its label when it has one, else its mount point;
// "" when unknown.
QString GetVolumeName(const QString &path);
// Of the mounts listed in `mountInfo` (the text of /proc/self/mountinfo), the mount point that holds
// the real path `path`: the longest one of `device`, else the longest of any device; its device in
// `mountDevice`. "" when none holds it.
QByteArray MountPointOf(const QByteArray &mountInfo, const QByteArray &path, dev_t device,
                        dev_t &mountDevice);
