/*
 * Holds the AppKit version in an atomic, so tests can set it while other threads read it; the
 * display scales are always empty.
 */
#include "platform/AppKit.h"

#include <atomic>

bool GlobalUseMetal = false;

namespace platform {

namespace {
std::atomic<double> g_appKitVersion{0.0};
} // namespace

double AppKitVersion()
{
    return g_appKitVersion.load();
}

void SetAppKitVersionForTesting(double version)
{
    g_appKitVersion.store(version);
}

std::vector<double> DisplayScales()
{
    return {};
}

} // namespace platform
