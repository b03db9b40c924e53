#pragma once
// The pieces of the player update check that need no window: when a check is forced, and how the
// server's answer file is read.

#include <QString>

#include <functional>

namespace player_update {

// The rules that force a check before the player starts, tested in order with short circuits:
//   1. AppKit >= 1894 and the build's executable has no x86-64 code;
//   2. AppKit >= 2022 and 0 <= V <= 501 (V != -1);
//   3. AppKit >= 2095 and V != -1 and V <= 507;
//   4. Metal rendering on and V != -1 and V <= 521.
// V, the installed version of the resolved build, is asked for only when a rule needs it (its
// lookup may raise and may create the players folder), and at most once.
bool ForcedUpdateDue(double appKitVersion, bool useMetal, const std::function<bool()> &lacksX86_64,
                     const std::function<int()> &installedVersion);

// Reads the server's answer, saved at `fileName`, into `hash` (the file's case kept): "" when the
// file does not exist. The text (read with byte-order-mark detection) must be exactly 32 hexadecimal
// digits of either case, else raises "Ответ от сервера поврежден" (translated); of a longer file no
// more than MaxPlayerTextFileSize + 1 bytes are read. The file is deleted whatever it held, so a
// damaged answer never stays for the next check.
void ReadUpdateAnswer(const QString &fileName, QString &hash);

} // namespace player_update
