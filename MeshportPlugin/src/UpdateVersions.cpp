/*
 * Version comparisons behind the update decision: texts are split at dots, each part is read as a
 * signed 32-bit integer, and parts are compared pair by pair. FNeedsUpdate leaves the order to
 * TLUtility and only logs. isVersionAtLeast builds on isVersionOlder, where unreadable or
 * mismatched inputs count as older.
 */
#include "UpdateVersions.h"

#include "TLLogger.h"
#include "TLUtility.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

std::vector<std::string> splitAtDots(const std::string& text) {
  // Starts with one empty part, so "" gives [""] and "1..2" gives ["1","","2"]; readInt32 later
  // rejects the empty parts.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// The whole text read as a signed 32-bit decimal integer (a leading sign allowed), else nullopt.
std::optional<int> readInt32(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t at = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (at == text.size()) return std::nullopt;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // Reset so that ERANGE can only come from this call; only digits were allowed above, so strtoll
  // reads the whole text.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

bool FNeedsUpdate(const std::string& current, const std::string& offered) {
  const std::optional<int> order = TLUtility::compareVersionNumbers(offered, current);
  const bool needed = order && *order > 0;
  if (!TLUtility::isVersionNumber(offered)) {
    TL_WARN_LOG("util", "The offered version " << offered << " is not a version number; refused");
  }
  // Both versions come from outside: the page offers one, the installed folder's name is the other.
  TL_INFO_LOG("util", "Checking if update needed. Current local version: "
                          << current << ", available server version: "
                          << offered << ", Needs update:" << (needed ? 1 : 0));
  return needed;
}

bool isVersionOlder(const std::string& a, const std::string& b) {
  const std::vector<std::string> partsA = splitAtDots(a);
  const std::vector<std::string> partsB = splitAtDots(b);
  // When part counts differ, each side is older than the other: "1.2" against "1.2.0" is true both
  // ways.
  if (partsA.size() != partsB.size()) return true;
  for (std::size_t i = 0; i < partsA.size(); ++i) {
    const std::optional<int> numberA = readInt32(partsA[i]);
    const std::optional<int> numberB = readInt32(partsB[i]);
    if (!numberA || !numberB) return true;
    // The first pair that differs decides, as numbers: "2.10" against "2.9" compares 10 with 9, so
    // the result is false.
    if (*numberA != *numberB) return *numberA < *numberB;
  }
  return false;
}

bool isVersionAtLeast(const std::string& a, const std::string& b) {
  // Equal numbers in unequal texts, such as "01" and "1", give false both ways.
  return a == b || isVersionOlder(b, a);
}
