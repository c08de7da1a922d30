#include "NamedSecretRedaction.h"

#include "AddressRedaction.h"
#include "LogRedaction.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace tl::redaction {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isJsonSpace(char c) { return isBlank(c) || c == '\r' || c == '\n'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
bool isKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSmall(char c) { return c >= 'a' && c <= 'z'; }
bool isCapital(char c) { return c >= 'A' && c <= 'Z'; }

// Whether a word starts at `at`, and whether one ends before `at` (see holdsSecretName).
bool wordStartsAt(std::string_view text, std::size_t at) {
  if (at == 0 || !isLetter(text[at - 1])) return true;
  if (isSmall(text[at - 1]) && isCapital(text[at])) return true;
  return isCapital(text[at - 1]) && isCapital(text[at]) && at + 1 < text.size() && isSmall(text[at + 1]);
}
bool wordEndsAt(std::string_view text, std::size_t at) {
  return at == text.size() || wordStartsAt(text, at) || !isLetter(text[at]);
}

// The secrets' names (see holdsSecretName), in small letters.
constexpr std::array<std::string_view, 28> kSecretNames = {
    "pass",       "password",    "passwords", "passwd",  "passcode",  "passphrase", "pwd",
    "pw",         "secret",      "secrets",   "token",   "tokens",    "pin",        "pins",
    "pincode",    "auth",        "authorization", "authentication", "credential", "credentials",
    "apikey",     "api_key",     "api-key",   "sessionid", "session_id", "jsessionid", "sig",
    "signature"};

// The authentication schemes that start a credential header's value.
constexpr std::array<std::string_view, 5> kAuthSchemes = {"basic", "bearer", "digest", "negotiate", "ntlm"};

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
using Span = TextSpan;

// What of the JSON value that starts at `start` is shown as the mask: a string's content, any
// other value whole. `end` is set to where the value ends.
Span maskedPartOfValue(std::string_view text, std::size_t start, std::size_t& end) {
  end = valueEnd(text, start);
  if (text[start] == '"') return Span{start + 1, end > start + 1 && text[end - 1] == '"' ? end - 1 : end};
  return Span{start, end};
}

// A JSON string's content with its escapes decoded, so that "pass\u0077ord" is read as the key
// it spells. A \u escape of a surrogate, or one cut short, is kept as it is: secret words are ASCII.
std::string decodedJsonString(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char escaped = raw[++i];
    switch (escaped) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t code = 0;
        std::size_t digits = 0;
        while (digits < 4 && i + 1 + digits < raw.size() &&
               std::isxdigit(static_cast<unsigned char>(raw[i + 1 + digits]))) {
          const char d = lower(raw[i + 1 + digits]);
          code = code * 16 + static_cast<std::uint32_t>(d <= '9' ? d - '0' : d - 'a' + 10);
          ++digits;
        }
        if (digits < 4 || (code >= 0xD800 && code < 0xE000)) {
          out += "\\u";
        } else if (code < 0x80) {
          out += static_cast<char>(code);
          i += 4;
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
          i += 4;
        } else {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
          i += 4;
        }
        break;
      }
      default: out += escaped; break;  // '"', '\\', '/' and anything unknown stand for themselves
    }
  }
  return out;
}

bool namesSecretInJson(std::string_view raw) {
  return raw.find('\\') == npos ? LogRedaction::namesSecret(raw) : LogRedaction::namesSecret(decodedJsonString(raw));
}

// The JSON that a text holds, read in two passes (see maskedNamedValues): the first notes what
// each object and array names as secret by its shape, which may stand after the value it
// concerns ({"value":...,"name":"password"}); the second finds the values to mask, in order.
// Containers are numbered in the order they open, the same in both passes.
class PairScan {
 public:
  explicit PairScan(std::string_view text) : mText(text) {}

  // The values to mask, in order and apart from each other.
  std::vector<Span> spans() {
    run(Pass::kNote);
    if (!mAnyByShape) return {};
    run(Pass::kMask);
    return std::move(mSpans);
  }

 private:
  enum class Pass { kNote, kMask };
  // What the first pass found about one container.
  struct Shape {
    PairSecrets pairs;        // an object's
    bool ledBySecret = false;  // an array's: its elements after the first are masked
  };
  struct Frame {
    bool object = false;
    std::size_t index = 0;       // into mShapes
    Shape shape;                 // noted by the first pass, read by the second
    std::string_view key;        // an object's: the key of the member whose value comes next
    bool afterColon = false;     // an object's: a member's value comes next
    bool expectElement = true;   // an array's: an element comes next
    std::size_t elements = 0;
    bool firstNamesSecret = false;
  };

  void run(Pass pass) {
    mPass = pass;
    mFrames.clear();
    mOverflow = 0;
    mContainers = 0;
    mMaskedUntil = 0;
    // The last byte outside strings that was no blank. A string starts only after a '{', '[',
    // ',' or ':', so that the escaped quotes inside a quote of the prose that was read as prose
    // start none: each byte is then looked at by one string's look ahead at most.
    char last = '\0';
    std::size_t at = 0;
    while (at < mText.size()) {
      const char c = mText[at];
      if (isJsonSpace(c)) {
        ++at;
      } else if (c == '"' && (last == '{' || last == '[' || last == ',' || last == ':') && isJsonString(at)) {
        const std::size_t end = stringEnd(mText, at);
        const bool closed = end - at >= 2 && mText[end - 1] == '"' && !isEscaped(mText, end - 1);
        const std::string_view content = mText.substr(at + 1, end - at - 1 - (closed ? 1 : 0));
        stringToken(at, content);
        last = '"';
        at = end;
      } else if (c == '{' || c == '[') {
        valueStarts(at, std::nullopt);
        open(c == '{');
        last = c;
        ++at;
      } else if (c == '}' || c == ']') {
        close(c == '}');
        last = c;
        ++at;
      } else if (c == ':' || c == ',') {
        if (Frame* frame = top()) {
          if (frame->object) {
            frame->afterColon = c == ':';
          } else if (c == ',') {
            frame->expectElement = true;
          }
        }
        last = c;
        ++at;
      } else {
        // A bare word: a number, true, false, null, or prose (a quote of the prose among it).
        std::size_t end = at + 1;
        while (end < mText.size() && !isJsonSpace(mText[end]) && !isDelimiter(mText[end])) ++end;
        valueStarts(at, std::nullopt);
        last = mText[end - 1];
        at = end;
      }
    }
    while (!mFrames.empty()) close(mFrames.back().object);  // a text cut short
  }

  static bool isDelimiter(char c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',' || c == '"';
  }

  // Whether the quote at `quote` starts a JSON string rather than a quote of the prose: what
  // follows its closing quote is what follows a string in JSON, or it runs to the text's end.
  bool isJsonString(std::size_t quote) const {
    std::size_t after = stringEnd(mText, quote);
    while (after < mText.size() && isJsonSpace(mText[after])) ++after;
    if (after == mText.size()) return true;
    const char c = mText[after];
    return c == ':' || c == ',' || c == ']' || c == '}';
  }

  Frame* top() { return mOverflow == 0 && !mFrames.empty() ? &mFrames.back() : nullptr; }

  void stringToken(std::size_t at, std::string_view content) {
    Frame* frame = top();
    if (frame != nullptr && frame->object && !frame->afterColon) {
      frame->key = content;
      return;
    }
    valueStarts(at, content);
  }

  // A value starts at `at` (`string` holds its content when it is a string).
  void valueStarts(std::size_t at, std::optional<std::string_view> string) {
    Frame* frame = top();
    if (frame == nullptr) return;
    bool masked = false;
    if (frame->object) {
      if (!frame->afterColon) return;  // prose in a key's place
      frame->afterColon = false;
      if (mPass == Pass::kNote) {
        if (string) noteMember(*frame, *string);
      } else {
        masked = frame->shape.pairs.masksMember(
            frame->key.find('\\') == npos ? std::string(frame->key) : decodedJsonString(frame->key));
      }
    } else {
      if (!frame->expectElement) return;  // prose between elements
      frame->expectElement = false;
      ++frame->elements;
      if (mPass == Pass::kNote) {
        if (frame->elements == 1) frame->firstNamesSecret = string && namesSecretInJson(*string);
      } else {
        masked = frame->shape.ledBySecret && frame->elements >= 2;
      }
    }
    if (masked && at >= mMaskedUntil) {
      std::size_t end = at;
      mSpans.push_back(maskedPartOfValue(mText, at, end));
      mMaskedUntil = end;
    }
  }

  static void noteMember(Frame& frame, std::string_view text) {
    const bool keyEscaped = frame.key.find('\\') != npos;
    const bool textEscaped = text.find('\\') != npos;
    if (!keyEscaped && !textEscaped) {
      frame.shape.pairs.noteStringMember(frame.key, text);
    } else {
      frame.shape.pairs.noteStringMember(decodedJsonString(frame.key), decodedJsonString(text));
    }
  }

  void open(bool object) {
    if (mOverflow > 0 || mFrames.size() == kMaxPairDepth) {
      ++mOverflow;
      return;
    }
    Frame frame;
    frame.object = object;
    frame.index = mContainers++;
    if (mPass == Pass::kNote) {
      mShapes.emplace_back();
    } else {
      frame.shape = mShapes[frame.index];
    }
    mFrames.push_back(frame);
  }

  // A closer that matches no open container is prose ("[a}").
  void close(bool object) {
    if (mOverflow > 0) {
      --mOverflow;
      return;
    }
    if (mFrames.empty() || mFrames.back().object != object) return;
    if (mPass == Pass::kNote) {
      Frame& frame = mFrames.back();
      Shape& shape = mShapes[frame.index];
      shape.pairs = frame.shape.pairs;
      shape.ledBySecret = !frame.object && frame.firstNamesSecret;
      mAnyByShape = mAnyByShape || shape.ledBySecret || shape.pairs.namesByShape();
    }
    mFrames.pop_back();
  }

  std::string_view mText;
  Pass mPass = Pass::kNote;
  std::vector<Frame> mFrames;    // the open containers, at most kMaxPairDepth
  std::size_t mOverflow = 0;     // containers open past kMaxPairDepth, read as prose
  std::size_t mContainers = 0;   // containers opened so far in this pass
  std::vector<Shape> mShapes;    // per container, from the first pass
  bool mAnyByShape = false;      // some container names a secret by its shape
  std::size_t mMaskedUntil = 0;  // the end of the last value masked: what lies inside is masked
  std::vector<Span> mSpans;
};

// `text` with the values of `spans` (in order, apart) shown as the mask.
std::string withMasked(std::string_view text, const std::vector<Span>& spans) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Span& span : spans) {
    if (span.end <= span.start) continue;
    out.append(text.substr(copied, span.start - copied));
    out += LogRedaction::kMask;
    copied = span.end;
  }
  out.append(text.substr(copied));
  return out;
}

// Where the text quoted by the quote at `quote` (a '"' or a '\'') ends: after its closing quote,
// or at the text's end when it is cut short. A backslash escapes what follows it.
std::size_t quotedEnd(std::string_view text, std::size_t quote) {
  for (std::size_t i = quote + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == text[quote]) {
      return i + 1;
    }
  }
  return text.size();
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// The key in prose before the ':' or '=' at `at`: blanks aside, bare or in quotes
// ("password :", "'password':"); `blankBefore` tells whether blanks stood between them. Reads
// back no further than the last byte that can be no key's, so that reading the keys of all the
// ':' and '=' of a text reads each byte a bounded number of times.
std::string_view proseKeyBefore(std::string_view text, std::size_t at, bool& blankBefore) {
  std::size_t end = at;
  while (end > 0 && isBlank(text[end - 1])) --end;
  blankBefore = end < at;
  const bool quoted = end > 0 && isQuote(text[end - 1]);
  if (quoted) --end;
  std::size_t start = end;
  while (start > 0 && isKeyChar(text[start - 1])) --start;
  if (quoted && (start == 0 || text[start - 1] != text[end])) return {};
  return text.substr(start, end - start);
}

// The value after the ':' or '=' at `at`, when its key names a secret, and where the search for
// the next key goes on (see maskedNamedValues).
std::optional<Span> secretAfter(std::string_view text, std::size_t at, NamedForms forms, std::size_t& next) {
  next = at + 1;
  if (text[at] == ':') {
    if (const auto key = jsonKeyBefore(text, at)) {
      if (!namesSecretInJson(*key)) return std::nullopt;
      std::size_t start = at + 1;
      while (start < text.size() && isJsonSpace(text[start])) ++start;
      if (start == text.size()) return std::nullopt;
      if (text[start] == '\'') {
        next = quotedEnd(text, start);
        return Span{start + 1, next > start + 1 && text[next - 1] == '\'' ? next - 1 : next};
      }
      return maskedPartOfValue(text, start, next);
    }
  }
  if (forms != NamedForms::kJsonMembersAndWords) return std::nullopt;
  bool blankBefore = false;
  const std::string_view key = proseKeyBefore(text, at, blankBefore);
  if (key.empty()) return std::nullopt;
  std::size_t start = at + 1;
  while (start < text.size() && isBlank(text[start])) ++start;
  const bool quoted = start < text.size() && isQuote(text[start]);
  // "pw=s3cret" is a member of its own, as in an address, which the address rules read.
  if (text[at] == '=' && !blankBefore && start == at + 1 && !quoted) return std::nullopt;
  // A header's value is read up to its scheme's end only, so that no ':' reads its line.
  if (text[at] == ':' && isCredentialHeader(key, text.substr(start))) {
    std::size_t lineEnd = start;
    while (lineEnd < text.size() && !isLineEnd(text[lineEnd])) ++lineEnd;
    next = lineEnd;
    return Span{start, lineEnd};
  }
  if (!LogRedaction::namesSecret(key)) return std::nullopt;
  if (quoted) {
    next = quotedEnd(text, start);
    return Span{start + 1, next > start + 1 && text[next - 1] == text[start] ? next - 1 : next};
  }
  std::size_t end = start;
  while (end < text.size() && !isBlank(text[end]) && !isLineEnd(text[end])) ++end;
  next = end;
  return Span{start, end};
}

}  // namespace

bool holdsSecretName(std::string_view text) {
  // Per byte, the names that start with it in either case: most bytes start none.
  using NameSet = std::uint32_t;
  static_assert(kSecretNames.size() <= 32, "one bit per name");
  static const std::array<NameSet, 256> kNamesByFirstByte = [] {
    std::array<NameSet, 256> names{};
    for (std::size_t i = 0; i < kSecretNames.size(); ++i) {
      const auto first = static_cast<unsigned char>(kSecretNames[i].front());
      names[first] |= NameSet{1} << i;
      names[static_cast<unsigned char>(std::toupper(first))] |= NameSet{1} << i;
    }
    return names;
  }();
  for (std::size_t at = 0; at < text.size(); ++at) {
    NameSet left = kNamesByFirstByte[static_cast<unsigned char>(text[at])];
    if (left == 0 || !wordStartsAt(text, at)) continue;
    for (; left != 0; left &= left - 1) {
      const std::string_view name = kSecretNames[static_cast<std::size_t>(__builtin_ctz(left))];
      if (text.size() - at >= name.size() && equalsIgnoringCase(text.substr(at, name.size()), name) &&
          wordEndsAt(text, at + name.size())) {
        return true;
      }
    }
  }
  return false;
}

void PairSecrets::noteStringMember(std::string_view key, std::string_view text) {
  if (equalsIgnoringCase(key, "name") || equalsIgnoringCase(key, "key")) {
    mPairNamesSecret = mPairNamesSecret || LogRedaction::namesSecret(text);
  }
}

bool PairSecrets::masksMember(std::string_view key) const {
  if (LogRedaction::namesSecret(key)) return true;
  return mPairNamesSecret && !equalsIgnoringCase(key, "name") && !equalsIgnoringCase(key, "key") &&
         !equalsIgnoringCase(key, "target");
}

bool isCredentialHeader(std::string_view name, std::string_view value) {
  static constexpr std::array<std::string_view, 8> kHeaders = {
      "authorization", "proxy-authorization", "cookie",       "cookie2",
      "set-cookie",    "set-cookie2",         "x-auth-token", "x-api-key"};
  while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
  while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
  for (const std::string_view header : kHeaders) {
    if (equalsIgnoringCase(name, header)) return true;
  }
  if (!LogRedaction::namesSecret(name)) return false;
  std::size_t start = 0;
  while (start < value.size() && isBlank(value[start])) ++start;
  std::size_t end = start;
  while (end < value.size() && isLetter(value[end])) ++end;
  const std::string_view scheme = value.substr(start, end - start);
  if (end < value.size() && !isBlank(value[end]) && !isLineEnd(value[end])) return false;
  for (const std::string_view known : kAuthSchemes) {
    if (equalsIgnoringCase(scheme, known)) return true;
  }
  return false;
}

std::vector<TextSpan> namedValueSpans(std::string_view text, NamedForms forms) {
  // Pairs first: a pair's value is found from its container's shape, a key's from the key alone.
  // No key is looked for inside a pair's value, which is masked whole.
  std::vector<Span> spans;
  if (text.find_first_of("{[") != npos) spans = PairScan(text).spans();
  const std::size_t pairs = spans.size();
  std::size_t nextPair = 0;
  std::size_t pairedUntil = 0;
  std::size_t at = text.find_first_of(":=");
  while (at != npos) {
    while (nextPair < pairs && spans[nextPair].start <= at) pairedUntil = std::max(pairedUntil, spans[nextPair++].end);
    std::size_t next = at + 1;
    if (at < pairedUntil) {
      next = pairedUntil;
    } else if (const auto span = secretAfter(text, at, forms, next)) {
      if (span->end > span->start) spans.push_back(*span);
    }
    at = next < text.size() ? text.find_first_of(":=", next) : npos;
  }
  // In order and apart: a key's value may hold a pair's, or a pair's a key's.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> apart;
  apart.reserve(spans.size());
  for (const Span& span : spans) {
    if (!apart.empty() && span.start < apart.back().end) {
      apart.back().end = std::max(apart.back().end, span.end);
    } else {
      apart.push_back(span);
    }
  }
  return apart;
}

std::string maskedNamedValues(std::string_view text, NamedForms forms) {
  const std::vector<TextSpan> spans = namedValueSpans(text, forms);
  if (spans.empty()) return std::string(text);
  return withMasked(text, spans);
}

}  // namespace tl::redaction
