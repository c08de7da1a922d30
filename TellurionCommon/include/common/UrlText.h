#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The two readings of a URL's text that the plug-in kit, the proxy settings and the log
// redaction share, so that each of them reads "%41" and "scheme://rest" alike.
//
// Thread: any; no state.
namespace tl::url {

// The text with each "%" followed by two hex digits (either case) replaced by the byte they
// spell; every other byte, a "%" without two hex digits after it ("100%", "%zz", a final "%4")
// among them, stays as it came. "%00" gives a NUL byte: a caller that hands the result to the
// C library (a path) refuses a text that holds one. When `origin` is given, it receives for each
// byte of the result the place in `text` where its spelling starts, then text.size().
std::string percentDecoded(std::string_view text, std::vector<std::size_t>* origin = nullptr);

// A URL cut at its first "://": the scheme as written before it and the rest after it.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

// The split of `url`; none when it holds no "://". The parts refer to `url`'s characters.
std::optional<SchemeSplit> splitAtSchemeMark(std::string_view url);

}  // namespace tl::url
