/*
 * Decodes percent escapes, optionally mapping each decoded byte back to its input offset, and
 * splits a URL at its first "://".
 */
#include "UrlText.h"

namespace tl::url {
namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percentDecoded(std::string_view text, std::vector<std::size_t>* origin) {
  std::string decoded;
  decoded.reserve(text.size());
  if (origin != nullptr) {
    origin->clear();
    origin->reserve(text.size() + 1);
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (origin != nullptr) origin->push_back(i);
    // A '%' becomes a byte only with two hex digits after it; "%4" at the end or "%zz" is copied
    // as it stands.
    const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low >= 0) {
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  // The closing entry gives origin one more entry than decoded has: "a%41" decodes to "aA" with
  // origin {0, 1, 4}.
  if (origin != nullptr) origin->push_back(text.size());
  return decoded;
}

std::optional<SchemeSplit> splitAtSchemeMark(std::string_view url) {
  constexpr std::string_view kMark = "://";
  // The split is at the first "://"; a URL without one gives nullopt.
  const std::size_t mark = url.find(kMark);
  if (mark == std::string_view::npos) return std::nullopt;
  return SchemeSplit{url.substr(0, mark), url.substr(mark + kMark.size())};
}

}  // namespace tl::url
