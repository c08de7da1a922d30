#include "AddressRedaction.h"

#include "LogRedaction.h"
#include "NamedSecretRedaction.h"
#include "UrlText.h"

#include <algorithm>
#include <cctype>

namespace tl::redaction {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// What separates the parameters of a URI and the members of a query or fragment.
constexpr std::string_view kSeparators = ";?&#";

// How many times a member's value is read again as a text of its own: a value percent-encoded
// twice is read twice; deeper ones are not looked into.
constexpr int kMaxNesting = 3;

bool isSlash(char c) { return c == '/' || c == '\\'; }

bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool isSip(std::string_view scheme) { return equalsIgnoringCase(scheme, "sip") || equalsIgnoringCase(scheme, "sips"); }

// The schemes that a browser reads with any number of slashes, or none, after the ':'.
bool isSpecial(std::string_view scheme) {
  for (const std::string_view known : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (equalsIgnoringCase(scheme, known)) return true;
  }
  return false;
}

// The length of the "scheme:" that starts `url`, 0 when it starts with none.
std::size_t schemeLength(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
  std::size_t i = 1;
  while (i < url.size() && isSchemeChar(url[i])) ++i;
  return i < url.size() && url[i] == ':' ? i + 1 : 0;
}

// Where an address's user part may lie: [start, end) holds the user part and what follows it up
// to the end of the host, so the last '@' in it ends the user part. `startsMember`: the address is
// a SIP URI or a bare callee, whose user part may start with a parameter ("password=q1&x=1").
struct UserPartSpan {
  std::size_t start;
  std::size_t end;
  bool startsMember;
};

// The first ':' of `text` from `from` on that is not inside an IPv6 address's brackets
// ("[::1]:pw"), npos when none; `lastClose` is the text's last ']'. A '[' that no ']' follows
// opens nothing, so that each byte is read once however many such '[' there are.
std::size_t colonOutsideBrackets(std::string_view text, std::size_t from, std::size_t lastClose) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == ':') return i;
    if (text[i] == '[' && lastClose != npos && i < lastClose) i = text.find(']', i);
  }
  return npos;
}

std::size_t colonOutsideBrackets(std::string_view text) { return colonOutsideBrackets(text, 0, text.rfind(']')); }

bool isMailto(std::string_view scheme) { return equalsIgnoringCase(scheme, "mailto"); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text`, what follows an '@', starts with a host: a name, an IPv4 or an IPv6 address,
// not a number alone ("opus@48000" names a rate, not an address).
bool startsHost(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' || text[end] == '-')) {
    ++end;
  }
  const std::string_view host = text.substr(0, end);
  return host.empty() || !std::all_of(host.begin(), host.end(), isDigit);
}

// Whether the ':' at `colon` of `text` is a time's ("12:30", "time=9:05:59"): one or two digits
// that no letter or digit precedes before it, two digits after it, and at most seconds after
// those, up to the text's end.
bool isTime(std::string_view text, std::size_t colon) {
  std::size_t hour = colon;
  while (hour > 0 && isDigit(text[hour - 1])) --hour;
  if (colon - hour < 1 || colon - hour > 2 || (hour > 0 && std::isalpha(static_cast<unsigned char>(text[hour - 1])))) {
    return false;
  }
  const std::string_view rest = text.substr(colon + 1);
  const auto twoDigits = [&](std::size_t at) { return rest.size() >= at + 2 && isDigit(rest[at]) && isDigit(rest[at + 1]); };
  return (rest.size() == 2 && twoDigits(0)) || (rest.size() == 5 && twoDigits(0) && rest[2] == ':' && twoDigits(3));
}

// Whether `name`, followed by ':' and `after`, is the scheme of an address of its own: a known
// one ("sip:", "http:", "mailto:") or any followed by "//" ("rtsp://").
bool namesAddressScheme(std::string_view name, std::string_view after) {
  return !name.empty() && (isSip(name) || isMailto(name) || isSpecial(name) || after.substr(0, 2) == "//");
}

// Whether the ':' at `colon` of `text` ends the scheme of an address that starts inside the text
// ("<sip:", "callee=http:"); the scheme reaches back no further than the ':' before it.
bool endsAddressScheme(std::string_view text, std::size_t colon) {
  std::size_t start = colon;
  while (start > 0 && isSchemeChar(text[start - 1])) --start;
  while (start < colon && !std::isalpha(static_cast<unsigned char>(text[start]))) ++start;
  return namesAddressScheme(text.substr(start, colon - start), text.substr(colon + 1));
}

// Whether `word` starts an address by its scheme, or by the "//" of one relative to the page's.
// A bare "label:value" does not: it cannot be told from a bare callee's user part.
bool startsWithAddressScheme(std::string_view word) {
  const std::size_t scheme = schemeLength(word);
  if (scheme == 0) return word.size() >= 2 && isSlash(word[0]) && isSlash(word[1]);
  return namesAddressScheme(word.substr(0, scheme - 1), word.substr(scheme));
}

// The span as the address's scheme defines it. A SIP URI's user part may hold ';', '?' and '/'
// (RFC 3261), and nothing after it may hold an '@', so it reaches the last '@'; a mail address's
// reaches its headers' '?'. A browser reads "http:/user:pw@host", "http:user:pw@host" and
// "//user:pw@host" (on an http page) as "http://user:pw@host", with '\\' as '/', and ends the
// host at the first '/', '\\', '?' or '#'. Any other text is read as a bare callee
// ("alice:pw@host"), whose user part may start anywhere: from its start to its last '@', so that
// a ':' anywhere before that '@' masks.
UserPartSpan userPartSpan(std::string_view url) {
  const std::size_t scheme = schemeLength(url);
  const std::string_view name = url.substr(0, scheme == 0 ? 0 : scheme - 1);
  if (isSip(name)) return {scheme, url.size(), true};
  if (isMailto(name)) return {scheme, std::min(url.find('?', scheme), url.size()), false};
  const bool special = isSpecial(name);
  const bool relative = scheme == 0 && url.size() >= 2 && isSlash(url[0]) && isSlash(url[1]);
  const bool authority = url.substr(scheme, 2) == "//";
  if (!special && !relative && !authority) return {0, url.size(), true};
  std::size_t start = scheme;
  if (special || relative) {
    while (start < url.size() && isSlash(url[start])) ++start;
  } else {
    start += 2;
  }
  const std::string_view hostEnds = special || relative ? "/\\?#" : "/?#";
  std::size_t end = url.find_first_of(hostEnds, start);
  // A password may hold an unencoded '/', '?' or '#' ("http://alice:s3cr/et@host/"), which a
  // browser takes for the host's end: when no '@' comes before that end and a ':' before it is
  // followed by something other than a port, the user part runs on to the next '@'.
  if (end != npos && url.substr(start, end - start).find('@') == npos) {
    const std::size_t colon = colonOutsideBrackets(url.substr(start, end - start));
    const std::string_view port = colon == npos ? "" : url.substr(start + colon + 1, end - start - colon - 1);
    const std::size_t at = url.find('@', end);
    if (colon != npos && port.find_first_not_of("0123456789") != npos && at != npos) {
      end = url.find_first_of(hostEnds, at);
    }
  }
  return {start, end == npos ? url.size() : end, false};
}

// One address of a text, in places of the whole text: where its user part may lie, the '@' that
// ends its user part, the ':' that starts its password and where the password starts after it
// (npos when it has none), and where the next address starts (or the text ends).
struct Address {
  UserPartSpan span;
  std::size_t at;
  std::size_t colon;
  std::size_t password;
  std::size_t end;
};

// The address that starts at `from` and reaches at most to `end`. Its password starts after the
// first ':' of its user part that stands outside an IPv6 address's brackets, or, when it has
// none, after a "%3A" ("alice%40corp%3As3cret@host").
Address addressIn(std::string_view url, std::size_t from, std::size_t end) {
  UserPartSpan span = userPartSpan(url.substr(from, end - from));
  // A bare callee is read from the text's start; a SIP URI's user part starts after its scheme.
  const bool bare = span.startsMember && span.start == 0;
  span.start += from;
  span.end += from;
  Address address{span, npos, npos, npos, end};
  const std::size_t at = url.substr(span.start, span.end - span.start).rfind('@');
  if (at == npos) return address;
  if (bare && !startsHost(url.substr(span.start + at + 1, span.end - span.start - at - 1))) return address;
  address.at = span.start + at;
  const std::string_view user = url.substr(span.start, address.at - span.start);
  const std::size_t lastClose = user.rfind(']');
  std::size_t colon = colonOutsideBrackets(user, 0, lastClose);
  if (bare) {
    // The ':' of an address's scheme inside the text ("<sip:bob@host>") starts no password.
    while (colon != npos && endsAddressScheme(user, colon)) colon = colonOutsideBrackets(user, colon + 1, lastClose);
    if (colon != npos && isTime(user, colon)) colon = npos;
  }
  std::size_t colonSize = 1;
  if (colon == npos) {
    for (std::size_t escape = user.find('%'); escape != npos; escape = user.find('%', escape + 1)) {
      if (user.size() - escape >= 3 && user[escape + 1] == '3' && lower(user[escape + 2]) == 'a') {
        colon = escape;
        colonSize = 3;
        break;
      }
    }
  }
  if (colon != npos) {
    address.colon = span.start + colon;
    address.password = address.colon + colonSize;
  }
  return address;
}

// Where the addresses after the first start, looked for from `from` on: a scheme at the start of
// a word that names an address of its own, a known one ("http:", "sip:") or any followed by "//"
// ("rtsp://"), as in "http://u:a@h,http://v:b@h" or "?next=http://u:pw@e".
std::vector<std::size_t> laterAddressStarts(std::string_view url, std::size_t from) {
  std::vector<std::size_t> starts;
  std::size_t bound = from;  // a scheme reaches back no further than the ':' before it
  for (std::size_t colon = url.find(':', from); colon != npos; colon = url.find(':', colon + 1)) {
    std::size_t start = colon;
    while (start > bound && isSchemeChar(url[start - 1])) --start;
    bound = colon + 1;
    while (start < colon && !std::isalpha(static_cast<unsigned char>(url[start]))) ++start;
    if (namesAddressScheme(url.substr(start, colon - start), url.substr(colon + 1))) {
      starts.push_back(start);
    }
  }
  return starts;
}

// A part of a text that a log line shows as the mask.
using Span = TextSpan;

void addSecrets(std::string_view url, int depth, std::vector<Span>& spans);

// The value [start, end) of a member whose key names no secret, read as a text of its own, with
// its %XX escapes decoded, as often as it was encoded: it may be an address
// ("?next=http://u:pw@e", "?next=http%3A%2F%2Fu%3Apw%40e", "?next=http%253A%252F...").
void addValueSecrets(std::string_view url, std::size_t start, std::size_t end, int depth, std::vector<Span>& spans) {
  const std::string_view value = url.substr(start, end - start);
  if (depth >= kMaxNesting || value.find_first_of("@=%{[") == npos) return;
  std::vector<Span> inner;
  std::vector<std::size_t> origin;
  const bool encoded = value.find('%') != npos;
  const std::string decoded = encoded ? tl::url::percentDecoded(value, &origin) : std::string();
  // JSON in a value ("?data={"password":"..."}") names its secrets by its keys.
  const auto addJsonSecrets = [&inner](std::string_view text) {
    if (text.find_first_of("{[") == npos) return;
    const std::vector<TextSpan> named = namedValueSpans(text, NamedForms::kJsonMembers);
    inner.insert(inner.end(), named.begin(), named.end());
  };
  if (!encoded || decoded.size() == value.size()) {  // nothing was encoded
    addSecrets(value, depth + 1, inner);
    addJsonSecrets(value);
    for (const Span& s : inner) spans.push_back({start + s.start, start + s.end});
    return;
  }
  addSecrets(decoded, depth + 1, inner);
  addValueSecrets(decoded, 0, decoded.size(), depth + 1, inner);
  addJsonSecrets(decoded);
  for (const Span& s : inner) spans.push_back({start + origin[s.start], start + origin[s.end]});
}

// Adds the places of `url` that hold a secret: the password of every address in it, and the
// value of every parameter, query or fragment member whose key names a secret; a member's other
// values are read again (see addValueSecrets), `depth` being how many times `url` was.
void addSecrets(std::string_view url, int depth, std::vector<Span>& spans) {
  std::vector<Address> addresses = {addressIn(url, 0, url.size())};
  const std::size_t firstStart = addresses.front().span.start;
  const std::size_t firstAt = addresses.front().at;
  const std::vector<std::size_t> starts = laterAddressStarts(url, firstAt != npos ? firstAt + 1 : firstStart);
  if (!starts.empty()) addresses.front().end = starts.front();
  for (std::size_t i = 0; i < starts.size(); ++i) {
    addresses.push_back(addressIn(url, starts[i], i + 1 < starts.size() ? starts[i + 1] : url.size()));
  }

  // A member from `keyStart` to `end`.
  const auto addMember = [&](std::size_t keyStart, std::size_t end) {
    const std::size_t equals = url.substr(keyStart, end - keyStart).find('=');
    if (equals == npos) return;
    if (LogRedaction::namesSecret(url.substr(keyStart, equals))) {
      spans.push_back({keyStart + equals + 1, end});
    } else {
      addValueSecrets(url, keyStart + equals + 1, end, depth, spans);
    }
  };
  // Where a member that starts in an address's user name ends: parameters in it
  // (";password=" in a SIP user part) end at its ':' or its '@'.
  const auto userNameEnd = [](const Address& a) { return a.colon != npos ? a.colon : a.at; };
  for (const Address& a : addresses) {
    if (a.colon != npos) spans.push_back({a.password, a.at});
    if (!a.span.startsMember) continue;
    std::size_t end = std::min(url.substr(0, a.end).find_first_of(kSeparators, a.span.start), a.end);
    if (a.at != npos) end = std::min(end, userNameEnd(a));
    addMember(a.span.start, end);
  }
  std::size_t owner = 0;  // the first address whose user part does not end before the separator
  for (std::size_t sep = url.find_first_of(kSeparators, firstStart); sep != npos;
       sep = url.find_first_of(kSeparators, sep + 1)) {
    while (owner < addresses.size() && (addresses[owner].at == npos || addresses[owner].at < sep)) ++owner;
    const Address* in = owner < addresses.size() && addresses[owner].span.start <= sep ? &addresses[owner] : nullptr;
    if (in != nullptr && in->colon != npos && sep > in->colon) continue;  // inside the password
    std::size_t end = std::min(url.find_first_of(kSeparators, sep + 1), url.size());
    if (in != nullptr) end = std::min(end, userNameEnd(*in));
    addMember(sep + 1, end);
  }
}

// Whether `word`, an address by its scheme (see startsWithAddressScheme), starts a password that
// it does not end: a ':' in its user part with something after it, and no '@' ("sip:alice:pa" of
// "sip:alice:pa ss@h"). A host and its port, an IPv6 address and a time start none
// ("sip:10.0.0.1:5060", "sip:[::1]:5060", "sip:12:30:45").
bool opensPassword(std::string_view word) {
  if (word.find('@') != npos) return false;
  const UserPartSpan span = userPartSpan(word);
  const std::string_view user = word.substr(span.start, span.end - span.start);
  const std::size_t colon = user.find(':');
  if (colon == npos || colon + 1 == user.size() || user.front() == '[') return false;
  const std::string_view before = user.substr(0, colon);
  const bool hostOrHour = before.find('.') != npos || before.find_first_not_of("0123456789") == npos;
  const bool portOrTime = user.find_first_not_of("0123456789:.", colon + 1) == npos;
  return !(hostOrHour && portOrTime);
}

}  // namespace

bool maskAddress(std::string_view url, std::string& masked) {
  std::vector<Span> spans;
  addSecrets(url, 0, spans);
  if (spans.empty()) return false;  // most addresses: nothing to mask
  // A secret may be found twice (an address that is also a member's value): each shows one mask.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  masked.clear();
  std::size_t copied = 0;  // bytes of `url` already in `masked`
  bool any = false;
  for (const Span& s : spans) {
    if (s.start < copied || (any && s.end <= copied)) {
      copied = std::max(copied, s.end);
      continue;
    }
    masked.append(url.substr(copied, s.start - copied));
    masked += LogRedaction::kMask;
    copied = s.end;
    any = true;
  }
  masked.append(url.substr(copied));
  return true;
}

std::string maskedWords(std::string_view text, std::string_view separators, bool passwordsRunOn) {
  std::string out;
  std::string masked;
  std::size_t open = npos;  // where the word that started a password not yet ended starts
  std::size_t openOut = 0;  // and where its masked form starts in `out`
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
    const std::string_view word = text.substr(at, end - at);
    const bool startsAddress = startsWithAddressScheme(word);
    if (open != npos && word.find('@') != npos && !startsAddress) {
      // The word ends the password started before: the words between belong to it, a ':' in
      // them too ("sip:alice:s3c re:t@host").
      out.resize(openOut);
      const std::string_view address = text.substr(open, end - open);
      out += maskAddress(address, masked) ? std::string_view(masked) : address;
      open = npos;
    } else {
      if (startsAddress) open = npos;  // an address of its own ends the run
      if (passwordsRunOn && startsAddress && opensPassword(word)) {
        open = at;
        openOut = out.size();
      }
      out += maskAddress(word, masked) ? std::string_view(masked) : word;
    }
    if (end < text.size()) out += text[end];
    at = end + 1;
  }
  return out;
}

}  // namespace tl::redaction
