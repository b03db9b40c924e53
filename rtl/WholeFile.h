#pragma once
// A file that a later run reads is written whole: the bytes go to a new temporary file beside it,
// which is synced and then renamed over the name. A reader sees the old file or the new one, never
// a part; a symbolic link at the name itself is replaced, not followed.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Raises EFCreateError (the temporary file cannot be made, written or renamed); the temporary file
// is removed again on every failure.
void WriteFileWhole(const QString &fileName, const QByteArray &bytes, mode_t mode = 0644);
