#pragma once
// Player packages made on the fly for tests.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <vector>

struct ZipEntry
{
    QString name;
    QByteArray data;
    // Unix mode stored with the entry (S_IFLNK | 0777 makes a symbolic link whose target is `data`);
    // 0 stores no Unix attributes.
    unsigned mode = 0;
};

// The bytes of a zip archive holding `entries` in order (deflated).
QByteArray MakeZip(const std::vector<ZipEntry> &entries);
// Points the product settings at the build's own file (keys, server base).
void UseBuildProductSettings();
// A value of the build's product settings file, and putting it back after a test overrode it.
QString BuildProductValue(const QString &key);
void RestoreProductValue(const QString &key);
// $HOME as the tests set it.
QString TestHome();
