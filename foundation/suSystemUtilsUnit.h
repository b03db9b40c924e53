#pragma once
// The macOS version that requests to the player server report. There is no macOS here, and the
// kernel's numbers mean nothing to that server, so the value is a product setting ("MacOSVersion",
// major.minor.patch). It is read on first use and kept for the life of the process.

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>

struct NSOperatingSystemVersion
{
    int64_t majorVersion = 0;
    int64_t minorVersion = 0;
    int64_t patchVersion = 0;
};

NSOperatingSystemVersion GetOSVersion();

// "10.15.7" as {10, 15, 7}; missing or unreadable parts are 0.
NSOperatingSystemVersion ParseOSVersion(const QString &text);

// A version computed once from `source`; GetOSVersion uses one over the product setting.
class TOSVersionCache
{
public:
    explicit TOSVersionCache(std::function<QString()> source) : m_source(std::move(source)) {}
    NSOperatingSystemVersion Get();

private:
    std::function<QString()> m_source;
    std::once_flag m_once;
    NSOperatingSystemVersion m_value;
};
