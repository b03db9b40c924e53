#pragma once
// The players folder ("Velcrest Player" in Application Support) and what it holds:
//   <hash>.app/      a player build unpacked from its package <hash>.zip
//   <hash>.lvcpver   the enciphered version number of an installed build
//   <hash>.redirect  the hash of the build that replaces this one
// A player hash is 32 hexadecimal digits; no other text ever names a file here. Hidden names belong
// to the unpacking: ".unpacking.lock", on which unpacks take turns, and the folders
// ".<hash>.app.unpacking-XXXXXX" that bundles are unpacked into.

#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

#include <QString>

#include <optional>

// Raised for a damaged or unsafe player package.
VELCREST_DECLARE_EXCEPTION(EPlayerPackageError, Exception);

// True for exactly 32 characters 0-9, a-f, A-F.
bool IsPlayerHash(const QString &hash);
// Raises Exception "Invalid player hash %s" unless IsPlayerHash(hash).
void CheckPlayerHash(const QString &hash);

// The package address: download base + hash + ".zip".
QString GetPlayerZipUrl(const QString &hash);
// The players folder with a trailing "/"; nothing is created.
QString GetPlayersFolder();
// The same, created (with missing parents) when missing.
QString ForcePlayersFolder();

// Unpacks a zip package into <players folder><hash>.app/. The bundle is unpacked into a hidden
// sibling folder and renamed into place once complete, so a bundle under its own name is always
// whole; over an earlier bundle, the package's files replace their namesakes and the others stay.
// Leftovers of an unpack that was killed are removed by the next one. Entry names may use "\" as
// separator. An entry whose name is absolute or climbs out of the bundle with "..", a symbolic link
// that points outside it, or a damaged package raises EPlayerPackageError and changes nothing under
// the bundle's name; every entry name is checked before the first file is written. Of a path the
// package holds twice, the later entry wins. Files get mode 0755 (files in hidden folders keep the
// package's execute bits). A package of more than 16 MB is unpacked by up to four threads.
void InstallPlayerFromZipStream(TStream &stream, const QString &hash);
void InstallPlayerFromZipFile(const QString &zipFileName, const QString &hash);

QString GetRedirectFileName(const QString &hash);
// The end of the redirect chain that starts at `hash`. A loop deletes the redirect file of the hash
// where it was found and raises "self-directed redirect detected at %s. Please try again"; a redirect
// file that does not hold a player hash is deleted and raises "Invalid player hash %s" (one longer
// than MaxPlayerTextFileSize raises EReadError with PlayerTextFileTooLong).
QString ResolvePlayerRedirect(const QString &hash);

QString GetVersionFileName(const QString &hash);
// The version in <hash>.lvcpver; -1 when the file is missing or does not hold an integer.
int ReadPlayerVersionFile(const QString &hash);
void WritePlayerVersionFile(const QString &hash, int version);

// Whole-file text as the players folder stores it: UTF-8 without byte-order mark or line end.
// Reading honours a byte-order mark. A write replaces the file whole (a temporary file beside it,
// synced, then renamed over it), so a reader sees the old text or the new one; it never follows a
// symbolic link at the file's own name.
void WritePlayerTextFile(const QString &fileName, const QString &text);
// Such texts are a hash or a short number: a reader takes at most this many bytes of a file, and a
// longer file is no text of the players folder (nor an update answer).
constexpr qsizetype MaxPlayerTextFileSize = 4096;
// The text, or nothing when the file is longer than MaxPlayerTextFileSize (of which no more than
// one byte past the bound is read).
std::optional<QString> TryReadPlayerTextFile(const QString &fileName);
// The text; a longer file raises EReadError with PlayerTextFileTooLong.
QString ReadPlayerTextFile(const QString &fileName);
// "File %s is longer than 4096 bytes".
QString PlayerTextFileTooLong(const QString &fileName);
