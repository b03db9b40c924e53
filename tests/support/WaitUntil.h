#pragma once
// Polls `done` every 20 ms until it holds or `ms` milliseconds have passed; its last answer.

#include <functional>

bool WaitUntil(const std::function<bool()> &done, int ms = 20000);
