// lsregister: registers an installed application bundle with the desktop for the current user
// (a desktop entry that opens with it the files and links its Info.plist declares).
// Usage: lsregister <bundle>
#include "platform/DesktopEntry.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: lsregister <application bundle>\n");
        return 2;
    }
    QString error;
    if (!platform::RegisterBundleWithDesktop(args.at(1), &error)) {
        std::fprintf(stderr, "lsregister: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
