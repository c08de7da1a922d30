#include "LogRedaction.h"

#include "AddressRedaction.h"
#include "LogLineText.h"
#include "NamedSecretRedaction.h"
#include "TLUtility.h"
#include "UrlText.h"

#include <json/reader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

namespace {
using tl::redaction::equalsIgnoringCase;
using tl::redaction::holdsSecretName;
using tl::redaction::isCredentialHeader;
using tl::redaction::maskAddress;
using tl::redaction::maskedNamedValues;
using tl::redaction::maskedWords;
using tl::redaction::NamedForms;
using tl::redaction::PairSecrets;
using tl::url::percentDecoded;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// A text that may name a secret, so that it must be looked at more closely; its %XX escapes are
// read as the letters they spell, as a key's are.
bool mayNameSecret(std::string_view text) { return LogRedaction::namesSecret(text); }

// Writes `text` through put(const char*, size_t) as a log line shows it: in `form` (the log's one
// rule for escapes, see tl::LogTextForm), so the text can neither end the line, forge another one
// nor stop a reader at a NUL, whichever writer it reaches. When the whole would pass `limit`
// bytes, it stops before the first character or escape that would pass it and adds "… (N bytes)",
// N being the text's own size. Allocates nothing: a log statement streams it.
template <typename Put>
void writeShown(std::string_view text, std::size_t limit, tl::LogTextForm form, Put&& put) {
  if (tl::writeLogText(text, form, limit, put) < text.size()) {
    constexpr std::string_view kOpen = " (";
    constexpr std::string_view kClose = " bytes)";
    char size[std::numeric_limits<std::size_t>::digits10 + 1];
    const char* const sizeEnd = std::to_chars(std::begin(size), std::end(size), text.size()).ptr;
    put(kEllipsis.data(), kEllipsis.size());
    put(kOpen.data(), kOpen.size());
    put(size, static_cast<std::size_t>(sizeEnd - size));
    put(kClose.data(), kClose.size());
  }
}

std::string shownString(std::string_view text, tl::LogTextForm form = tl::LogTextForm::kOneLine,
                        std::size_t limit = LogRedaction::kMaxShownBytes) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 32);
  writeShown(text, limit, form,
             [&](const char* data, std::size_t size) { out.append(data, size); });
  return out;
}

// A text of a page's message or a parameter's value as a log line shows it, into `masked`: the
// secrets it names by a key masked as in an SDK line (words), then those of the address it may be
// as a whole (url); false, leaving `masked` alone, when it holds none.
bool maskString(std::string_view text, std::string& masked) {
  const std::string keyed = maskedNamedValues(text, NamedForms::kJsonMembersAndWords);
  if (maskAddress(keyed, masked)) return true;
  if (keyed == text) return false;
  masked = keyed;
  return true;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the text holds a JSON escape written with a letter ("\u0041", "\n").
bool holdsLetterEscape(std::string_view text) {
  for (std::size_t at = text.find('\\'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('\\', at + 2)) {
    if (std::string_view("ubfnrt").find(text[at + 1]) != std::string_view::npos) return true;
  }
  return false;
}

// True when `text` is one JSON object with nothing after it, no comment, and every secret word in
// it lies inside a string that is the value of a member whose key is not "key": no member would
// be masked, so the text is shown as it is without being parsed. Most page messages hold a secret
// word only that way ("spinner" holds "pin", "passed" "pass"), and parsing each one again costs more than the rest of
// its handling. Anything else (a secret word in a key, in an array, in a "key" member's value,
// outside strings; a comment; a cut-short text) answers false and takes the parsed way. A \u
// escape is ruled out by the caller.
bool secretWordsOnlyInPlainValues(std::string_view text) {
  std::size_t at = 0;
  const auto skipSpace = [&](std::size_t from) {
    while (from < text.size() && isJsonSpace(text[from])) ++from;
    return from;
  };
  // The parsed way writes a text that may hold a comment anew, without it.
  if (text.find("/*") != std::string_view::npos || text.find("//") != std::string_view::npos) {
    return false;
  }
  at = skipSpace(at);
  if (at == text.size() || text[at] != '{') return false;
  int depth = 0;
  bool afterColon = false;     // the previous token was the ':' of a member
  std::string_view memberKey;  // the key of that member
  while (at < text.size()) {
    const char c = text[at];
    if (isJsonSpace(c)) {
      ++at;
    } else if (c == '"') {
      std::size_t end = at + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end >= text.size()) return false;  // cut short inside a string
      const std::string_view content = text.substr(at + 1, end - at - 1);
      const std::size_t next = skipSpace(end + 1);
      const bool isKey = next < text.size() && text[next] == ':';
      // A pair's name: a "key" or a "name".
      const bool pairName = equalsIgnoringCase(memberKey, "key") || equalsIgnoringCase(memberKey, "name");
      const bool plainValue = !isKey && afterColon && !pairName;
      // A plain value may still name a secret by a key of its own: an address's parameter
      // ("?token="), prose ("password: x") or JSON in it.
      if (mayNameSecret(content) && (!plainValue || content.find_first_of(":=[{") != std::string_view::npos)) {
        return false;
      }
      if (isKey) memberKey = content;
      afterColon = false;
      at = end + 1;
    } else if (c == ':') {
      afterColon = true;
      ++at;
    } else if (c == '{' || c == '[') {
      afterColon = false;
      ++depth;
      ++at;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return skipSpace(at + 1) == text.size();
      afterColon = false;
      ++at;
    } else {
      // A bare word ("true", a number, or something unreadable) must hold no secret word.
      afterColon = false;
      std::size_t end = at + 1;
      while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
      if (mayNameSecret(text.substr(at, end - at))) return false;
      at = end;
    }
  }
  return false;  // cut short
}

// Masks the secrets below `value` (see LogRedaction::message); true when one was masked. The
// reader bounds the nesting depth of what it builds, so the recursion is bounded too.
bool maskSecrets(Json::Value& value) {
  bool masked = false;
  if (value.isObject()) {
    PairSecrets pairs;
    for (const std::string& key : value.getMemberNames()) {
      // Read through the const operator, which adds no member.
      const Json::Value& member = static_cast<const Json::Value&>(value)[key];
      if (member.isString()) pairs.noteStringMember(key, member.asString());
    }
    for (const std::string& key : value.getMemberNames()) {
      if (pairs.masksMember(key)) {
        value[key] = LogRedaction::kMask;
        masked = true;
      } else {
        masked = maskSecrets(value[key]) || masked;
      }
    }
  } else if (value.isArray()) {
    // A list led by a secret's name: every later element is its value.
    const bool ledBySecret = value.size() > 0 && value[0].isString() && LogRedaction::namesSecret(value[0].asString());
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
      if (ledBySecret && i > 0) {
        value[i] = LogRedaction::kMask;
        masked = true;
      } else {
        masked = maskSecrets(value[i]) || masked;
      }
    }
  } else if (value.isString()) {
    // A value may be an address (a callee, a page's or an update's) with a password in it, or
    // a text that names a secret by a key.
    std::string text;
    if (maskString(value.asString(), text)) {
      value = text;
      masked = true;
    }
  }
  return masked;
}

// The whole text as one JSON value, with the library's lenient features otherwise.
// Runs for every page message that holds a secret word outside plain values, so the reader is
// built once per thread; a reader starts each parse afresh.
std::unique_ptr<Json::CharReader> strictWholeReader() {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

[[nodiscard]] bool parseWhole(const std::string& text, Json::Value& out) {
  thread_local const std::unique_ptr<Json::CharReader> reader = strictWholeReader();
  std::string errors;
  // The reader throws instead of answering false for some input, such as nesting too deep.
  try {
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

const char* const LogRedaction::kMask = "*****";

std::ostream& operator<<(std::ostream& out, const LogRedaction::Shown& shown) {
  writeShown(shown.mOwned ? std::string_view(*shown.mOwned) : shown.mText, LogRedaction::kMaxShownBytes,
             tl::LogTextForm::kOneLine, [&](const char* data, std::size_t size) { out.write(data, static_cast<std::streamsize>(size)); });
  return out;
}

LogRedaction::Shown LogRedaction::value(std::string_view key, std::string_view value) {
  if (namesSecret(key)) return shown(kMask);
  std::string masked;
  return maskString(value, masked) ? Shown(std::move(masked)) : shown(value);
}

bool LogRedaction::namesSecret(std::string_view key) {
  return holdsSecretName(key) || (key.find('%') != std::string_view::npos && holdsSecretName(percentDecoded(key)));
}

std::string LogRedaction::shownText(std::string_view text) { return shownString(text); }

std::string LogRedaction::message(const std::string& text) {
  // A key may spell its letters as \u escapes, and an escaped control ("\npassword") may start
  // the word its letter seems to continue, so text with such escapes is looked at parsed; so is
  // text with an address whose user part may hold a password, its '@' spelt as it is or
  // percent-encoded in a member's value ("%40", "%2540").
  // The structural check comes first: it looks at every key and bare word itself, and most
  // page messages pass it, so the whole-text scan runs only for the others.
  if (!holdsLetterEscape(text) && text.find('@') == std::string::npos &&
      text.find("%40") == std::string::npos && text.find("%25") == std::string::npos &&
      (secretWordsOnlyInPlainValues(text) || !mayNameSecret(text))) {
    return shownText(text);
  }
  Json::Value parsed;
  if (!parseWhole(text, parsed)) {
    return "<" + std::to_string(text.size()) + " bytes of unparsable text, not shown: it may hold a secret>";
  }
  const bool anyMasked = maskSecrets(parsed);
  // The reader skips comments, so a secret inside one is never masked: such a message is shown
  // as the reader understood it.
  const bool mayHoldComment = text.find("/*") != std::string::npos || text.find("//") != std::string::npos;
  if (!anyMasked && !mayHoldComment) return shownText(text);
  std::string masked;
  TLUtility::jsonToString(parsed, masked);
  return shownText(masked);
}

std::string LogRedaction::styled(const Json::Value& value) {
  Json::Value masked = value;
  maskSecrets(masked);
  // Its line breaks are the layout's own: the writer escapes every control inside a string.
  return shownString(masked.toStyledString(), tl::LogTextForm::kOwnLines);
}

std::string LogRedaction::url(std::string_view url) {
  std::string masked;
  return shownString(maskAddress(url, masked) ? std::string_view(masked) : url);
}

std::string LogRedaction::words(std::string_view text) {
  // Secrets named by a key come first: a JSON member's value may hold blanks of its own.
  const std::string named = maskedNamedValues(text, NamedForms::kJsonMembersAndWords);
  // An address holds a secret only in its user part (before an '@') or in a member ('=').
  if (named.find_first_of("@=") == std::string::npos) return shownString(named);
  return shownString(maskedWords(named, " \t\r\n", true));
}

std::string LogRedaction::httpText(std::string_view answer) {
  // A JSON body names its secrets by key, at any depth and across its own line breaks.
  const std::string named = maskedNamedValues(answer, NamedForms::kJsonMembers);
  const std::string_view text = named;
  std::string out;
  out.reserve(text.size());
  bool inCredentialHeader = false;  // a folded continuation belongs to the header before it
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    const std::size_t colon = line.find(':');
    const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    // A line that starts with a blank folds the header before it onto a new line, or sets a
    // header of its own off by blanks (" Authorization: Basic ..."): either may be a credential.
    const std::size_t nameStart = std::min(line.find_first_not_of(" \t"), line.size());
    const bool credentialHeader = colon != std::string_view::npos && colon > nameStart &&
                                  isCredentialHeader(line.substr(nameStart, colon - nameStart), line.substr(colon + 1));
    inCredentialHeader = credentialHeader || (continuation && inCredentialHeader);
    if (inCredentialHeader) {
      out.append(credentialHeader ? line.substr(0, colon + 1) : line.substr(0, 1));
      out += credentialHeader ? " " : "";
      out += kMask;
      if (line.back() == '\r') out += '\r';
    } else {
      // Markup quotes its links and no address holds a quote or an angle bracket unescaped.
      out += maskedWords(line, " \t\r\"<>", false);
    }
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  // Its line breaks are the answer's own; its size is bounded where it is read.
  return shownString(out, tl::LogTextForm::kOwnLines, std::numeric_limits<std::size_t>::max());
}
