#pragma once
// What the windowing layer tells about the machine: the AppKit version (always 0 here: there is no
// AppKit, so no version-gated behaviour switches on by itself) and the scales of the displays.

#include <vector>

namespace platform {

double AppKitVersion();
// For tests of version-gated rules.
void SetAppKitVersionForTesting(double version);

// Scale factors of the attached displays; empty below the window layer.
std::vector<double> DisplayScales();

} // namespace platform

// The rendering switch the windows read: set once at start-up from the settings (Metal decision).
// Nothing renders differently here; the flag is kept for the places that act on it.
extern bool GlobalUseMetal;
