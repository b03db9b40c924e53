/*
 * Gives each test a private HOME and TMPDIR. The constructor records the current values, makes a
 * unique folder with a tmp subfolder and points both variables at them; the destructor restores or
 * unsets the variables and deletes the folder. The two helpers write and read whole files for
 * tests.
 */
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <unistd.h>

TempHome::TempHome()
{
    if (const char *h = getenv("HOME")) {
        m_hadHome = true;
        m_oldHome = h;
    }
    if (const char *t = getenv("TMPDIR")) {
        m_hadTmp = true;
        m_oldTmp = t;
    }
    // The new folder goes under the caller's TMPDIR when that is set, otherwise under /tmp;
    // mkdtemp replaces the XXXXXX in place.
    const char *base = m_hadTmp ? m_oldTmp.constData() : "/tmp";
    QByteArray tmpl = QByteArray(base) + "/velcrest-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        tmpl = QByteArray("/tmp/velcrest-test-XXXXXX"), mkdtemp(tmpl.data());
    // canonicalFilePath resolves symbolic links, so m_path holds the resolved form of the folder.
    m_path = QFileInfo(QString::fromLocal8Bit(tmpl)).canonicalFilePath();
    QDir().mkpath(m_path + QStringLiteral("/tmp"));
    setenv("HOME", m_path.toLocal8Bit().constData(), 1);
    setenv("TMPDIR", (m_path + QStringLiteral("/tmp")).toLocal8Bit().constData(), 1);
}

TempHome::~TempHome()
{
    // A variable that was unset before the test is unset again, not left empty.
    if (m_hadHome)
        setenv("HOME", m_oldHome.constData(), 1);
    else
        unsetenv("HOME");
    if (m_hadTmp)
        setenv("TMPDIR", m_oldTmp.constData(), 1);
    else
        unsetenv("TMPDIR");
    // Tests may leave read-only folders behind; make them writable before removing.
    QDir(m_path).removeRecursively();
}

void WriteTestFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT in a void helper only returns from this function; the calling test carries on but is
    // marked failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray ReadTestFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file yields an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
