#include "NamedSecretRedaction.h"

#include "AddressRedaction.h"
#include "LogRedaction.h"

#include <array>
#include <cctype>
#include <optional>

namespace tl::redaction {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isJsonSpace(char c) { return isBlank(c) || c == '\r' || c == '\n'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
bool isKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

// Whether the key, in any case, ends in a secret's name (see maskedNamedValues).
bool endsInSecretName(std::string_view key) {
  static constexpr std::array<std::string_view, 18> kNames = {
      "pass",   "password", "passwd",  "passcode", "pwd",     "pw",        "secret",    "token",
      "pin",    "auth",     "credential", "credentials", "apikey", "api_key", "api-key", "sessionid",
      "sig",    "signature"};
  for (const std::string_view name : kNames) {
    if (key.size() >= name.size() && equalsIgnoringCase(key.substr(key.size() - name.size()), name)) return true;
  }
  return false;
}

// Whether the quote at `at` is escaped: an odd number of backslashes before it.
bool isEscaped(std::string_view text, std::size_t at) {
  std::size_t slashes = 0;
  while (slashes < at && text[at - slashes - 1] == '\\') ++slashes;
  return slashes % 2 == 1;
}

// Where the JSON string whose opening quote is at `quote` ends: after its closing quote, or at
// the text's end when it is cut short.
std::size_t stringEnd(std::string_view text, std::size_t quote) {
  for (std::size_t i = quote + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// Where the JSON value that starts at `from` ends (see maskedNamedValues).
std::size_t valueEnd(std::string_view text, std::size_t from) {
  if (text[from] == '"') return stringEnd(text, from);
  if (text[from] == '{' || text[from] == '[') {
    std::size_t depth = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
      if (text[i] == '"') {
        i = stringEnd(text, i) - 1;
      } else if (text[i] == '{' || text[i] == '[') {
        ++depth;
      } else if ((text[i] == '}' || text[i] == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return text.size();
  }
  std::size_t end = from;
  while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' && !isJsonSpace(text[end])) {
    ++end;
  }
  return end;
}

// The key of the JSON member whose ':' is at `colon`: the string just before it, blanks aside.
// Only the text back to that string's opening quote is read, so that reading the keys of all
// the ':' of a text reads each byte a bounded number of times.
std::optional<std::string_view> jsonKeyBefore(std::string_view text, std::size_t colon) {
  std::size_t close = colon;
  while (close > 0 && isJsonSpace(text[close - 1])) --close;
  if (close == 0 || text[close - 1] != '"' || isEscaped(text, close - 1)) return std::nullopt;
  --close;
  std::size_t open = close;
  do {
    if (open == 0) return std::nullopt;
    open = text.rfind('"', open - 1);
    if (open == npos) return std::nullopt;
  } while (isEscaped(text, open));
  return text.substr(open + 1, close - open - 1);
}

// A part of the text that is shown as the mask.
struct Span {
  std::size_t start;
  std::size_t end;
};

// The value after the ':' at `colon` whose key is `key`, when it is to be masked, and where the
// search for the next key goes on.
std::optional<Span> secretAfter(std::string_view text, std::size_t colon, NamedForms forms, std::size_t& next) {
  next = colon + 1;
  if (const auto key = jsonKeyBefore(text, colon)) {
    if (!LogRedaction::namesSecret(*key)) return std::nullopt;
    std::size_t start = colon + 1;
    while (start < text.size() && isJsonSpace(text[start])) ++start;
    if (start == text.size()) return std::nullopt;
    next = valueEnd(text, start);
    if (text[start] == '"') return Span{start + 1, next > start + 1 && text[next - 1] == '"' ? next - 1 : next};
    return Span{start, next};
  }
  if (forms != NamedForms::kJsonMembersAndWords) return std::nullopt;
  std::size_t keyStart = colon;
  while (keyStart > 0 && isKeyChar(text[keyStart - 1])) --keyStart;
  const std::string_view key = text.substr(keyStart, colon - keyStart);
  const bool header = isCredentialHeader(key);
  if (key.empty() || !(header || endsInSecretName(key))) return std::nullopt;
  std::size_t start = colon + 1;
  while (start < text.size() && isBlank(text[start])) ++start;
  std::size_t end = start;
  if (header) {
    while (end < text.size() && !isLineEnd(text[end])) ++end;
  } else if (start < text.size() && text[start] == '"') {
    end = stringEnd(text, start);
    next = end;
    if (end > start + 1 && text[end - 1] == '"') return Span{start + 1, end - 1};
    return Span{start + 1, end};
  } else {
    while (end < text.size() && !isBlank(text[end]) && !isLineEnd(text[end])) ++end;
  }
  next = end;
  if (end == start) return std::nullopt;
  return Span{start, end};
}

}  // namespace

bool isCredentialHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kHeaders = {
      "authorization", "proxy-authorization", "cookie",       "cookie2",
      "set-cookie",    "set-cookie2",         "x-auth-token", "x-api-key"};
  while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
  for (const std::string_view header : kHeaders) {
    if (equalsIgnoringCase(name, header)) return true;
  }
  return false;
}

std::string maskedNamedValues(std::string_view text, NamedForms forms) {
  std::string out;
  std::size_t copied = 0;  // bytes of `text` already in `out`
  std::size_t colon = text.find(':');
  while (colon != npos) {
    std::size_t next = colon + 1;
    if (const auto span = secretAfter(text, colon, forms, next)) {
      if (span->end > span->start) {
        out.append(text.substr(copied, span->start - copied));
        out += LogRedaction::kMask;
        copied = span->end;
      }
    }
    colon = next < text.size() ? text.find(':', next) : npos;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace tl::redaction
