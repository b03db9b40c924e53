#pragma once
// Lumvid's exception dump mode, for support: when "DumpAllExceptions.txt" lies on the user's Desktop
// (or, failing that, in Downloads) at start-up, every exception the program raises on any thread,
// handled or not, is logged with its class, its enciphered message and its stack to
// Desktop/DumpAllExceptions/<milliseconds since boot>.log and to standard output.
//
// The log folder is made private (0700) and the log file is created 0600 and never opened through a
// symbolic link. Writing the log never raises; an exception raised while the hook runs on the same
// thread is not logged again; the lines of one exception are written as one block.

#include <QString>

namespace dump_all_exceptions {

// Checks for the marker; when it is there, announces dump mode (standard output and a note alert),
// installs the dump hook in front of the current one and logs the application path. Returns true
// when dump mode is on.
bool Start();
// Puts the replaced hook back and forgets the log file.
void Stop();
// This run's log file; "" while dump mode is off.
QString LogFileName();

} // namespace dump_all_exceptions
