#pragma once

#include <json/value.h>

#include <optional>
#include <string>

// Text and JSON helpers (no objects, no state; any thread).
class TLUtility {
 public:
  TLUtility() = delete;

  // UTF-8 to wide characters (UTF-32 on Linux); invalid sequences become U+FFFD.
  static std::wstring utf8_to_wstring(const std::string& text);
  // The text as valid UTF-8: each byte that starts no valid sequence (stray, cut short, overlong,
  // surrogate, beyond U+10FFFF) becomes U+FFFD; valid text comes back unchanged. For text from
  // outside (the media SDK) on its way to the page, whose JSON must be UTF-8.
  static std::string toValidUtf8(const std::string& text);
  // Throw std::invalid_argument("folderName") for an empty name.
  static std::string checkAndAppendSlash(std::string folderName);
  static std::string removeTrailingSlash(std::string folderName);
  // True for a version number: digits in groups separated by single dots ("2.1.0"). Version
  // numbers become folder names, so "", ".", ".." and anything with another character fail.
  static bool isVersionNumber(const std::string& text);
  // Orders two version numbers by their dot-separated parts read as numbers of any length, a
  // missing part reading as 0 ("4.2" equals "4.2.0", "4.10" is after "4.9"): negative when a
  // comes first, 0 when equal, positive when b comes first. nullopt unless both are version
  // numbers (isVersionNumber), so no text that is not one is ever called older or newer.
  static std::optional<int> compareVersionNumbers(const std::string& a, const std::string& b);
  // Compact JSON text of {"name","params","target","type"}: members in key order, no blanks,
  // no newline, non-ASCII passed through as UTF-8. Leaves `out` unchanged on failure.
  static void constructJsonToSring(const std::string& target, const std::string& type,
                                   const std::string& name, const Json::Value& params,
                                   std::string& out);
  static void jsonToString(const Json::Value& value, std::string& out);
};
