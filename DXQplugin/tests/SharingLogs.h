#pragma once

// The content-sharing plug-in's WQF logs in the test's private company folder, as the sharing
// tests read them (the plug-in in the test browser, or in the test process itself).
#include <chrono>
#include <cstddef>
#include <string>

namespace dxqpage {

// The bound for things that happen within a second or two when all is well.
constexpr std::chrono::seconds kPatience{30};

// Every WQF log the plug-in wrote in the test's company folder so far, oldest first: what is
// logged later comes after everything returned now, which a test skips with `from`.
std::string sharingLogs();
// Whether the WQF logs hold `text` after their first `from` bytes within kPatience.
bool waitForLog(const std::string& text, size_t from = 0);
// How many times the WQF logs hold `text` after their first `from` bytes.
size_t countInLogs(const std::string& text, size_t from = 0);

}  // namespace dxqpage
