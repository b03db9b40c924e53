#pragma once
// Lumvid's exception dump mode, for support: when "DumpAllExceptions.txt" lies on the user's Desktop
// (or, failing that, in Downloads) at start-up, every object the program throws on any thread,
// handled or not and of any type, is logged as it is thrown: an object of a std::exception class
// with its class and enciphered message, anything else without them, and each with the stack from
// the code that threw it. The lines go to standard output and to
// Desktop/DumpAllExceptions/<milliseconds since boot>.log.
//
// The log folder is used only when it is a real folder of this user's own, and is made private
// (0700); a link or a folder of another user at that name is not used, nor one where the log file
// cannot be made (read-only) or get its first block (a full volume). The lines then go to standard
// output alone, and the announcement's second line names "standard output" instead of the folder.
// The log file is made at start-up, 0600, and never opened through a symbolic link.
// Writing the log never raises; an exception thrown while the hook runs on the same thread is not
// logged again; the lines of one exception are written as one block.

#include <QString>

namespace dump_all_exceptions {

// What the announcement names as the log's place when no log folder can be used.
inline constexpr const char *kStandardOutput = "standard output";

// Checks for the marker; when it is there, announces dump mode (standard output and a note alert),
// installs the dump hook as the raise hook in front of the current one (see rtl/ThrowSites.h) and
// logs the application path. Returns true when dump mode is on. Call it in the instance that stays,
// after a start that hands its request on has ended.
bool Start();
// Puts the replaced hook back and forgets the log file.
void Stop();
// This run's log file; "" while dump mode is off or has no usable log folder.
QString LogFileName();

} // namespace dump_all_exceptions
