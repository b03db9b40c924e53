#pragma once
// The per-user agent that cleans the network cache while Lumvid is not running: launchd runs
// "sh <resources>/vcNetCacheCleaner.Mac.sh <cache folder> <days>" every day at 10:00 and once when
// the agent is loaded. Its property list is Library/LaunchAgents/<label>.plist under the home
// folder. Diagnostics are lines on standard output; callers act on the results.

#include <QByteArray>
#include <QString>

#include <cstdint>

// The agent's job label.
extern const QString NetCacheCleanerAgentLabel;

// Brings the agent into line with (cachePath, lifeDays): for lifeDays > 0 registered with exactly
// these arguments, for 0 (or less) absent, its property list included. The folder is taken as the
// cache location code does: absolute, with a trailing "/". False when that state can't be reached
// (the folder can't be used, launchd can't be asked, unloading leaves the job registered, the
// script is missing, or loading does not register it).
bool InstallNetCacheCleanerAgent(const QString &cachePath, int32_t lifeDays);

// Asks launchd whether the job `label` is registered. False when launchd could not be asked.
bool IsLaunchdJobRegistered(const QString &label, bool &registered);
// Runs "launchctl load -w <name>" (or unload) in the property list's folder and writes its exit
// code and output.
void RunLaunchctl(const QString &plistPath, bool load);
// True when the property list's ProgramArguments are "sh", an existing file, exactly `cachePath`
// and the decimal `lifeDays`; false for lifeDays <= 0 and for a file that can't be read or parsed.
bool NetCacheCleanerPlistMatches(const QString &plistPath, const QString &cachePath, int32_t lifeDays);
// Writes the property list whole (a temporary file beside it, then renamed).
bool WriteNetCacheCleanerPlist(const QString &plistPath, const QString &scriptPath, const QString &cachePath,
                               int32_t lifeDays);
// The bytes of that property list: UTF-8 with a byte-order mark, the values XML-escaped.
QByteArray NetCacheCleanerPlistText(const QString &scriptPath, const QString &cachePath, int32_t lifeDays);
// `path` made absolute (against the working folder) with a trailing "/"; "" for "".
QString NormalizeCleanerCachePath(const QString &path);
