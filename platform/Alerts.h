#pragma once
// Native stop and note alerts. Where the alert goes is a pluggable sink: the windowed programs
// install a message-box sink once their application object exists (not with VELCREST_ALERTS=stderr,
// nor on the offscreen platform); without a sink an alert is written to standard error as
// "Title: Message".

#include <QString>

#include <functional>

namespace platform {

enum class AlertLevel { Stop, Note };

using AlertSink = std::function<void(AlertLevel level, const QString &message, const QString &title)>;

// Shows the alert and returns once the user has closed it.
void ShowAlert(AlertLevel level, const QString &message, const QString &title);
// Replaces the sink; an empty sink restores the standard-error one. Returns the previous sink.
AlertSink SetAlertSink(AlertSink sink);
// The sink that writes "Title: Message" and a line feed to standard error.
void WriteAlertToStderr(AlertLevel level, const QString &message, const QString &title);
// True when VELCREST_ALERTS=stderr asks the programs not to install a message-box sink.
bool AlertsForcedToStderr();

// Writes all of `bytes` to a file descriptor, continuing after interrupted and partial writes.
void WriteAll(int fd, const QByteArray &bytes);

} // namespace platform
