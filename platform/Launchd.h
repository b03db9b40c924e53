#pragma once
// Our stand-in for the per-user launchd. A job is registered while a marker file named after its
// label exists in the registry folder (Library/LaunchAgents/.standin under the home folder); our
// launchctl program (LaunchctlStandin.h) makes and removes the markers. Asking launchd for a job
// goes through a port that tests replace.

#include <QString>

#include <memory>

namespace platform {

// launchd's answer to "GetJob".
struct LaunchdJobReply
{
    enum class Kind {
        RequestFailed, // the request could not be built
        NoReply,       // launchd did not answer
        Error,         // an error number (3, ESRCH: no such job)
        Job,           // the job's description: it is registered
    };
    Kind kind = Kind::NoReply;
    int error = 0;
};

class LaunchdPort
{
public:
    virtual ~LaunchdPort() = default;
    virtual LaunchdJobReply GetJob(const QString &label) = 0;
};

// The port in use: the registry folder's markers unless a test set another one.
LaunchdPort &Launchd();
// Replaces the port (null restores the default).
void SetLaunchdForTesting(std::shared_ptr<LaunchdPort> port);

// The launchctl program: "launchctl" beside the running executable (our stand-in), unless a test
// set another one.
QString LaunchctlProgram();
void SetLaunchctlProgramForTesting(const QString &path);

// The folder of the job markers, without a trailing slash.
QString LaunchdRegistryFolder();
// The marker of `label`; empty when the label can't name a file (empty, ".", "..", or with "/").
QString LaunchdJobMarker(const QString &label);

} // namespace platform
