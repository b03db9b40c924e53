#pragma once
// A scratch installer bundle under the test's HOME: Lumset.app with Contents/Resources/settings.ini
// and programs in Contents/vcstorage, an applications folder the engine installs into, and a fake
// registration tool that logs the bundles it was given.

#include <QString>
#include <QStringList>

class InstallerFixture
{
public:
    InstallerFixture();
    ~InstallerFixture();

    // A.app (executable 0755, a text file, a link to a folder inside it), B.app, and readme.txt.
    void AddSamplePrograms();
    // Writes `relative` (a path below vcstorage) with `mode`.
    void AddFile(const QString &relative, const QByteArray &bytes, int mode = 0644);
    void WriteSettings(const QString &text);
    // The fake tool runs `extraShell` before logging (e.g. a wait for a file).
    void MakeRegisterTool(const QString &extraShell = QString());
    QStringList Registered() const;

    QString home;
    QString bundle;
    QString storage;
    QString resources;
    QString apps;
    QString registerLog;
};

int FileMode(const QString &path);
bool IsLink(const QString &path);
