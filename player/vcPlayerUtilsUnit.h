#pragma once
// Starting the player: the hand-over file that gives an online file's address to the player, and the
// start of the player bundle's executable.

#include <QString>

// The system temporary folder with a trailing "/": the first of TMP, TMPDIR and TEMP that is set,
// else "/tmp".
QString SystemTempFolder();

// A new GUID in its 38-character text form, upper case: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
QString NewGuidText();

// Writes `url` (UTF-8, no byte-order mark, no line end) to a new file <temp>/{GUID}.vcpurl that only
// this user can read, and returns its path. The file is created new, never through a link; the
// player reads it and nobody deletes it.
QString CreateVcpUrlFile(const QString &url);

// Starts the executable of the bundle at `appPath` with the one argument `argument`; the caller's
// environment and working folder are kept and nobody waits for the player. A bundle without a usable
// executable, or a start the system refuses, raises Exception "Player start failed: %s".
void StartPlayerProcess(const QString &appPath, const QString &argument);
