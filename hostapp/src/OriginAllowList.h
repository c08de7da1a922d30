#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>

// The web origins that may open the media socket, as the user lists them in a file: one origin
// per line ("https://meet.example.com"), surrounding blanks and empty lines ignored, compared
// without regard to ASCII case (scheme and host are case-insensitive).
//
// Threads: immutable once loaded; any thread may ask.
class OriginAllowList {
 public:
  // A list is only as long as a person writes one; a larger file is not such a list.
  static constexpr std::size_t kMaxFileBytes = 64u << 10;

  // std::nullopt when `path` does not exist: then every origin may connect. A file that exists
  // but cannot be read, or is too large, allows no origin: the user asked for a restriction.
  static std::optional<OriginAllowList> load(const std::string& path);

  bool allows(const std::string& origin) const;
  std::size_t size() const { return mOrigins.size(); }

 private:
  std::set<std::string> mOrigins;  // lower-case
};
