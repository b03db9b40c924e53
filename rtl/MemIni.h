#pragma once
// An INI file held in memory: "[Section]" headers and "key=value" lines, UTF-8 with an optional BOM,
// LF or CR LF line ends. Section and key names compare without regard to ASCII case; of duplicate
// keys the first is read and updated. Blank lines and lines starting with ';' are dropped. Blanks
// around "=" are no part of the key or the value; a value with blanks at an end is written in
// double quotes, which reading takes off again.
// UpdateFile writes the whole text to a temporary file beside the target and renames it over, so a
// reader never sees a partial file.

#include <QString>
#include <QStringList>

#include <vector>

class TMemIniFile
{
public:
    // Loads `fileName` when it exists; a missing file gives an empty object. A file that exists but
    // cannot be read raises EFOpenError "Cannot open file \"%s\". %s".
    explicit TMemIniFile(const QString &fileName);

    const QString &FileName() const { return m_fileName; }

    // Parses `text` in place of the current content.
    void SetText(const QString &text);
    QString Text() const;

    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    void WriteString(const QString &section, const QString &key, const QString &value);
    bool ValueExists(const QString &section, const QString &key) const;
    bool SectionExists(const QString &section) const;
    void DeleteKey(const QString &section, const QString &key);
    void EraseSection(const QString &section);
    QStringList ReadSections() const;
    QStringList ReadSection(const QString &section) const; // key names, in file order

    // Permissions of the file that UpdateFile writes (default 0644).
    void SetFileMode(int mode) { m_fileMode = mode; }
    // Writes the content to FileName(); raises EFCreateError when that fails.
    void UpdateFile() const;

private:
    struct Entry { QString key; QString value; };
    struct Section { QString name; std::vector<Entry> entries; };

    const Section *findSection(const QString &name) const;
    Section *findSection(const QString &name);

    QString m_fileName;
    std::vector<Section> m_sections;
    int m_fileMode = 0644;
};
