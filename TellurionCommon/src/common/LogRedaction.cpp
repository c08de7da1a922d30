#include "LogRedaction.h"

#include "TLUtility.h"

#include <json/reader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>

namespace {
constexpr std::array<std::string_view, 8> kSecretWords = {
    "password", "passwd", "pwd", "secret", "token", "pin", "auth", "credential"};

// A UTF-8 sequence is at most four bytes, so a cut moves back over at most three continuations.
constexpr int kMaxContinuationBytes = 3;

// The secret words are ASCII: folding only A-Z keeps the scan free of a locale call per letter
// (it runs over every page message).
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One pass over the text, however long (a page message may be 64 MiB): most bytes start no
// word, and the others are compared only with the words that start with their letter.
bool containsSecretWord(std::string_view text) {
  // Per byte, the words (bits by their place in kSecretWords) that start with it in either case.
  using WordSet = std::uint32_t;
  static_assert(kSecretWords.size() <= 32, "one bit per word");
  static const std::array<WordSet, 256> kWordsByFirstByte = [] {
    std::array<WordSet, 256> words{};
    for (std::size_t i = 0; i < kSecretWords.size(); ++i) {
      const auto first = static_cast<unsigned char>(kSecretWords[i].front());
      words[first] |= WordSet{1} << i;
      words[static_cast<unsigned char>(std::toupper(first))] |= WordSet{1} << i;
    }
    return words;
  }();
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (WordSet left = kWordsByFirstByte[static_cast<unsigned char>(text[at])]; left != 0; left &= left - 1) {
      const std::string_view word = kSecretWords[static_cast<std::size_t>(__builtin_ctz(left))];
      if (text.size() - at < word.size()) continue;
      bool same = true;
      for (std::size_t i = 1; i < word.size() && same; ++i) same = lower(text[at + i]) == word[i];
      if (same) return true;
    }
  }
  return false;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when `text` is one JSON object with nothing after it, no comment, and every secret word in
// it lies inside a string that is the value of a member whose key is not "key": no member would
// be masked, so the text is shown as it is without being parsed. Most page messages hold a secret
// word only that way ("ping" holds "pin"), and parsing each one again costs more than the rest of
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
      const bool plainValue = !isKey && afterColon && memberKey != "key";
      if (!plainValue && containsSecretWord(content)) return false;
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
      if (containsSecretWord(text.substr(at, end - at))) return false;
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
    // Read through the const operator, which adds no member.
    const Json::Value& pairKey = static_cast<const Json::Value&>(value)["key"];
    const bool pairNamesSecret =
        pairKey.isString() && LogRedaction::namesSecret(pairKey.asString());
    for (const std::string& key : value.getMemberNames()) {
      if (LogRedaction::namesSecret(key) || (pairNamesSecret && key == "value")) {
        value[key] = LogRedaction::kMask;
        masked = true;
      } else {
        masked = maskSecrets(value[key]) || masked;
      }
    }
  } else if (value.isArray()) {
    for (Json::Value& element : value) masked = maskSecrets(element) || masked;
  }
  return masked;
}

// The whole text as one JSON value, with the library's lenient features otherwise.
// Runs for every page message that holds a secret word, "ping" (with its "pin") among them, so
// the reader is built once per thread; a reader starts each parse afresh.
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
  const std::string_view text = shown.mText;
  if (text.size() <= LogRedaction::kMaxShownBytes) return out << text;
  std::size_t keep = LogRedaction::kMaxShownBytes;
  // The first byte left out must not continue a sequence whose start is kept.
  for (int i = 0; i < kMaxContinuationBytes && keep > 0 &&
                  (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80;
       ++i) {
    --keep;
  }
  return out << text.substr(0, keep) << "\xE2\x80\xA6 (" << text.size() << " bytes)";
}

LogRedaction::Shown LogRedaction::value(std::string_view key, std::string_view value) {
  return namesSecret(key) ? shown(kMask) : shown(value);
}

bool LogRedaction::namesSecret(std::string_view key) { return containsSecretWord(key); }

std::string LogRedaction::cut(std::string_view text) {
  if (text.size() <= kMaxShownBytes) return std::string(text);  // most texts: no stream needed
  std::ostringstream out;
  out << Shown(text);
  return out.str();
}

std::string LogRedaction::message(const std::string& text) {
  // A key may spell its letters as \u escapes, so text with escapes is looked at parsed.
  // The structural check comes first: it looks at every key and bare word itself, and most
  // page messages pass it, so the whole-text scan runs only for the others.
  if (text.find("\\u") == std::string::npos &&
      (secretWordsOnlyInPlainValues(text) || !containsSecretWord(text))) {
    return cut(text);
  }
  Json::Value parsed;
  if (!parseWhole(text, parsed)) {
    return "<" + std::to_string(text.size()) + " bytes of unparsable text, not shown: it may hold a secret>";
  }
  const bool anyMasked = maskSecrets(parsed);
  // The reader skips comments, so a secret inside one is never masked: such a message is shown
  // as the reader understood it.
  const bool mayHoldComment = text.find("/*") != std::string::npos || text.find("//") != std::string::npos;
  if (!anyMasked && !mayHoldComment) return cut(text);
  std::string masked;
  TLUtility::jsonToString(parsed, masked);
  return cut(masked);
}

std::string LogRedaction::styled(const Json::Value& value) {
  Json::Value masked = value;
  maskSecrets(masked);
  const std::string text = masked.toStyledString();
  return cut(text);
}

std::string LogRedaction::url(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return cut(url);
  const std::size_t start = schemeEnd + 3;
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(start, authorityEnd - start).rfind('@');
  const std::size_t colon = at == std::string_view::npos ? at : url.substr(start, at).find(':');
  if (colon == std::string_view::npos) return cut(url);
  std::string masked(url.substr(0, start + colon + 1));
  masked += kMask;
  masked += url.substr(start + at);
  return cut(masked);
}
