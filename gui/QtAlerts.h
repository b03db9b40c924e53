#pragma once
// The alert sink for a running application: a critical or information message box with its OK
// button, shown on the main thread (a worker's alert is handed over and waited for).

namespace gui {

void InstallQtAlertSink();

} // namespace gui
