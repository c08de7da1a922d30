#pragma once

#include <string>

// The version comparisons of the call object's update decision. Any thread; no state.

// Whether the offered version replaces the current one: only a version number (dot-separated
// digits) strictly newer than the current version number, compared part by part as numbers. An
// equal, older or unreadable version never is, so a page cannot make the plug-in install an
// older version. Logs the answer under "util".
bool FNeedsUpdate(const std::string& current, const std::string& offered);

// True when the part counts of a and b differ, when a part of a pair is not a 32-bit decimal
// integer, or when a's number is smaller at the first pair that differs; false when all pairs are
// equal. It serves the choice of the compatible archive, where "older" errs towards true.
bool isVersionOlder(const std::string& a, const std::string& b);

// True when a and b are equal as texts, else isVersionOlder(b, a).
bool isVersionAtLeast(const std::string& a, const std::string& b);
