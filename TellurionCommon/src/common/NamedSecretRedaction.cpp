#include "NamedSecretRedaction.h"

#include "UrlText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace tl::redaction {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr ByteSet kLineEnds("\r\n");
constexpr ByteSet kMarks(":=");
constexpr ByteSet kEquals("=");
constexpr ByteSet kMarksOrEscape(":=\\");
// What the JSON finder looks at; the rest of a text it passes by.
constexpr ByteSet kJsonMarks("\"{}[]");
// What ends a JSON string's run of bytes taken as they are.
constexpr ByteSet kStringStops("\"\\\n");

// How deep the JSON finder follows brackets, and the reader its values: no line or answer nests
// deeper, and both bound their memory on a text of brackets.
constexpr std::size_t kMaxJsonDepth = 64;
// The JSON finder's work on a text (bytes looked at and read), per byte of it and beyond: a part
// the reader refuses is looked into again, and this bounds how often.
constexpr std::size_t kJsonWorkPerByte = 4;
constexpr std::size_t kJsonWorkBase = 4096;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isQuote(char c) { return c == '"' || c == '\''; }
constexpr ByteSet kNameChars("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.");
bool isNameChar(char c) { return kNameChars.has(c); }
// The secret names are ASCII: folding A-Z alone needs no locale.
char lower(char c) { return isCapital(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view text, std::string_view lowerText) {
  if (text.size() != lowerText.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lowerText[i]) return false;
  }
  return true;
}

// Where `text`, from `from` on, holds `lowerNeedle` in any case.
std::size_t findIgnoringCase(std::string_view text, std::string_view lowerNeedle, std::size_t from) {
  for (std::size_t at = from; at + lowerNeedle.size() <= text.size(); ++at) {
    if (equalsIgnoringCase(text.substr(at, lowerNeedle.size()), lowerNeedle)) return at;
  }
  return npos;
}

// What a byte is to the words of a name: a small letter, a capital or neither.
enum LetterKind : unsigned char { kNoLetter, kSmall, kCapital };
constexpr std::array<LetterKind, 256> letterKinds() {
  std::array<LetterKind, 256> kinds{};
  for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = kSmall;
  for (int c = 'A'; c <= 'Z'; ++c) kinds[static_cast<std::size_t>(c)] = kCapital;
  return kinds;
}
constexpr std::array<LetterKind, 256> kLetterKinds = letterKinds();
LetterKind letterKind(char c) { return kLetterKinds[static_cast<unsigned char>(c)]; }

// The word of `name` that ends at or before `at`, moving `at` to its start. A word of a name starts
// at a letter after no letter, and also after one: at a capital after a small letter
// ("meetingPassword"), or at the last capital of a run that a small letter follows ("APIToken").
std::string_view wordBefore(std::string_view name, std::size_t& at) {
  while (at > 0 && letterKind(name[at - 1]) == kNoLetter) --at;
  const std::size_t end = at;
  if (at > 0) --at;
  for (; at > 0; --at) {
    const LetterKind before = letterKind(name[at - 1]);
    if (before == kNoLetter) break;
    if (letterKind(name[at]) == kCapital &&
        (before == kSmall || (at + 1 < name.size() && letterKind(name[at + 1]) == kSmall))) {
      break;
    }
  }
  return name.substr(at, end - at);
}

// Every secret's name below ends in one of these letters, or in 's' when plural; so does "code".
constexpr ByteSet kLastLetters("dentsyhgDENTSYHG");

// The words that name a secret: as the end of a word ("meetingpassword") or as a word of their
// own ("pin", not "spin").
struct SecretWord {
  std::string_view text;
  bool asEnding;
};
constexpr std::array<SecretWord, 15> kSecretWords = {{{"password", true}, {"passwd", true}, {"passcode", true},
                                                      {"passphrase", true}, {"token", true}, {"secret", true},
                                                      {"pin", false}, {"pass", false}, {"pwd", false},
                                                      {"key", false}, {"auth", false}, {"sig", false},
                                                      {"signature", false}, {"authorization", false},
                                                      {"cookie", false}}};

// kSecretWords by their last letter: the entries (a bit each) that end in it.
constexpr std::array<std::uint16_t, 128> secretWordsByLastLetter() {
  std::array<std::uint16_t, 128> byLast{};
  for (std::size_t i = 0; i < kSecretWords.size(); ++i) {
    byLast[static_cast<unsigned char>(kSecretWords[i].text.back())] |= static_cast<std::uint16_t>(1u << i);
  }
  return byLast;
}
constexpr std::array<std::uint16_t, 128> kSecretWordsByLastLetter = secretWordsByLastLetter();

// Whether `word` is one of kSecretWords or ends in one that may be an ending (`endingsOnly`: ends
// in one of those alone). A name is checked at every mark of a text: only the entries that end
// in its last letter are compared.
bool isSecretWord(std::string_view word, bool endingsOnly) {
  if (word.empty()) return false;
  const auto last = static_cast<unsigned char>(lower(word.back()));
  if (last >= kSecretWordsByLastLetter.size()) return false;
  for (unsigned entries = kSecretWordsByLastLetter[last]; entries != 0; entries &= entries - 1) {
    const SecretWord& secret = kSecretWords[static_cast<std::size_t>(__builtin_ctz(entries))];
    if (endingsOnly && !secret.asEnding) continue;
    if (secret.asEnding ? word.size() < secret.text.size() : word.size() != secret.text.size()) continue;
    // Small letters alone: setting bit 5 makes a capital small, and no byte but the letter and its
    // capital become the letter.
    const char* const end = word.data() + word.size() - secret.text.size();
    std::size_t i = 0;
    while (i < secret.text.size() && (end[i] | 0x20) == secret.text[i]) ++i;
    if (i == secret.text.size()) return true;
  }
  return false;
}

// Per last letter (a-z), the letters (a bit each) that stand before it in a word of kSecretWords,
// a plural of an ending or "code": a name's last word, of three letters at least, ends in two of them.
constexpr std::array<std::uint32_t, 26> secretWordEnds() {
  std::array<std::uint32_t, 26> ends{};
  const auto add = [&ends](char before, char last) { ends[static_cast<std::size_t>(last - 'a')] |= 1u << (before - 'a'); };
  for (const SecretWord& secret : kSecretWords) {
    add(secret.text[secret.text.size() - 2], secret.text.back());
    if (secret.asEnding) add(secret.text.back(), 's');
  }
  add('d', 'e');  // "code"
  return ends;
}
constexpr std::array<std::uint32_t, 26> kSecretWordEnds = secretWordEnds();

bool endsLikeSecretWord(char before, char last) {
  // Setting bit 5 makes a capital small and no other byte a letter.
  const unsigned b = static_cast<unsigned char>(before | 0x20) - unsigned{'a'};
  const unsigned l = static_cast<unsigned char>(last | 0x20) - unsigned{'a'};
  return b < 26 && l < 26 && (kSecretWordEnds[l] >> b & 1u) != 0;
}

bool wordNamesSecret(std::string_view word) {
  if (word.empty() || !kLastLetters.has(word.back())) return false;
  if (isSecretWord(word, false)) return true;
  // A plural of an ending ("passwords", "tokens"); the words of their own are not ("keys").
  return lower(word.back()) == 's' && isSecretWord(word.substr(0, word.size() - 1), true);
}

bool plainNameNamesSecret(std::string_view name) {
  // Most names are let go by the last two letters of their last word alone.
  std::size_t lastLetter = name.size();
  while (lastLetter > 0 && !isLetter(name[lastLetter - 1])) --lastLetter;
  if (lastLetter < 2 || !endsLikeSecretWord(name[lastLetter - 2], name[lastLetter - 1])) return false;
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

// One value of a JSON text as JsonText reads it: where it stands and, for an object's member, its
// key; in the text's order, a value before those it holds.
struct JsonNode {
  enum Kind : unsigned char { kObject, kArray, kString, kOther };
  Kind kind;
  bool escaped;          // a string whose spelling holds escapes
  bool keyEscaped;       // likewise its key
  std::size_t start;     // its first byte (a string's opening quote)
  std::size_t limit;     // past its last byte
  std::size_t keyStart;  // an object member's key, between its quotes; npos for no member
  std::size_t keyEnd;
  std::size_t next;  // the index of the node after it and all it holds
};

bool isHex(char c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

unsigned hexValue(std::string_view four) {
  unsigned code = 0;
  for (const char c : four) code = code * 16 + static_cast<unsigned>(isDigit(c) ? c - '0' : lower(c) - 'a' + 10);
  return code;
}

// Appends code point `code` as UTF-8.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The content of a JSON string that JsonText read, spelt `raw` (between its quotes), decoded into
// `out`; with `origin`, where each decoded byte was spelt in `raw`, then raw.size().
void decodeJsonString(std::string_view raw, std::string& out, std::vector<std::size_t>* origin) {
  out.clear();
  if (origin != nullptr) origin->clear();
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t before = out.size();
    std::size_t spelt = 1;
    if (raw[i] != '\\') {
      out.push_back(raw[i]);
    } else if (raw[i + 1] != 'u') {
      static constexpr std::string_view kEscapes = "\"\"\\\\//b\bf\fn\nr\rt\t";
      out.push_back(kEscapes[kEscapes.find(raw[i + 1]) + 1]);
      spelt = 2;
    } else {
      unsigned code = hexValue(raw.substr(i + 2, 4));
      spelt = 6;
      if (code >= 0xD800 && code < 0xDC00) {
        code = 0x10000 + ((code - 0xD800) << 10) + (hexValue(raw.substr(i + 8, 4)) - 0xDC00);
        spelt = 12;
      }
      appendUtf8(out, code);
    }
    if (origin != nullptr) origin->insert(origin->end(), out.size() - before, i);
    i += spelt;
  }
  if (origin != nullptr) origin->push_back(raw.size());
}

// Reads a part of a text as one strict JSON object or array, in place: no comments, nothing after
// the value, no member repeated in an object (its key compared decoded), an escape only of the
// standard ones and a surrogate only in its pair, at most kMaxJsonDepth levels; a string's other
// bytes taken as they are. Each value becomes a JsonNode. A log text holds mostly small JSON
// objects, and reading them without building a value keeps masking a text within a few times the
// cost of showing it.
class JsonText {
 public:
  JsonText(std::string_view text, std::vector<JsonNode>& nodes) : mText(text), mNodes(nodes) {}

  // Reads [start, end); false, with the nodes undefined, when it is not one JSON object or array.
  bool read(std::size_t start, std::size_t end) {
    return readFirst(start, end) != npos && (skipBlanks(), mAt == mEnd);
  }

  // Reads the JSON object or array that starts at `start` and ends before `limit`, whatever
  // follows it: past its last byte, or npos (the nodes undefined) when there is none.
  std::size_t readFirst(std::size_t start, std::size_t limit) {
    mNodes.clear();
    mAt = start;
    mEnd = limit;
    return value(0, npos, npos, false) ? mAt : npos;
  }

 private:
  bool value(std::size_t depth, std::size_t keyStart, std::size_t keyEnd, bool keyEscaped) {
    skipBlanks();
    if (mAt >= mEnd) return false;
    const std::size_t index = mNodes.size();
    mNodes.push_back(JsonNode{JsonNode::kOther, false, keyEscaped, mAt, 0, keyStart, keyEnd, 0});
    const char c = mText[mAt];
    bool ok = false;
    if (c == '{' || c == '[') {
      if (depth == kMaxJsonDepth) return false;
      mNodes[index].kind = c == '{' ? JsonNode::kObject : JsonNode::kArray;
      ok = c == '{' ? object(depth + 1, index) : array(depth + 1);
    } else if (c == '"') {
      mNodes[index].kind = JsonNode::kString;
      bool escaped = false;
      ok = string(escaped);
      mNodes[index].escaped = escaped;
    } else {
      ok = literal("true") || literal("false") || literal("null") || number();
    }
    if (!ok) return false;
    mNodes[index].limit = mAt;
    mNodes[index].next = mNodes.size();
    return true;
  }

  bool object(std::size_t depth, std::size_t index) {
    ++mAt;
    if (take('}')) return true;
    do {
      skipBlanks();
      if (mAt >= mEnd || mText[mAt] != '"') return false;
      const std::size_t keyStart = mAt + 1;
      bool keyEscaped = false;
      if (!string(keyEscaped)) return false;
      const std::size_t keyEnd = mAt - 1;
      if (!take(':') || !value(depth, keyStart, keyEnd, keyEscaped)) return false;
    } while (take(','));
    return take('}') && !repeatsKey(index);
  }

  bool array(std::size_t depth) {
    ++mAt;
    if (take(']')) return true;
    do {
      if (!value(depth, npos, npos, false)) return false;
    } while (take(','));
    return take(']');
  }

  // Past blanks and `c` when `c` follows them.
  bool take(char c) {
    skipBlanks();
    if (mAt >= mEnd || mText[mAt] != c) return false;
    ++mAt;
    return true;
  }

  // From the opening quote to past the closing one.
  bool string(bool& escaped) {
    const std::string_view text = mText.substr(0, mEnd);
    for (mAt = kStringStops.find(text, mAt + 1); mAt < mEnd; mAt = kStringStops.find(text, mAt + 1)) {
      const char c = mText[mAt];
      if (c == '"') {
        ++mAt;
        return true;
      }
      // A line break ends a string in a text that spells JSON on one line; the JSON finder, which
      // reads only strings within their line, counts on it.
      if (c == '\n') return false;
      escaped = true;
      if (mAt + 1 >= mEnd) return false;
      const char kind = mText[mAt + 1];
      if (kind != 'u') {
        if (std::string_view("\"\\/bfnrt").find(kind) == npos) return false;
        ++mAt;
        continue;
      }
      if (!hex4(mAt + 2)) return false;
      const unsigned code = hexValue(mText.substr(mAt + 2, 4));
      if (code >= 0xD800 && code < 0xDC00) {
        if (mAt + 12 > mEnd || mText[mAt + 6] != '\\' || mText[mAt + 7] != 'u' || !hex4(mAt + 8)) return false;
        const unsigned low = hexValue(mText.substr(mAt + 8, 4));
        if (low < 0xDC00 || low >= 0xE000) return false;
        mAt += 6;
      }
      mAt += 5;
    }
    return false;
  }

  bool hex4(std::size_t at) const {
    if (at + 4 > mEnd) return false;
    for (std::size_t i = at; i < at + 4; ++i) {
      if (!isHex(mText[i])) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (mText.substr(mAt, std::min(word.size(), mEnd - mAt)) != word) return false;
    mAt += word.size();
    return true;
  }

  bool number() {
    const std::size_t start = mAt;
    if (mAt < mEnd && mText[mAt] == '-') ++mAt;
    const std::size_t digits = mAt;
    while (mAt < mEnd && isDigit(mText[mAt])) ++mAt;
    if (mAt == digits) {
      mAt = start;
      return false;
    }
    if (mAt < mEnd && mText[mAt] == '.') {
      ++mAt;
      while (mAt < mEnd && isDigit(mText[mAt])) ++mAt;
    }
    if (mAt < mEnd && (mText[mAt] == 'e' || mText[mAt] == 'E')) {
      ++mAt;
      if (mAt < mEnd && (mText[mAt] == '+' || mText[mAt] == '-')) ++mAt;
      while (mAt < mEnd && isDigit(mText[mAt])) ++mAt;
    }
    return true;
  }

  void skipBlanks() {
    // Most values follow their mark at once: one comparison lets every other byte go.
    while (mAt < mEnd && static_cast<unsigned char>(mText[mAt]) <= ' ' &&
           (mText[mAt] == ' ' || mText[mAt] == '\t' || mText[mAt] == '\n' || mText[mAt] == '\r')) {
      ++mAt;
    }
  }

  // Whether two members of the object at `index`, read whole but for its closing brace, have one
  // key.
  bool repeatsKey(std::size_t index) {
    // Kept from object to object: an object's keys are looked at only while it is read, never
    // while another is.
    thread_local std::vector<std::string_view> keys;
    thread_local std::deque<std::string> decodedKeys;  // those with escapes, decoded
    keys.clear();
    decodedKeys.clear();
    for (std::size_t member = index + 1; member < mNodes.size(); member = mNodes[member].next) {
      const JsonNode& node = mNodes[member];
      const std::string_view raw = mText.substr(node.keyStart, node.keyEnd - node.keyStart);
      if (!node.keyEscaped) {
        keys.push_back(raw);
        continue;
      }
      decodedKeys.emplace_back();  // a deque: the keys already taken stay where they are
      decodeJsonString(raw, decodedKeys.back(), nullptr);
      keys.push_back(decodedKeys.back());
    }
    if (keys.size() <= 8) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
          if (keys[i] == keys[j]) return true;
        }
      }
      return false;
    }
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }

  std::string_view mText;
  std::vector<JsonNode>& mNodes;
  std::size_t mAt = 0;
  std::size_t mEnd = 0;
};

// The node lists of the JSON texts this thread reads at once (a text within a text's string is read
// while the outer one is walked), kept from text to text so that reading the JSON of ordinary
// lines allocates nothing.
class JsonNodeLists {
 public:
  JsonNodeLists() {
    if (lists().size() == depth()) lists().emplace_back();
    mNodes = &lists()[depth()];
    ++depth();
  }
  // A list grown for a large text is let go: a thread keeps no more than a line's JSON needs.
  ~JsonNodeLists() {
    if (mNodes->capacity() > kKeptNodes) std::vector<JsonNode>().swap(*mNodes);
    --depth();
  }
  JsonNodeLists(const JsonNodeLists&) = delete;
  JsonNodeLists& operator=(const JsonNodeLists&) = delete;
  std::vector<JsonNode>& nodes() { return *mNodes; }

 private:
  static std::deque<std::vector<JsonNode>>& lists() {
    thread_local std::deque<std::vector<JsonNode>> kept;
    return kept;
  }
  static std::size_t& depth() {
    thread_local std::size_t inUse = 0;
    return inUse;
  }
  static constexpr std::size_t kKeptNodes = 4096;
  std::vector<JsonNode>* mNodes;
};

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
    const std::string_view part = mText.substr(0, to);
    // Outside brackets only an opening one matters; memchr finds each kind far ahead.
    std::size_t nextBrace = std::min(part.find('{', from), to);
    std::size_t nextBracket = std::min(part.find('[', from), to);
    const auto nextOpening = [&](std::size_t at) {
      if (nextBrace < at) nextBrace = std::min(part.find('{', at), to);
      if (nextBracket < at) nextBracket = std::min(part.find('[', at), to);
      return std::min(nextBrace, nextBracket);
    };
    for (std::size_t i = from; i < to; ++i) {
      i = depth == 0 ? nextOpening(i) : std::min(kJsonMarks.find(part, i), to);
      if (i == to) break;
      // Most outermost brackets open JSON: read at once, it is not looked through first. Else
      // the reader stopped within the bytes the search below looks through anyway.
      if (depth == 0) {
        if (const std::size_t end = readAt(i, to); end != npos) {
          i = end - 1;
          continue;
        }
      }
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

  // What the search below does for the part at `start` when it is JSON that ends before `to`:
  // past its end, else npos.
  std::size_t readAt(std::size_t start, std::size_t to) {
    JsonNodeLists lists;
    std::vector<JsonNode>& nodes = lists.nodes();
    const std::size_t end = JsonText(mText, nodes).readFirst(start, to);
    if (end == npos) return npos;
    // A part that holds no string is no JSON to the search (a list of numbers in prose).
    const bool holdsString = std::any_of(nodes.begin() + 1, nodes.end(), [](const JsonNode& node) {
      return node.kind == JsonNode::kString || node.keyStart != npos;
    });
    if (holdsString && spend(end - start)) {
      mJson.push_back(TextSpan{start, end});
      walk(nodes, 0);
    }
    return end;
  }

  void read(std::size_t start, std::size_t end) {
    if (!spend(end - start)) return;
    JsonNodeLists lists;
    std::vector<JsonNode>& nodes = lists.nodes();
    if (!JsonText(mText, nodes).read(start, end)) {
      find(start + 1, end - 1);
      return;
    }
    mJson.push_back(TextSpan{start, end});
    walk(nodes, 0);
  }

  static bool isPairName(std::string_view member) {
    return equalsIgnoringCase(member, "name") || equalsIgnoringCase(member, "key");
  }

  // A node's key, or its string's content, as the reader reads it (decoded into `decoded` when
  // spelt with escapes).
  std::string_view keyOf(const JsonNode& node, std::string& decoded) const {
    const std::string_view raw = mText.substr(node.keyStart, node.keyEnd - node.keyStart);
    if (!node.keyEscaped) return raw;
    decodeJsonString(raw, decoded, nullptr);
    return decoded;
  }
  std::string_view textOf(const JsonNode& node, std::string& decoded) const {
    const std::string_view raw = mText.substr(node.start + 1, node.limit - node.start - 2);
    if (!node.escaped) return raw;
    decodeJsonString(raw, decoded, nullptr);
    return decoded;
  }

  void walk(const std::vector<JsonNode>& nodes, std::size_t index) {
    const JsonNode& node = nodes[index];
    if (node.kind == JsonNode::kString) {
      readString(node);
      return;
    }
    if (node.kind == JsonNode::kOther) return;
    std::string key;
    std::string text;
    bool pairNamesSecret = false;
    if (node.kind == JsonNode::kObject) {
      for (std::size_t member = index + 1; member < node.next && !pairNamesSecret; member = nodes[member].next) {
        pairNamesSecret = nodes[member].kind == JsonNode::kString && isPairName(keyOf(nodes[member], key)) &&
                          namesSecret(textOf(nodes[member], text));
      }
    }
    for (std::size_t member = index + 1; member < node.next; member = nodes[member].next) {
      if (node.kind == JsonNode::kObject) {
        const std::string_view name = keyOf(nodes[member], key);
        if (namesSecret(name) || (pairNamesSecret && !isPairName(name))) {
          mask(nodes[member]);
          continue;
        }
      }
      walk(nodes, member);
    }
  }

  void mask(const JsonNode& node) {
    mSpans.push_back(node.kind == JsonNode::kString ? TextSpan{node.start + 1, node.limit - 1}
                                                    : TextSpan{node.start, node.limit});
  }

  // A string's content as a text of its own, its secrets masked in its spelling here.
  void readString(const JsonNode& node) {
    const std::size_t rawStart = node.start + 1;
    const std::string_view raw = mText.substr(rawStart, node.limit - node.start - 2);
    // Every rule but the JSON finder's needs a ':' or '=', and JSON holds a member only after one
    // (an escape may spell either).
    if ((node.escaped ? kMarksOrEscape : kMarks).find(raw) == npos) return;
    if (!node.escaped) {
      for (const TextSpan& span : mReadString(raw)) mSpans.push_back(TextSpan{rawStart + span.start, rawStart + span.end});
      return;
    }
    std::string decoded;
    std::vector<std::size_t> origin;
    decodeJsonString(raw, decoded, &origin);
    if (kMarks.find(decoded) == npos) return;
    for (const TextSpan& span : mReadString(decoded)) {
      mSpans.push_back(TextSpan{rawStart + origin[span.start], rawStart + origin[span.end]});
    }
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
  // A name that ends in a letter names no secret unless its last two letters end a secret's word
  // (see plainNameNamesSecret): most are let go before they are read back to their start.
  if (end >= 2 && isLetter(text[end - 1]) && !endsLikeSecretWord(text[end - 2], text[end - 1])) return std::nullopt;
  std::size_t start = end;
  while (start > 0 && isNameChar(text[start - 1])) --start;
  if (start == end) return std::nullopt;
  // The last part of a path names a file ("cannot read /u/download.vz.sig: Is a directory"),
  // whose extension is no secret's name.
  if (!quoted && start > 0 && text[start - 1] == '/') return std::nullopt;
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
    next = std::min(kLineEnds.find(text, start), text.size());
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
  // Each "a=crypto:" is found by its '=', which few bytes of a text are.
  for (std::size_t mark = kEquals.find(text); mark != npos; mark = kEquals.find(text, mark + 1)) {
    if (mark == 0 || lower(text[mark - 1]) != 'a' || !equalsIgnoringCase(text.substr(mark + 1, 7), "crypto:")) continue;
    const std::size_t line = mark - 1;
    const std::size_t lineEnd = std::min(kLineEnds.find(text, line), text.size());
    for (std::size_t key = findIgnoringCase(text.substr(0, lineEnd), "inline:", line); key != npos;) {
      const std::size_t start = key + 7;
      const std::size_t end = std::min(text.substr(0, lineEnd).find_first_of("|; \t", start), lineEnd);
      spans.push_back(TextSpan{start, end});
      key = findIgnoringCase(text.substr(0, lineEnd), "inline:", end);
    }
    mark = lineEnd;
  }
}

}  // namespace

bool namesSecret(std::string_view name) {
  // Names are short: looked through in place, not by a call to memchr.
  if (std::find(name.begin(), name.end(), '%') == name.end()) return plainNameNamesSecret(name);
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
  NextOf lineEnds(text, kLineEnds);
  for (std::size_t mark = kMarks.find(text); mark != npos; mark = kMarks.find(text, next)) {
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
