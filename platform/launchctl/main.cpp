// launchctl: our stand-in for the per-user launchd's control program (platform/LaunchctlStandin.h).
#include "platform/LaunchctlStandin.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QByteArray out;
    int code = 1;
    try {
        const auto systemd = platform::MakeUserSystemd();
        code = platform::LaunchctlStandin(QCoreApplication::arguments().mid(1), out, *systemd);
    } catch (const std::exception &e) {
        // No usable home folder, for one.
        out += QByteArray("launchctl: ") + e.what() + '\n';
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return code;
}
