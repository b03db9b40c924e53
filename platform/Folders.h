#pragma once
// The user's folders, laid out under the home folder as on a Mac:
//   Library/Application Support, Library/Caches and Library/Preferences under $HOME;
//   Desktop and Downloads from the XDG user folders ($HOME/Desktop and $HOME/Downloads when unset).
// Every function returns an absolute path without a trailing slash. A home folder that is empty,
// relative or the root folder raises an Exception instead, so no caller ever builds a path to delete
// from "" or "/".

#include <QString>

namespace platform {

// $HOME, or the password database's home folder when HOME is unset or empty.
QString HomeFolder();
QString LibraryFolder();
QString AppSupportFolder();
QString CachesFolder();
QString PreferencesFolder();
QString DesktopFolder();
QString DownloadsFolder();

// The temporary folder: the first of TMP, TMPDIR and TEMP that is set and not empty. Without one,
// a folder of this user's own: /tmp/velcrest-<uid>, created 0700 and accepted only when it is a real
// folder owned by this user with no access for others; when that name is taken by someone else,
// $HOME/Library/Caches/TemporaryItems (0700), and failing that a new /tmp/velcrest-<uid>-XXXXXX.
QString TempFolder();

// True when `path` is a real folder (not a link) of this user that others cannot enter, on a way
// that nobody else can change (FolderOthersCanChange).
bool IsPrivateFolder(const QString &path);
// Makes `path` (mode 0700) when it is missing; true when it is then a private folder of this user
// (one of this user's own folders open to others is closed first). Anything else at that name, a
// link or a folder of another user, gives false and is never used; so does a folder on a way that
// someone else can change.
bool UsePrivateFolder(const QString &path);
// A new private folder named `prefix` followed by six random characters; "" when none can be made.
QString NewPrivateFolder(const QString &prefix);

// The value the XDG user-folder file gives for `key` (e.g. "XDG_DESKTOP_DIR"), with $HOME expanded;
// "" when the file, the key or a usable absolute value is missing.
QString XdgUserFolder(const QString &key);

// The first folder on the way to `path` (from "/" down its real path; for a missing path, the way
// to its deepest existing folder) that someone other than this user or root can change, or ""
// when nobody else can. Someone else can change a folder they own, a folder they can write to,
// and the entries of a folder above it that they can write to unless that folder has its sticky
// bit and the entry is this user's or root's. So nobody else can rename, replace or fill what
// lies at and below a folder for which this gives "".
QString FolderOthersCanChange(const QString &path);

// Creates `path` and its missing parents with mode 0700 (existing folders are left as they are).
// False when the folder does not exist afterwards.
bool MakePrivateFolders(const QString &path);

} // namespace platform
