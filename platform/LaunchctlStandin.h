#pragma once
// Our launchctl for the per-user launchd stand-in (Launchd.h):
//   launchctl load [-w] <plist>...    registers each job (a marker file), starts its program once
//                                     when RunAtLoad is true, and gives a StartCalendarInterval a
//                                     daily systemd user timer when a systemd user instance runs
//   launchctl unload [-w] <plist>...  unregisters each job and removes its timer
//   launchctl list [<label>]          the registered jobs, or one job (exit 113 when unknown)
// "-w" (launchd's persistent enable/disable override) is accepted and has no further effect: a job
// is registered exactly while its marker exists. Other keys of the job (LimitLoadToSessionType,
// ServiceDescription, ...) are not acted on. Without a systemd user instance the daily schedule is
// left out without an error; the run at load still happens.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

// The user's own systemd instance, which runs the daily schedule of a job.
class UserSystemd
{
public:
    virtual ~UserSystemd() = default;
    virtual bool Running() = 0;
    // Runs "systemctl --user" with `arguments`; true when it exits with 0. Its output is appended
    // to `output`.
    virtual bool Systemctl(const QStringList &arguments, QByteArray &output) = 0;
};

// The real one: running when $XDG_RUNTIME_DIR/systemd/private exists and systemctl is installed.
std::unique_ptr<UserSystemd> MakeUserSystemd();

// $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
QString SystemdUserUnitFolder();
// One ExecStart= argument in systemd's quoting (specifiers and variables taken literally).
QString SystemdQuote(const QString &argument);
QByteArray SystemdServiceUnit(const QString &label, const QStringList &programArguments, bool lowPriorityIO);
QByteArray SystemdTimerUnit(const QString &label, int hour, int minute);

// Runs the command line `arguments` (without the program name); messages go to `out`. Returns the
// exit code.
int LaunchctlStandin(const QStringList &arguments, QByteArray &out, UserSystemd &systemd);

} // namespace platform
