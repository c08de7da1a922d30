/*
 * Matches a URL against an fnmatch glob; with no flags, '*' also spans '/'.
 */
#include "UrlPattern.h"

#include <fnmatch.h>

namespace tlbrowser {

bool urlMatchesPattern(const std::string& pattern, const std::string& url) {
  return fnmatch(pattern.c_str(), url.c_str(), 0) == 0;
}

}  // namespace tlbrowser
