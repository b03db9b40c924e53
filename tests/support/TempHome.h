#pragma once
// A fresh temporary folder set as HOME and TMPDIR for the lifetime of the object; the previous
// values come back and the folder is removed when it ends.

#include <QByteArray>
#include <QString>

class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    // The folder, without a trailing slash.
    const QString &path() const { return m_path; }
    // A path inside the folder.
    QString file(const QString &relative) const { return m_path + QLatin1Char('/') + relative; }

private:
    QString m_path;
    QByteArray m_oldHome, m_oldTmp;
    bool m_hadHome = false, m_hadTmp = false;
};

// Writes `bytes` to `path`, creating its folders; fails the test on error.
void WriteTestFile(const QString &path, const QByteArray &bytes);
QByteArray ReadTestFile(const QString &path);
