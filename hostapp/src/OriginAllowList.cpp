/*
 * Reads the origin list file into a set of lower-cased origins and answers membership queries
 * against that set. load returns no list only when the file is missing; any other failure gives an
 * empty list that allows nothing.
 */
#include "OriginAllowList.h"

#include "TLLogger.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {
constexpr const char* kCategory = "ws";

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

std::string trimmed(const std::string& line) {
  const char* blanks = " \t\r";
  const std::size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  // For " a \r", first and last non-blank are both 1, so the length is 1 and "a" remains.
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}
}  // namespace

std::optional<OriginAllowList> OriginAllowList::load(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Only a missing file means "no list"; a file that cannot even be looked at lets no page in.
  if (error == std::errc::no_such_file_or_directory) return std::nullopt;
  const bool regular = std::filesystem::is_regular_file(status);
  const std::uintmax_t size = regular ? std::filesystem::file_size(path, error) : 0;
  OriginAllowList list;
  std::ifstream in(path, std::ios::binary);
  // A status error other than a missing file, a path that is not a regular file, a failed size
  // query or a file over kMaxFileBytes all end here with the empty list.
  if (!in || !regular || error || size > kMaxFileBytes) {
    TL_WARN_LOG(kCategory, "Cannot use the origin list " << path << "; no page may connect");
    return list;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::string origin = trimmed(line);
    // Duplicate lines, even ones differing only in ASCII case, collapse into one set entry.
    if (!origin.empty()) list.mOrigins.insert(lowerAscii(std::move(origin)));
  }
  return list;
}

bool OriginAllowList::allows(const std::string& origin) const {
  return mOrigins.count(lowerAscii(origin)) != 0;
}
