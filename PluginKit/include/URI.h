#pragma once

#include <map>
#include <string>

namespace FB {

// A page address split into its parts, with the query's keys and values percent-decoded.
// `toString()` writes it back (the query re-encoded, keys in order).
struct URI {
  std::string protocol;  // "https"
  std::string login;     // "user:pass" before '@', if any
  std::string domain;
  int port = 0;          // 0 when not given
  std::string path;      // "/a/b"
  std::map<std::string, std::string> query_data;
  std::string fragment;

  static URI fromString(const std::string& text);
  std::string toString() const;

  static std::string url_decode(const std::string& text);
  static std::string url_encode(const std::string& text);
};

}  // namespace FB
