#pragma once

#include <string>

namespace tlbrowser {

// Whether url matches the shell-style pattern ("*", "?", "[...]"; "/" and "." need no care).
bool urlMatchesPattern(const std::string& pattern, const std::string& url);

}  // namespace tlbrowser
