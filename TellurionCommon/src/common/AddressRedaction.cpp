#include "AddressRedaction.h"

#include "UrlText.h"

#include <algorithm>
#include <array>

namespace tl::redaction {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// What no address holds in free text: it ends there.
constexpr ByteSet kAddressEnds(" \t\r\n\"'<>\\`{}");
// What separates an address's parameters and its query's and fragment's members.
constexpr ByteSet kMemberEnds(";?&#");
constexpr ByteSet kAt("@");
constexpr ByteSet kColon(":");
constexpr ByteSet kHostEnds("/?#");
// What ends the host of an address whose scheme names a user part without "//" ("sip:").
constexpr ByteSet kUserHostEnds(";?#/");

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr ByteSet kSchemeChars("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");

bool isSchemeChar(char c) { return kSchemeChars.has(c); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view text, std::string_view lowerText) {
  return text.size() == lowerText.size() &&
         std::equal(text.begin(), text.end(), lowerText.begin(), [](char a, char b) { return lower(a) == b; });
}

// The schemes whose address names its user part without "//", and their last letters.
constexpr std::array<std::string_view, 4> kUserPartSchemes = {"sip", "sips", "tel", "mailto"};
constexpr ByteSet kUserPartSchemeEnds("psloPSLO");

bool isUserPartScheme(std::string_view scheme) {
  if (scheme.size() < 3 || scheme.size() > 6) return false;
  for (const std::string_view known : kUserPartSchemes) {
    if (equalsIgnoringCase(scheme, known)) return true;
  }
  return false;
}

// One address: [start, end), and the '@' that ends its user part (npos when none).
struct Address {
  std::size_t start;
  std::size_t end;
  std::size_t at;
};

// The password of the user part [from, at): after its first ':' past an IPv6 address's
// brackets ("[::1]:*****@host"), or, in a user part without one, after its ':' spelt as an
// escape ("alice%3A*****@host"), which an address's reader decodes into the same ':'.
void addPassword(std::string_view text, std::size_t from, std::size_t at, Spans& spans) {
  const std::string_view user = text.substr(from, at - from);
  const std::size_t bracket = user.rfind(']');
  const std::size_t colon = user.find(':', bracket == npos ? 0 : bracket);
  if (colon != npos) {
    spans.push_back(TextSpan{from + colon + 1, at});
    return;
  }
  for (std::size_t escape = user.find('%'); escape != npos; escape = user.find('%', escape + 1)) {
    if (equalsIgnoringCase(user.substr(escape, 3), "%3a")) {
      spans.push_back(TextSpan{from + escape + 3, at});
      return;
    }
  }
}

// The length of the scheme of an address that starts `text` (its ':' included), 0 when none.
std::size_t addressSchemeLength(std::string_view text) {
  std::size_t colon = 0;
  while (colon < text.size() && isSchemeChar(text[colon])) ++colon;
  if (colon == 0 || colon == text.size() || text[colon] != ':' || !isLetter(text[0])) {
    return 0;
  }
  const bool authority = colon >= 2 && text.substr(colon + 1, 2) == "//";
  return authority || isUserPartScheme(text.substr(0, colon)) ? colon + 1 : 0;
}

// Whether an address starts anywhere in `text`.
bool holdsAddress(std::string_view text) {
  for (std::size_t colon = text.find(':'); colon != npos; colon = text.find(':', colon + 1)) {
    std::size_t start = colon;
    while (start > 0 && isSchemeChar(text[start - 1])) --start;
    while (start < colon && !isLetter(text[start])) ++start;
    if (addressSchemeLength(text.substr(start)) == colon + 1 - start) return true;
  }
  return false;
}

// The whole text as one callee (see addAddressSecrets), which the line knows for one: read as
// its scheme defines it, without one as a bare callee from its first ':' (or "%3A") to its last
// '@'. A password may hold what ends an authority ("http://alice:s3cr/et@host/"): when the
// authority holds no '@' and what follows its ':' is no port, the user part runs on to the '@'.
Address calleeAddress(std::string_view text, Spans& spans) {
  const std::size_t scheme = addressSchemeLength(text);
  const bool authority = scheme > 0 && text.substr(scheme, 2) == "//";
  std::size_t userStart = scheme;
  std::size_t at = npos;
  if (authority) {
    userStart = std::min(text.find_first_not_of("/\\", scheme), text.size());
    const std::size_t userEnd = std::min(text.find_first_of("/?#\\", userStart), text.size());
    at = text.substr(0, userEnd).rfind('@');
    const std::size_t bracket = text.substr(0, userEnd).rfind(']');
    const std::size_t colon = text.substr(0, userEnd).find(':', bracket == npos || bracket < userStart ? userStart : bracket);
    const bool port = colon != npos && text.substr(colon + 1, userEnd - colon - 1).find_first_not_of("0123456789") == npos;
    if ((at == npos || at < userStart) && colon != npos && !port) at = text.find('@', userEnd);
  } else {
    at = text.rfind('@');
  }
  if (at == npos || at < userStart) return Address{0, text.size(), npos};
  // "alice%40corp%3As3cret@host": the ':' spelt as an escape is read there too.
  addPassword(text, userStart, at, spans);
  return Address{0, text.size(), at};
}

// The member [start, end) of an address (see addAddressSecrets); `userAts` are the '@'s that
// end user parts, in order.
void addMember(std::string_view text, std::size_t start, std::size_t end, const std::vector<std::size_t>& userAts,
               const TextReader& readDecoded, Spans& spans) {
  const std::size_t equals = text.substr(start, end - start).find('=');
  if (equals == npos) return;
  const std::size_t mark = start + equals;
  std::size_t keyStart = mark;
  while (keyStart > start && text[keyStart - 1] != ':' && text[keyStart - 1] != '/') --keyStart;
  std::size_t valueEnd = end;
  const auto userAt = std::upper_bound(userAts.begin(), userAts.end(), mark);
  if (userAt != userAts.end() && *userAt < end) valueEnd = *userAt;
  if (namesParameterSecret(text.substr(keyStart, mark - keyStart))) {
    spans.push_back(TextSpan{mark + 1, valueEnd});
    return;
  }
  const std::string_view value = text.substr(mark + 1, valueEnd - mark - 1);
  if (value.find('%') == npos || !readDecoded) return;
  // Decoded as often as it was encoded, up to twice ("%253A" is a ':' encoded twice).
  std::vector<std::size_t> origin;
  std::string decoded = tl::url::percentDecoded(value, &origin);
  if (decoded.size() == value.size()) return;
  if (decoded.find('%') != npos) {
    std::vector<std::size_t> again;
    std::string twice = tl::url::percentDecoded(decoded, &again);
    if (twice.size() != decoded.size()) {
      for (std::size_t& place : again) place = origin[place];
      origin.swap(again);
      decoded.swap(twice);
    }
  }
  for (const TextSpan& span : readDecoded(decoded)) {
    spans.push_back(TextSpan{mark + 1 + origin[span.start], mark + 1 + origin[span.end]});
  }
}

}  // namespace

void addAddressSecrets(std::string_view text, bool callee, const Spans& skip, const TextReader& readDecoded,
                       Spans& spans, Spans& extents) {
  // What the members need of each address: the part it covers and the '@' ending its user part.
  const std::size_t firstExtent = extents.size();
  std::vector<std::size_t> userAts;
  const auto found = [&](const Address& address) {
    if (address.at != npos) userAts.push_back(address.at);
    if (extents.size() > firstExtent && address.start <= extents.back().end) {
      extents.back().end = std::max(extents.back().end, address.end);
    } else {
      extents.push_back(TextSpan{address.start, address.end});
    }
  };
  // A callee names no address of its own when it holds one.
  const bool wholeCallee = callee && (addressSchemeLength(text) > 0 || !holdsAddress(text));
  if (wholeCallee) found(calleeAddress(text, spans));
  NextOf ends(text, kAddressEnds);
  NextOf ats(text, kAt);
  NextOf hostEnds(text, kHostEnds);
  NextOf userHostEnds(text, kUserHostEnds);
  std::size_t lastHostEnd = npos;  // the host end of the last user-part address, and the last '@'
  std::size_t lastAt = npos;       // before it
  std::size_t skipped = 0;
  for (std::size_t colon = kColon.find(text); colon != npos; colon = kColon.find(text, colon + 1)) {
    while (skipped < skip.size() && skip[skipped].end <= colon) ++skipped;
    if (skipped < skip.size() && skip[skipped].start <= colon) {
      colon = skip[skipped].end - 1;
      continue;
    }
    // Most colons end no scheme: an address's scheme is followed by "//" or names a user part.
    if (colon == 0 || (text.substr(colon + 1, 2) != "//" && !kUserPartSchemeEnds.has(text[colon - 1]))) continue;
    std::size_t start = colon;
    while (start > 0 && isSchemeChar(text[start - 1])) --start;
    while (start < colon && !isLetter(text[start])) ++start;
    if ((wholeCallee && start == 0) || addressSchemeLength(text.substr(start)) != colon + 1 - start) continue;
    const std::size_t end = ends.from(colon + 1);
    Address address{start, end, npos};
    if (text.substr(colon + 1, 2) == "//" && !isUserPartScheme(text.substr(start, colon - start))) {
      // As a browser reads a special scheme's address: any number of slashes ("https:///u:p@h").
      const std::size_t host = std::min(text.find_first_not_of('/', colon + 3), end);
      const std::size_t hostEnd = std::min(hostEnds.from(host), end);
      const std::size_t at = host < hostEnd ? text.substr(host, hostEnd - host).rfind('@') : npos;
      if (at != npos) {
        address.at = host + at;
        addPassword(text, host, address.at, spans);
      }
    } else if (std::size_t at = ats.from(colon + 1); at < end) {
      // As a reader of a user-part scheme's address finds its host: after the last '@' before
      // the host's parameters, so a password holding '@' ("sip:alice:p@ss@host") is masked whole.
      // Addresses with another host end look at parts of the text apart, so the look back costs
      // the text's length once.
      const std::size_t hostEnd = std::min(userHostEnds.from(at + 1), end);
      if (hostEnd != lastHostEnd) {
        lastHostEnd = hostEnd;
        lastAt = text.substr(0, hostEnd).rfind('@');
      }
      if (lastAt != npos && lastAt > at) at = lastAt;
      address.at = at;
      addPassword(text, colon + 1, at, spans);
    }
    found(address);
  }
  std::sort(userAts.begin(), userAts.end());
  for (std::size_t i = firstExtent; i < extents.size(); ++i) {
    for (std::size_t start = extents[i].start; start < extents[i].end;) {
      const std::size_t end = std::min(kMemberEnds.find(text.substr(0, extents[i].end), start), extents[i].end);
      addMember(text, start, end, userAts, readDecoded, spans);
      start = end + 1;
    }
  }
}

}  // namespace tl::redaction
