#pragma once
// What the launcher sends to the player download server and to the player program, and relies on.
//   Package request: POST <base><hash>.zip; answer: the zip package.
//   Update request:  POST <base><hash>.redirect; answer: exactly 32 hexadecimal digits, either case,
//                    no line end: the build that replaces the current one.
//   Both bodies are form-encoded, fields in the order bookid, OsType, OsVer.
//   The player starts once with one argument: a .vcp path or a .vcpurl hand-over file.

#include <QString>

namespace PlayerServer {

inline const QString kFieldBookId = QStringLiteral("bookid");
inline const QString kFieldOsType = QStringLiteral("OsType");
inline const QString kFieldOsVer = QStringLiteral("OsVer");
inline const QString kOsTypeMac = QStringLiteral("Mac");

// The download base: the product setting "PlayerDownloadBase" (an https address), always ending
// with "/".
QString DownloadBase();

} // namespace PlayerServer
