#pragma once
// A list of the files found under a folder, kept in the order found, as full paths.
//
// Fill(Dir, Masks, Recursive) appends (it never clears) the files of Dir that match one of the
// comma-separated masks; with Recursive the files of subfolders come first, depth first. A mask is
// matched case-sensitively first ("*", "?", "\" escapes; "[" and "]" are plain characters), then
// again without regard to case ("*.*" counting as "*"), so "*.txt,*.TXT" lists x.txt once and "*,*"
// lists every file twice. Folders whose name starts with "." and has four or more characters are not
// entered. Symbolic links to folders are neither entered nor listed, so a link loop ends and no link
// leads the scan out of Dir.

#include <QString>
#include <QStringList>

#include <functional>

class TsuFileList
{
public:
    explicit TsuFileList(bool relativeNames = false) : m_relativeNames(relativeNames) {}

    void Fill(const QString &dir, const QString &masks, bool recursive);

    int Count() const { return int(m_items.size()); }
    // The stored full path; with RelativeNames the text after the first length-of-BaseDir characters.
    QString Get(int index) const;
    QString operator[](int index) const { return Get(index); }
    // With RelativeNames the index of BaseDir + s, else of s; ignoring case; -1 when absent.
    int IndexOf(const QString &s) const;
    void Clear() { m_items.clear(); }
    // The stored full paths.
    const QStringList &FullPaths() const { return m_items; }

    const QString &BaseDir() const { return m_baseDir; }
    bool RelativeNames() const { return m_relativeNames; }
    void SetRelativeNames(bool on) { m_relativeNames = on; }

    // Called with every folder the scan enters (BaseDir + relative folder).
    std::function<void(const QString &folder)> OnProgress;

private:
    void scan(const QString &relative, const QStringList &masks, bool recursive);

    QStringList m_items;
    QString m_baseDir;
    bool m_relativeNames = false;
};
