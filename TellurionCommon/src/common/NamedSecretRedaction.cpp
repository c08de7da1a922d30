#include "NamedSecretRedaction.h"

#include "UrlText.h"

#include <json/reader.h>
#include <json/value.h>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace tl::redaction {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// How deep the JSON finder follows brackets, and the reader its values: no line or answer nests
// deeper, and both bound their memory on a text of brackets.
constexpr std::size_t kMaxJsonDepth = 64;
// The JSON finder's work on a text (bytes looked at and read), per byte of it and beyond: a part
// the reader refuses is looked into again, and this bounds how often.
constexpr std::size_t kJsonWorkPerByte = 4;
constexpr std::size_t kJsonWorkBase = 4096;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSmall(char c) { return c >= 'a' && c <= 'z'; }
bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isQuote(char c) { return c == '"' || c == '\''; }
bool isNameChar(char c) { return isLetter(c) || isDigit(c) || c == '-' || c == '_' || c == '.'; }
// The secret names are ASCII: folding A-Z alone needs no locale.
char lower(char c) { return isCapital(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view text, std::string_view lowerText) {
  if (text.size() != lowerText.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lowerText[i]) return false;
  }
  return true;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view lowerEnd) {
  return text.size() >= lowerEnd.size() && equalsIgnoringCase(text.substr(text.size() - lowerEnd.size()), lowerEnd);
}

// Where `text`, from `from` on, holds `lowerNeedle` in any case.
std::size_t findIgnoringCase(std::string_view text, std::string_view lowerNeedle, std::size_t from) {
  for (std::size_t at = from; at + lowerNeedle.size() <= text.size(); ++at) {
    if (equalsIgnoringCase(text.substr(at, lowerNeedle.size()), lowerNeedle)) return at;
  }
  return npos;
}

// Whether a word of a name starts at `at` although a letter stands before it: a capital after a
// small letter ("meetingPassword"), or the last capital of a run that a small letter follows
// ("APIToken").
bool wordStartsInside(std::string_view name, std::size_t at) {
  if (at == 0 || at >= name.size()) return false;
  if (isSmall(name[at - 1]) && isCapital(name[at])) return true;
  return isCapital(name[at - 1]) && isCapital(name[at]) && at + 1 < name.size() && isSmall(name[at + 1]);
}

// The word of `name` that ends at or before `at`, moving `at` to its start.
std::string_view wordBefore(std::string_view name, std::size_t& at) {
  while (at > 0 && !isLetter(name[at - 1])) --at;
  const std::size_t end = at;
  if (at > 0) --at;
  while (at > 0 && isLetter(name[at - 1]) && !wordStartsInside(name, at)) --at;
  return name.substr(at, end - at);
}

bool wordNamesSecret(std::string_view word) {
  static constexpr std::array<std::string_view, 6> kEndings = {"password", "passwd", "passcode", "passphrase",
                                                               "token", "secret"};
  static constexpr std::array<std::string_view, 9> kWords = {"pin", "pass", "pwd", "key", "auth", "sig",
                                                             "signature", "authorization", "cookie"};
  const std::string_view singular = endsWithIgnoringCase(word, "s") ? word.substr(0, word.size() - 1) : word;
  for (const std::string_view ending : kEndings) {
    if (endsWithIgnoringCase(word, ending) || endsWithIgnoringCase(singular, ending)) return true;
  }
  for (const std::string_view known : kWords) {
    if (equalsIgnoringCase(word, known)) return true;
  }
  return false;
}

bool plainNameNamesSecret(std::string_view name) {
  std::size_t at = name.size();
  const std::string_view last = wordBefore(name, at);
  if (wordNamesSecret(last)) return true;
  return equalsIgnoringCase(last, "code") && wordNamesSecret(wordBefore(name, at));
}

// The value of an "Authorization"-like header or a "token: Bearer ..." starts with its scheme.
bool startsWithAuthScheme(std::string_view value) {
  static constexpr std::array<std::string_view, 5> kSchemes = {"basic", "bearer", "digest", "negotiate", "ntlm"};
  std::size_t end = 0;
  while (end < value.size() && isLetter(value[end])) ++end;
  if (end == value.size() || !isBlank(value[end])) return false;
  for (const std::string_view scheme : kSchemes) {
    if (equalsIgnoringCase(value.substr(0, end), scheme)) return true;
  }
  return false;
}

// An HTTP header whose whole value is the secret, wherever it stands: the credential and cookie
// headers and those named "...-Token", "...-Key", "...-Secret".
bool isSecretHeaderName(std::string_view name) {
  std::size_t at = name.size();
  const std::string_view last = wordBefore(name, at);
  return equalsIgnoringCase(last, "authorization") || equalsIgnoringCase(last, "cookie") ||
         name.find('-') != npos;
}

std::unique_ptr<Json::CharReader> strictReader() {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["stackLimit"] = static_cast<int>(kMaxJsonDepth);
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// Where each byte of a JSON string's decoded content was spelt in its raw content (`raw`, between
// its quotes), then raw.size(); false when the spelling does not give `decodedSize` bytes.
bool decodedOrigin(std::string_view raw, std::size_t decodedSize, std::vector<std::size_t>& origin) {
  const auto hex4 = [&raw](std::size_t at, unsigned& code) {
    if (at + 4 > raw.size()) return false;
    code = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = lower(raw[i]);
      if (!isDigit(c) && !(c >= 'a' && c <= 'f')) return false;
      code = code * 16 + static_cast<unsigned>(isDigit(c) ? c - '0' : c - 'a' + 10);
    }
    return true;
  };
  origin.clear();
  origin.reserve(decodedSize + 1);
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '\\') {
      origin.push_back(i++);
      continue;
    }
    if (i + 1 == raw.size()) return false;
    if (raw[i + 1] != 'u') {
      origin.push_back(i);
      i += 2;
      continue;
    }
    unsigned code = 0;
    if (!hex4(i + 2, code)) return false;
    std::size_t spelt = 6;
    unsigned low = 0;
    if (code >= 0xD800 && code < 0xDC00 && raw.substr(i + 6, 2) == "\\u" && hex4(i + 8, low) && low >= 0xDC00 &&
        low < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      spelt = 12;
    }
    const std::size_t bytes = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    origin.insert(origin.end(), bytes, i);
    i += spelt;
  }
  origin.push_back(raw.size());
  return origin.size() == decodedSize + 1;
}

// Finds the JSON values of a text and masks what they name (see addJsonSecrets).
class JsonSecrets {
 public:
  JsonSecrets(std::string_view text, const TextReader& readString, Spans& spans, Spans& json)
      : mText(text),
        mReadString(readString),
        mSpans(spans),
        mJson(json),
        mWorkLeft(kJsonWorkBase + kJsonWorkPerByte * text.size()) {}

  // Calls read() on each outermost bracketed part of [from, to) that holds a string, brackets
  // inside strings aside. A string that meets a line break or the end is no JSON: it ends the
  // parts open.
  void find(std::size_t from, std::size_t to) {
    if (!spend(to - from)) return;
    struct Open {
      std::size_t at;
      char closer;
    };
    std::array<Open, kMaxJsonDepth> open{};
    std::size_t depth = 0;
    std::size_t deeper = 0;  // brackets open past kMaxJsonDepth, followed by count alone
    bool holdsString = false;
    for (std::size_t i = from; i < to; ++i) {
      const char c = mText[i];
      if (c == '"' && depth > 0) {
        std::size_t end = i + 1;
        while (end < to && mText[end] != '"' && mText[end] != '\n') end += mText[end] == '\\' ? 2 : 1;
        if (end >= to) return;
        if (mText[end] == '\n') depth = deeper = 0;
        holdsString = true;
        i = end;
      } else if (c == '{' || c == '[') {
        if (depth == 0) holdsString = false;
        if (depth == kMaxJsonDepth || deeper > 0) {
          ++deeper;
        } else {
          open[depth++] = Open{i, c == '{' ? '}' : ']'};
        }
      } else if ((c == '}' || c == ']') && depth > 0) {
        if (deeper > 0) {
          --deeper;
        } else if (open[depth - 1].closer != c) {
          depth = 0;
        } else if (--depth == 0 && holdsString) {
          read(open[0].at, i + 1);
        }
      }
    }
  }

 private:
  bool spend(std::size_t work) {
    if (work > mWorkLeft) return false;
    mWorkLeft -= work;
    return true;
  }

  void read(std::size_t start, std::size_t end) {
    if (!spend(end - start)) return;
    thread_local const std::unique_ptr<Json::CharReader> reader = strictReader();
    Json::Value root;
    bool parsed = false;
    // The reader throws rather than answers false for some input, such as nesting too deep.
    try {
      parsed = reader->parse(mText.data() + start, mText.data() + end, &root, nullptr);
    } catch (const std::exception&) {
      parsed = false;
    }
    if (!parsed) {
      find(start + 1, end - 1);
      return;
    }
    mJson.push_back(TextSpan{start, end});
    walk(root, start);
  }

  static bool isPairName(const std::string& member) {
    return equalsIgnoringCase(member, "name") || equalsIgnoringCase(member, "key");
  }

  void walk(const Json::Value& value, std::size_t base) {
    if (value.isObject()) {
      bool pairNamesSecret = false;
      for (auto it = value.begin(); it != value.end(); ++it) {
        pairNamesSecret = pairNamesSecret || (isPairName(it.name()) && it->isString() && namesSecret(it->asString()));
      }
      for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string member = it.name();
        if (namesSecret(member) || (pairNamesSecret && !isPairName(member))) {
          mask(*it, base);
        } else {
          walk(*it, base);
        }
      }
    } else if (value.isArray()) {
      for (const Json::Value& element : value) walk(element, base);
    } else if (value.isString()) {
      readString(value, base);
    }
  }

  void mask(const Json::Value& value, std::size_t base) {
    const std::size_t start = base + static_cast<std::size_t>(value.getOffsetStart());
    const std::size_t limit = base + static_cast<std::size_t>(value.getOffsetLimit());
    mSpans.push_back(value.isString() ? TextSpan{start + 1, limit - 1} : TextSpan{start, limit});
  }

  // A string's content as a text of its own, its secrets masked in its spelling here.
  void readString(const Json::Value& value, std::size_t base) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    const std::string_view decoded(begin, static_cast<std::size_t>(end - begin));
    // Every rule but the JSON finder's needs a ':' or '=', and JSON holds a member only after one.
    if (decoded.find_first_of(":=") == npos) return;
    const Spans inner = mReadString(decoded);
    if (inner.empty()) return;
    const std::size_t rawStart = base + static_cast<std::size_t>(value.getOffsetStart()) + 1;
    const std::size_t rawEnd = base + static_cast<std::size_t>(value.getOffsetLimit()) - 1;
    std::vector<std::size_t> origin;
    if (!decodedOrigin(mText.substr(rawStart, rawEnd - rawStart), decoded.size(), origin)) {
      mSpans.push_back(TextSpan{rawStart, rawEnd});
      return;
    }
    for (const TextSpan& span : inner) mSpans.push_back(TextSpan{rawStart + origin[span.start], rawStart + origin[span.end]});
  }

  std::string_view mText;
  const TextReader& mReadString;
  Spans& mSpans;
  Spans& mJson;
  std::size_t mWorkLeft;
};

// The value after the ':' or '=' at `mark` when a name before it names a secret; `next` is set
// to where the search for the next mark goes on.
std::optional<TextSpan> namedValueAfter(std::string_view text, std::size_t mark, bool headerLines, NextOf& lineEnds,
                                        std::size_t& next) {
  next = mark + 1;
  std::size_t end = mark;
  while (end > 0 && isBlank(text[end - 1])) --end;
  const bool quoted = end > 0 && isQuote(text[end - 1]);
  if (quoted) {
    --end;
    if (end > 0 && text[end - 1] == '\\') --end;
  }
  std::size_t start = end;
  while (start > 0 && isNameChar(text[start - 1])) --start;
  if (start == end) return std::nullopt;
  const std::string_view name = text.substr(start, end - start);
  // A label of two words ("PIN code:") is read whole; its last word decides.
  std::size_t labelStart = start;
  if (!quoted && start >= 2 && text[start - 1] == ' ' && isNameChar(text[start - 2])) {
    labelStart = start - 1;
    while (labelStart > 0 && isNameChar(text[labelStart - 1])) --labelStart;
  }
  if (!plainNameNamesSecret(text.substr(labelStart, end - labelStart))) return std::nullopt;

  std::size_t lineStart = start;
  while (lineStart > 0 && isBlank(text[lineStart - 1])) --lineStart;
  const bool startsLine = lineStart == 0 || text[lineStart - 1] == '\n' || text[lineStart - 1] == '\r';
  std::size_t value = mark + 1;
  while (value < text.size() && isBlank(text[value])) ++value;
  const std::size_t lineEnd = lineEnds.from(value);
  const std::string_view rest = text.substr(value, lineEnd - value);
  const bool header = text[mark] == ':' && !quoted && ((headerLines && startsLine) || isSecretHeaderName(name));
  if (header || startsWithAuthScheme(rest)) {
    next = lineEnd;
    return TextSpan{value, lineEnd};
  }
  // A quoted value, also one whose quotes are escaped in a text that a JSON string held.
  const bool escapedQuote = rest.size() >= 2 && rest[0] == '\\' && isQuote(rest[1]);
  if (!rest.empty() && (isQuote(rest[0]) || escapedQuote)) {
    const char quote = rest[escapedQuote ? 1 : 0];
    const std::size_t open = value + (escapedQuote ? 2 : 1);
    std::size_t close = open;
    while (close < lineEnd) {
      if (escapedQuote && text[close] == '\\' && close + 1 < lineEnd && text[close + 1] == quote) break;
      if (!escapedQuote && text[close] == quote) break;
      close += text[close] == '\\' ? 2 : 1;
    }
    close = std::min(close, lineEnd);
    next = close + 1;
    return TextSpan{open, close};
  }
  // A word; punctuation that ends it belongs to the prose around it.
  std::size_t wordEnd = value;
  while (wordEnd < lineEnd && !isBlank(text[wordEnd]) && !isQuote(text[wordEnd]) && text[wordEnd] != '<' &&
         text[wordEnd] != '>' && !(text[wordEnd] == '\\' && wordEnd + 1 < lineEnd && isQuote(text[wordEnd + 1]))) {
    ++wordEnd;
  }
  next = wordEnd;
  while (wordEnd > value && std::string_view(",;.)]}").find(text[wordEnd - 1]) != npos) --wordEnd;
  if (wordEnd == value) return std::nullopt;
  return TextSpan{value, wordEnd};
}

// namedValueAfter into `spans`; with `headerLines`, a header's value takes the lines that
// continue it (a line that starts with a blank) as well, each masked on its own line.
void addNamedValueAfter(std::string_view text, std::size_t mark, bool headerLines, NextOf& lineEnds, std::size_t& next,
                        Spans& spans) {
  const std::optional<TextSpan> value = namedValueAfter(text, mark, headerLines, lineEnds, next);
  if (!value) return;
  spans.push_back(*value);
  // Only a value that runs to its line's end continues on the next line.
  if (!headerLines || next != value->end || next == text.size() || (text[next] != '\r' && text[next] != '\n')) return;
  for (std::size_t line = text.find('\n', next); line != npos && line + 1 < text.size() && isBlank(text[line + 1]);
       line = text.find('\n', next)) {
    const std::size_t start = std::min(text.find_first_not_of(" \t", line + 1), text.size());
    next = std::min(text.find_first_of("\r\n", start), text.size());
    if (next > start) spans.push_back(TextSpan{start, next});
  }
}

// The value of an HTML input field named by a secret or of type "password", in the tag's text
// (`tag`, between '<' and '>', at `base`).
void addFormField(std::string_view tag, std::size_t base, Spans& spans) {
  std::size_t at = 0;
  while (at < tag.size() && isLetter(tag[at])) ++at;
  if (!equalsIgnoringCase(tag.substr(0, at), "input")) return;
  bool secret = false;
  std::optional<TextSpan> value;
  while (at < tag.size()) {
    while (at < tag.size() && (isBlank(tag[at]) || tag[at] == '\r' || tag[at] == '\n' || tag[at] == '/')) ++at;
    const std::size_t nameStart = at;
    while (at < tag.size() && (isNameChar(tag[at]) || tag[at] == ':')) ++at;
    const std::string_view attribute = tag.substr(nameStart, at - nameStart);
    if (attribute.empty()) {
      ++at;
      continue;
    }
    if (at == tag.size() || tag[at] != '=') continue;
    std::size_t start = at + 1;
    std::size_t end = start;
    if (start < tag.size() && isQuote(tag[start])) {
      end = std::min(tag.find(tag[start], start + 1), tag.size());
      at = end + 1;
      ++start;
    } else {
      while (end < tag.size() && !isBlank(tag[end])) ++end;
      at = end;
    }
    const std::string_view text = tag.substr(start, end - start);
    if (equalsIgnoringCase(attribute, "name")) secret = secret || namesSecret(text);
    if (equalsIgnoringCase(attribute, "type")) secret = secret || equalsIgnoringCase(text, "password");
    if (equalsIgnoringCase(attribute, "value")) value = TextSpan{base + start, base + end};
  }
  if (secret && value) spans.push_back(*value);
}

// The key of each "inline:" of an SDP "a=crypto:" line, up to its lifetime or MKI ('|').
void addSdpKeys(std::string_view text, Spans& spans) {
  for (std::size_t line = findIgnoringCase(text, "a=crypto:", 0); line != npos;) {
    const std::size_t lineEnd = std::min(text.find_first_of("\r\n", line), text.size());
    for (std::size_t key = findIgnoringCase(text.substr(0, lineEnd), "inline:", line); key != npos;) {
      const std::size_t start = key + 7;
      const std::size_t end = std::min(text.substr(0, lineEnd).find_first_of("|; \t", start), lineEnd);
      spans.push_back(TextSpan{start, end});
      key = findIgnoringCase(text.substr(0, lineEnd), "inline:", end);
    }
    line = findIgnoringCase(text, "a=crypto:", lineEnd);
  }
}

}  // namespace

bool namesSecret(std::string_view name) {
  if (name.find('%') == npos) return plainNameNamesSecret(name);
  // An escape's letter may stand in either case ("t%4Fken"): read in small letters too.
  std::string decoded = tl::url::percentDecoded(name);
  if (plainNameNamesSecret(decoded)) return true;
  for (char& c : decoded) c = lower(c);
  return plainNameNamesSecret(decoded);
}

bool namesParameterSecret(std::string_view key) {
  static constexpr std::array<std::string_view, 8> kParameters = {
      "access_token", "refresh_token", "id_token", "code", "client_secret", "jwt", "response", "ha1"};
  const std::string decoded = key.find('%') != npos ? tl::url::percentDecoded(key) : std::string(key);
  for (const std::string_view known : kParameters) {
    if (equalsIgnoringCase(decoded, known)) return true;
  }
  return namesSecret(decoded);
}

void addJsonSecrets(std::string_view text, const TextReader& readString, Spans& spans, Spans& json) {
  if (text.find('"') == npos) return;
  JsonSecrets(text, readString, spans, json).find(0, text.size());
}

void addNamedSecrets(std::string_view text, const Spans& skip, bool headerLines, Spans& spans) {
  std::size_t skipped = 0;  // the first part of `skip` that does not end before the place looked at
  const auto skipEnd = [&](std::size_t at) -> std::size_t {
    while (skipped < skip.size() && skip[skipped].end <= at) ++skipped;
    return skipped < skip.size() && skip[skipped].start <= at ? skip[skipped].end : npos;
  };
  std::size_t next = 0;
  NextOf lineEnds(text, "\r\n");
  for (std::size_t mark = text.find_first_of(":="); mark != npos; mark = text.find_first_of(":=", next)) {
    if (const std::size_t end = skipEnd(mark); end != npos) {
      next = end;
    } else {
      addNamedValueAfter(text, mark, headerLines, lineEnds, next, spans);
    }
    if (next >= text.size()) break;
  }
  skipped = 0;
  for (std::size_t open = text.find('<'); open != npos;) {
    const std::size_t close = text.find('>', open + 1);
    if (close == npos) break;
    if (skipEnd(open) == npos) addFormField(text.substr(open + 1, close - open - 1), open + 1, spans);
    open = text.find('<', close + 1);
  }
  addSdpKeys(text, spans);
}

}  // namespace tl::redaction
