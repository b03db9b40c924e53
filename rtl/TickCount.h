#pragma once
// The run time's millisecond tick: a monotonic count of milliseconds since the system started, for
// measuring intervals (never for the time of day).

#include <cstdint>

uint64_t GetTickCount64();
