#include "OriginAllowList.h"

#include "TLLogger.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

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
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}
}  // namespace

std::optional<OriginAllowList> OriginAllowList::load(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return std::nullopt;
  OriginAllowList list;
  std::ifstream in(path, std::ios::binary);
  if (!in || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > kMaxFileBytes) {
    TL_WARN_LOG(kCategory, "Cannot use the origin list " << path << "; no page may connect");
    return list;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::string origin = trimmed(line);
    if (!origin.empty()) list.mOrigins.insert(lowerAscii(std::move(origin)));
  }
  return list;
}

bool OriginAllowList::allows(const std::string& origin) const {
  return mOrigins.count(lowerAscii(origin)) != 0;
}
