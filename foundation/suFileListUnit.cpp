/*
 * Collects the paths of the files under a folder that match comma-separated masks. readFolder
 * classifies each entry without following links: real folders are marked for descent, and files or
 * links to files are marked as listable. scan first recurses into the non-hidden real folders,
 * then walks the masks in order and the entries in listing order, so one file matching two masks
 * is appended twice. Fill resets the base folder with a trailing "/" but keeps earlier items. Get
 * and IndexOf add or strip that base when relative names are on.
 */
#include "foundation/suFileListUnit.h"

#include "foundation/suStringUtilsUnit.h"

#include <QFile>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

struct Entry
{
    QString name;
    bool isDirectory = false; // a real folder, not a link to one
    bool isListable = false;  // a file, or a link to a file
};

// The entries of `folder` in the order the system lists them; nothing when it cannot be read.
std::vector<Entry> readFolder(const QString &folder)
{
    std::vector<Entry> entries;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return entries;
    const int fd = ::dirfd(dir);
    while (dirent *e = ::readdir(dir)) {
        const char *name = e->d_name;
        if (!strcmp(name, ".") || !strcmp(name, ".."))
            continue;
        struct stat st = {};
        // AT_SYMLINK_NOFOLLOW makes a link report itself, so a link to a folder is never marked as
        // a folder and entered.
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Entry entry;
        entry.name = QFile::decodeName(name);
        if (S_ISDIR(st.st_mode)) {
            entry.isDirectory = true;
        } else if (S_ISLNK(st.st_mode)) {
            // A link counts by its target; a dangling link or a link to a folder is left out.
            struct stat target = {};
            entry.isListable = ::fstatat(fd, name, &target, 0) == 0 && !S_ISDIR(target.st_mode);
        } else {
            entry.isListable = true;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

bool isHiddenFolder(const QString &name)
{
    // ".git" (four characters) is skipped, while ".ab" or "." plus two characters is entered.
    return name.startsWith(QLatin1Char('.')) && name.size() >= 4;
}

} // namespace

void TsuFileList::Fill(const QString &dir, const QString &masks, bool recursive)
{
    m_baseDir = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    QStringList maskList;
    SplitToList(masks, QLatin1Char(','), maskList);
    scan(QString(), maskList, recursive);
}

void TsuFileList::scan(const QString &relative, const QStringList &masks, bool recursive)
{
    const QString folder = m_baseDir + relative;
    if (OnProgress)
        OnProgress(folder);
    const std::vector<Entry> entries = readFolder(folder);
    if (recursive) {
        for (const Entry &e : entries)
            if (e.isDirectory && !isHiddenFolder(e.name))
                scan(relative + e.name + QLatin1Char('/'), masks, recursive);
    }
    for (const QString &mask : masks) {
        if (mask.isEmpty())
            continue;
        // "*.*" becomes "*" for the case-blind match only, so names without a dot pass it too.
        const QString loose = mask == QLatin1String("*.*") ? QStringLiteral("*") : mask;
        for (const Entry &e : entries) {
            // Both the case-sensitive wildcard match and the case-blind mask match must accept the
            // name.
            if (e.isListable && WildcardMatch(e.name, mask, QLatin1Char('\\')) && IsMaskMatch(e.name, loose))
                m_items.append(folder + e.name);
        }
    }
}

QString TsuFileList::Get(int index) const
{
    const QString &item = m_items.at(index);
    // Relative names strip as many characters as the current base folder has from the front of the
    // stored path.
    return m_relativeNames ? item.mid(m_baseDir.size()) : item;
}

int TsuFileList::IndexOf(const QString &s) const
{
    const QString wanted = m_relativeNames ? m_baseDir + s : s;
    for (int i = 0; i < Count(); ++i)
        if (m_items.at(i).compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}
