#include "PageMessageLine.h"
#include "CallAddress.h"

#include "LogRedaction.h"
#include "PageCommandMembers.h"

#include <json/reader.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <utility>

namespace {
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::string_view kMaskedComment = "/*****/";

std::string_view textOf(const Json::Value& value) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!value.isString() || !value.getString(&begin, &end)) return {};
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The reader skips a byte order mark at the start, and counts its offsets from after it.
std::size_t offsetBase(std::string_view text) {
  return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

// How a value is shown: as the Member kinds say, or as an object whose members are classed by a
// table (the envelope, a command's "params").
struct Show {
  enum Kind { kShown, kAddress, kCallee, kMasked, kEnvelope, kParams } kind;
  const PageMessageLine::Members* members = nullptr;  // kParams
};

Show showOf(PageMessageLine::Member member) {
  switch (member) {
    case PageMessageLine::Member::kShown:
      return {Show::kShown};
    case PageMessageLine::Member::kAddress:
      return {Show::kAddress};
    case PageMessageLine::Member::kCallee:
      return {Show::kCallee};
    case PageMessageLine::Member::kMasked:
      break;
  }
  return {Show::kMasked};
}

// Writes the shown prefix of a message: its bytes up to `mEnd`, each value as its Show says.
class Composer {
 public:
  // Shows the bytes of `text` that `root` (read from it) spans, the first kMaxShownBytes at most;
  // for the whole message, also what stands before and after it.
  Composer(std::string_view text, const Json::Value& root, bool whole) : mText(text), mBase(offsetBase(text)) {
    mFrom = whole ? 0 : std::min(startOf(root), text.size());
    const std::size_t to = whole ? text.size() : std::clamp(limitOf(root), mFrom, text.size());
    mText = text.substr(0, to);
    mEnd = std::min(to, mFrom + LogRedaction::kMaxShownBytes);
    mOut.reserve(mEnd - mFrom + 64);
  }

  std::size_t size() const { return mText.size() - mFrom; }

  // `root` is the value given to the constructor.
  std::string compose(const Json::Value& root, Show show) {
    between(mFrom, startOf(root));
    value(root, show);
    between(limitOf(root), mText.size());
    return std::move(mOut);
  }

 private:
  // The bytes between two values: blanks, brackets, commas, colons, keys; a comment is masked.
  void between(std::size_t from, std::size_t to) {
    to = std::min(to, mEnd);
    std::size_t run = from;  // the bytes shown as they are, up to `at`
    std::size_t at = from;
    while (at < to) {
      const char c = mText[at];
      if (c == '"') {  // a key, with its escapes
        at = std::min(stringEnd(at, to), to);
      } else if (c == '/' && at + 1 < to && (mText[at + 1] == '*' || mText[at + 1] == '/')) {
        const bool block = mText[at + 1] == '*';
        const std::string_view shown = mText.substr(0, to);
        const std::size_t close = block ? shown.find("*/", at + 2) : shown.find('\n', at + 2);
        mOut.append(mText, run, at - run);
        mOut.append(kMaskedComment);
        at = close == std::string_view::npos ? to : close + (block ? 2 : 0);
        run = at;
      } else {
        ++at;
      }
    }
    mOut.append(mText, run, at - run);
  }

  // `v` starts before the cut (value() sees to it).
  void raw(const Json::Value& v) {
    const std::size_t start = startOf(v);
    mOut.append(mText, start, std::min(limitOf(v), mEnd) - start);
  }

  void value(const Json::Value& v, Show show) {
    // A value past the cut is not shown, not even as the mask: the line ends as a cut line.
    // Blanks or a comment between a key and its value can put it there.
    if (startOf(v) >= mEnd) return;
    switch (show.kind) {
      case Show::kShown:
        if (v.isObject() || v.isArray()) break;
        raw(v);
        return;
      case Show::kAddress:
      case Show::kCallee:
        address(v, show.kind == Show::kCallee);
        return;
      case Show::kEnvelope:
        if (!v.isObject()) break;
        members(v, show);
        return;
      case Show::kParams:
        if (show.members == nullptr || !v.isObject()) break;
        members(v, show);
        return;
      case Show::kMasked:
        break;
    }
    mOut.append(LogRedaction::kMask);
  }

  // A text is shown as url() shows an address when that masks something, else as sent. One that
  // runs past the shown bytes is masked: its password may end beyond them.
  void address(const Json::Value& v, bool callee) {
    if (v.isObject() || v.isArray() || limitOf(v) > mEnd) {
      mOut.append(LogRedaction::kMask);
      return;
    }
    if (!v.isString()) {
      raw(v);
      return;
    }
    const std::string_view text = textOf(v);
    std::string masked;
    if (callee) {
      std::ostringstream shown;
      shown << CallAddress(std::string(text));
      masked = shown.str();
    } else {
      masked = LogRedaction::url(text);
    }
    if (masked == LogRedaction::classifiedText(text)) {
      raw(v);
    } else {
      mOut.push_back('"');
      mOut.append(masked);
      mOut.push_back('"');
    }
  }

  // An object's members in the order the page wrote them, those that start within the shown
  // bytes: each key is read from the text and its member found by it, so a member past the shown
  // bytes is never looked at.
  void members(const Json::Value& object, Show show) {
    const std::size_t limit = std::min(limitOf(object), mEnd);
    std::size_t at = startOf(object);
    std::size_t key = nextKey(at + 1, limit);
    for (; key < limit; key = nextKey(at, limit)) {
      const std::size_t keyEnd = stringEnd(key, limit);
      if (keyEnd >= limit) break;  // the key is cut: shown as far as it goes
      std::string decoded;
      const std::string_view name = keyName(key, keyEnd, decoded);
      const Json::Value* member = object.find(name.data(), name.data() + name.size());
      if (member == nullptr || startOf(*member) < keyEnd) {
        key = kNotAsRead;
        break;
      }
      between(at, startOf(*member));
      value(*member, memberShow(object, show, name));
      at = limitOf(*member);
    }
    // Bytes that do not read as the reader read them are never shown: they may hold values.
    if (key == kNotAsRead) {
      mOut.append(LogRedaction::kMask);
      return;
    }
    between(at, limitOf(object));
  }

  // Where the next key starts at or after `at`, past blanks, commas and comments; `to` at the
  // object's end or the shown bytes' end, kNotAsRead at anything else.
  std::size_t nextKey(std::size_t at, std::size_t to) const {
    while (at < to) {
      const char c = mText[at];
      if (c == '"') return at;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
        ++at;
      } else if (c == '/' && at + 1 < to && mText[at + 1] == '*') {
        const std::size_t close = mText.substr(0, to).find("*/", at + 2);
        at = close == std::string_view::npos ? to : close + 2;
      } else if (c == '/' && at + 1 < to && mText[at + 1] == '/') {
        const std::size_t close = mText.substr(0, to).find('\n', at + 2);
        at = close == std::string_view::npos ? to : close;
      } else {
        return c == '}' ? to : kNotAsRead;
      }
    }
    return to;
  }

  // Just past the closing quote of the string that starts at `at`; `to` or past it when it is cut.
  std::size_t stringEnd(std::size_t at, std::size_t to) const {
    for (std::size_t close = at + 1; close < to; ++close) {
      const void* quote = std::memchr(mText.data() + close, '"', to - close);
      if (quote == nullptr) break;
      close = static_cast<std::size_t>(static_cast<const char*>(quote) - mText.data());
      std::size_t backslashes = 0;
      while (mText[close - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return close + 1;
    }
    return to + 1;
  }

  // The key whose quotes stand at `at` and `end` - 1, as the reader reads it; one with escapes is
  // read by the reader itself, into `decoded`.
  std::string_view keyName(std::size_t at, std::size_t end, std::string& decoded) const {
    const std::string_view raw = mText.substr(at + 1, end - at - 2);
    if (raw.find('\\') == std::string_view::npos) return raw;
    thread_local const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    Json::Value key;
    std::string errors;
    const std::string_view token = mText.substr(at, end - at);
    if (reader->parse(token.data(), token.data() + token.size(), &key, &errors) && key.isString()) {
      decoded = key.asString();
    }
    return decoded;
  }

  static Show memberShow(const Json::Value& object, Show show, std::string_view name) {
    if (show.kind == Show::kParams) {
      const auto found = show.members->find(name);
      return found == show.members->end() ? Show{Show::kMasked} : showOf(found->second);
    }
    if (name == "target" || name == "name" || name == "type") return {Show::kShown};
    if (name == "params") {
      const Json::Value* target = object.find("target", "target" + 6);
      const Json::Value* command = object.find("name", "name" + 4);
      if (target == nullptr || command == nullptr) return {Show::kMasked};
      return {Show::kParams, pageCommandMembers(textOf(*target), textOf(*command))};
    }
    return {Show::kMasked};
  }

  // Where a value starts and ends in the text.
  std::size_t startOf(const Json::Value& value) const { return mBase + static_cast<std::size_t>(value.getOffsetStart()); }
  std::size_t limitOf(const Json::Value& value) const { return mBase + static_cast<std::size_t>(value.getOffsetLimit()); }

  static constexpr std::size_t kNotAsRead = std::string_view::npos;

  std::string_view mText;
  std::size_t mBase;
  std::size_t mFrom;
  std::size_t mEnd;
  std::string mOut;
};

void appendEnding(std::string& out, std::size_t size) {
  out.append(kEllipsis);
  out.append(" (");
  out.append(std::to_string(size));
  out.append(" bytes)");
}

// True when LogRedaction::classifiedText() writes `text` as it is: printable ASCII alone, short enough.
bool shownAsItIs(std::string_view text) {
  if (text.size() > LogRedaction::kMaxShownBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// `composed` in the form of LogRedaction::classifiedText(), ended as a cut of a text of `size` bytes when
// it was cut or stands for only a part of them.
std::string finish(std::string composed, std::size_t size) {
  const bool partial = size > LogRedaction::kMaxShownBytes;
  if (!partial && shownAsItIs(composed)) return composed;
  std::string out = LogRedaction::classifiedText(composed);
  // A cut line is longer than the bound, and ends as classifiedText() ends it for the composed text. A
  // whole message's composed text never ends so: it ends with a value, a bracket, a blank or a
  // masked comment.
  bool cut = false;
  if (out.size() > LogRedaction::kMaxShownBytes) {
    std::string ownEnding;
    appendEnding(ownEnding, composed.size());
    cut = out.compare(out.size() - std::min(out.size(), ownEnding.size()), ownEnding.size(), ownEnding) == 0;
    if (cut) out.resize(out.size() - ownEnding.size());
  }
  if (cut || partial) appendEnding(out, size);
  return out;
}
}  // namespace

bool PageMessageLine::read(const std::string& text, Json::Value& out, std::string& why) {
  // Building a reader costs more than parsing a short message; a reader starts each parse afresh,
  // so one per thread serves every message.
  thread_local const std::unique_ptr<Json::CharReader> reader([] {
    Json::CharReaderBuilder builder;
    builder["rejectDupKeys"] = true;
    builder["failIfExtra"] = true;
    builder["collectComments"] = false;
    return builder.newCharReader();
  }());
  // The reader takes a NUL byte for the text's end, so what follows one would be run unread and
  // shown unmasked; JSON holds none outside an escape.
  if (text.find('\0') != std::string::npos) {
    why = "not one JSON value";
    return false;
  }
  std::string errors;
  bool parsed = false;
  // The reader throws instead of answering false for some input, such as nesting too deep.
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &out, &errors);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) {
    why = errors.find("Duplicate key") != std::string::npos ? "a member is repeated" : "not one JSON value";
  }
  return parsed;
}

PageMessageLine::Text PageMessageLine::shown(std::string_view text, const Json::Value& message) {
  return {finish(Composer(text, message, true).compose(message, {Show::kEnvelope}), text.size())};
}

PageMessageLine::Text PageMessageLine::refused(std::size_t size, const std::string& why) {
  return {"(" + std::to_string(size) + " bytes, not shown: " + why + ")"};
}

PageMessageLine::Text PageMessageLine::shownParams(std::string_view text, const Json::Value& params, std::string_view target,
                                         std::string_view name) {
  Composer composer(text, params, false);
  const std::size_t size = composer.size();
  return {finish(composer.compose(params, {Show::kParams, pageCommandMembers(target, name)}), size)};
}
