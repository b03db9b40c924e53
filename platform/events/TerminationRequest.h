#pragma once
// A request to end the program from outside (SIGTERM, as a session logout or `kill` sends it), turned
// into a call on the event loop so that the main window closes the way its close button closes it.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace platform {

class TerminationRequest : public QObject
{
public:
    // From now on SIGTERM calls `onRequest` on this object's thread instead of ending the process at
    // once. One object at a time; its destruction restores the default handling.
    explicit TerminationRequest(std::function<void()> onRequest, QObject *parent = nullptr);
    ~TerminationRequest() override;

    // True from the moment SIGTERM arrives, before the event loop has turned to it, for as long as
    // the object lives; any thread may ask.
    static bool Pending();

private:
    void onSignal();

    std::function<void()> m_onRequest;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace platform
