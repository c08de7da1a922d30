#include "NamedSecretRedaction.h"

#include "AddressRedaction.h"
#include "LogRedaction.h"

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
    bool secretPair = false;  // an array's: its second element is masked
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
        masked = frame->shape.secretPair && frame->elements == 2;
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
      shape.secretPair = !frame.object && isSecretPair(frame.elements, frame.firstNamesSecret);
      mAnyByShape = mAnyByShape || shape.secretPair || shape.pairs.namesByShape();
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

// The value after the ':' at `colon` whose key is `key`, when it is to be masked, and where the
// search for the next key goes on.
std::optional<Span> secretAfter(std::string_view text, std::size_t colon, NamedForms forms, std::size_t& next) {
  next = colon + 1;
  if (const auto key = jsonKeyBefore(text, colon)) {
    if (!namesSecretInJson(*key)) return std::nullopt;
    std::size_t start = colon + 1;
    while (start < text.size() && isJsonSpace(text[start])) ++start;
    if (start == text.size()) return std::nullopt;
    return maskedPartOfValue(text, start, next);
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

bool isSecretCommand(std::string_view name) {
  return equalsIgnoringCase(name, "setpassword") || equalsIgnoringCase(name, "tryproxycredentials");
}

void PairSecrets::noteStringMember(std::string_view key, std::string_view text) {
  const bool nameMember = equalsIgnoringCase(key, "name");
  if (nameMember || equalsIgnoringCase(key, "key")) {
    mPairNamesSecret = mPairNamesSecret || LogRedaction::namesSecret(text);
    mSecretCommand = mSecretCommand || (nameMember && isSecretCommand(text));
  }
}

bool PairSecrets::masksMember(std::string_view key) const {
  return LogRedaction::namesSecret(key) || (mPairNamesSecret && equalsIgnoringCase(key, "value")) ||
         (mSecretCommand && equalsIgnoringCase(key, "params"));
}

bool isSecretPair(std::size_t elements, bool firstNamesSecret) { return elements == 2 && firstNamesSecret; }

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

std::string maskedNamedValues(std::string_view input, NamedForms forms) {
  // Pairs first: a pair's value is found from its container's shape, a key's from the key alone.
  std::string paired;
  std::string_view text = input;
  if (input.find_first_of("{[") != npos) {
    const std::vector<Span> spans = PairScan(input).spans();
    if (!spans.empty()) {
      paired = withMasked(input, spans);
      text = paired;
    }
  }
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
