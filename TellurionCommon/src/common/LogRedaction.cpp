#include "LogRedaction.h"

#include "AddressRedaction.h"
#include "LogLineText.h"
#include "NamedSecretRedaction.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

namespace {
using tl::redaction::Spans;
using tl::redaction::TextSpan;

constexpr std::string_view kMaskText = "*****";  // LogRedaction::kMask

// How often a text within a text (a JSON string's content, a query value decoded) is read again:
// a value encoded twice and JSON in a JSON string in a query are read; deeper ones are not.
constexpr int kMaxNesting = 3;

std::string shownString(std::string_view text, std::size_t wholeSize, tl::LogTextForm form = tl::LogTextForm::kOneLine,
                        std::size_t limit = LogRedaction::kMaxShownBytes) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 32);
  tl::writeShownLogText(text, wholeSize, limit, form,
             [&](const char* data, std::size_t size) { out.append(data, size); });
  return out;
}

// What every mask of a free text needs (see mayHoldSecret): the names of secrets (their words and
// endings, the OAuth and digest parameters) and the SDP "a=crypto:" line hold one of these, in
// either case.
constexpr std::string_view kSecretMarks[] = {"auth", "code", "cookie", "crypto", "ha1",    "jwt",    "key",
                                             "pass", "pin",  "pwd",    "response", "secret", "sig", "token"};
// Per byte: the marks that start with it (either case), as [first, last) in kSecretMarks, which
// is sorted; a byte that every mask of some kind needs has first == last == kNeeded.
struct MarksOfByte {
  unsigned char first = 0;
  unsigned char last = 0;
  std::uint32_t seconds = 0;  // their second letters, a bit each from 'a' on
};
constexpr unsigned char kNeeded = 0xff;
constexpr std::array<MarksOfByte, 256> secretMarkBytes() {
  std::array<MarksOfByte, 256> bytes{};
  for (unsigned char i = 0; i < std::size(kSecretMarks); ++i) {
    for (const char c : {kSecretMarks[i][0], static_cast<char>(kSecretMarks[i][0] - 'a' + 'A')}) {
      MarksOfByte& marks = bytes[static_cast<unsigned char>(c)];
      if (marks.last == 0) marks.first = i;
      marks.last = static_cast<unsigned char>(i + 1);
      marks.seconds |= 1u << (kSecretMarks[i][1] - 'a');
    }
  }
  for (const char c : std::string_view("@\"\\%")) bytes[static_cast<unsigned char>(c)] = {kNeeded, kNeeded};
  return bytes;
}
constexpr std::array<MarksOfByte, 256> kSecretMarkBytes = secretMarkBytes();

// Whether a free text may hold a secret in a standard form: false only when it holds none of what
// every mask needs. An address's password ends at an '@'; JSON names stand in '"'; a name spelt
// with escapes needs a '%' or a '\\'; every other mask follows one of kSecretMarks. A log
// statement masks every text a variable gives it: most are short and ordinary, and this scan
// costs a small part of reading them whole.
bool mayHoldSecret(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const MarksOfByte marks = kSecretMarkBytes[static_cast<unsigned char>(text[at])];
    if (marks.first == kNeeded) return true;
    if (marks.seconds == 0 || at + 1 == text.size()) continue;
    // The marks are small letters and digits: setting bit 5 makes a capital small and leaves
    // those as they are (and may take a control for a digit, which only reads a text whole).
    // Most letters that start a mark are followed by none of its second letters.
    const unsigned second = static_cast<unsigned char>(text[at + 1] | 0x20) - unsigned{'a'};
    if (second >= 26 || (marks.seconds >> second & 1u) == 0) continue;
    for (unsigned char m = marks.first; m < marks.last; ++m) {
      const std::string_view mark = kSecretMarks[m];
      if (text.size() - at < mark.size()) continue;
      std::size_t i = 1;
      while (i < mark.size() && (text[at + i] | 0x20) == mark[i]) ++i;
      if (i == mark.size()) return true;
    }
  }
  return false;
}

// What to mask in `text` (see LogRedaction::words), in its places, in any order.
Spans secretSpans(std::string_view text, bool callee, bool headerLines, int depth) {
  Spans spans;
  if (depth > kMaxNesting) return spans;
  // A text within a text (a JSON string, a query value) is read as a free text: most hold no mark
  // of a secret, and the quick look lets them go.
  const tl::redaction::TextReader inner = [depth](std::string_view part) {
    return mayHoldSecret(part) ? secretSpans(part, false, false, depth + 1) : Spans();
  };
  Spans json;
  tl::redaction::addJsonSecrets(text, inner, spans, json);
  Spans addresses;
  tl::redaction::addAddressSecrets(text, callee, json, inner, spans, addresses);
  // The parts read otherwise, in order; most texts hold one kind or none.
  Spans merged;
  if (!json.empty() && !addresses.empty()) {
    std::merge(json.begin(), json.end(), addresses.begin(), addresses.end(), std::back_inserter(merged),
               [](const TextSpan& a, const TextSpan& b) { return a.start < b.start; });
  }
  const Spans& read = json.empty() ? addresses : addresses.empty() ? json : merged;
  tl::redaction::addNamedSecrets(text, read, headerLines, spans);
  return spans;
}

// Puts `spans` in the order of their starts, the longest first of those that start together (so
// that it takes in the others, an empty one among them). Each rule adds its spans in the text's
// order, in a few runs (a rule that reads a text in two passes makes two): the runs are merged,
// in time linear in the spans; a text of many runs is sorted.
void sortSpans(Spans& spans) {
  constexpr std::size_t kMaxMergedRuns = 16;
  const auto before = [](const TextSpan& a, const TextSpan& b) {
    return a.start < b.start || (a.start == b.start && a.end > b.end);
  };
  std::size_t runEnds[kMaxMergedRuns];
  std::size_t runs = 0;
  for (std::size_t i = 1; i <= spans.size(); ++i) {
    if (i < spans.size() && !before(spans[i], spans[i - 1])) continue;
    if (runs == kMaxMergedRuns) {
      std::sort(spans.begin(), spans.end(), before);
      return;
    }
    runEnds[runs++] = i;
  }
  for (std::size_t run = 1; run < runs; ++run) {
    std::inplace_merge(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(runEnds[run - 1]),
                       spans.begin() + static_cast<std::ptrdiff_t>(runEnds[run]), before);
  }
}

// Calls put(piece) for the pieces of `text` between `spans`, and putMask() for each of `spans` once,
// however they overlap, in order.
template <typename Put, typename PutMask>
void putWithMasks(std::string_view text, Spans& spans, Put&& put, PutMask&& putMask) {
  sortSpans(spans);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < spans.size();) {
    const std::size_t start = spans[i].start;
    std::size_t end = spans[i].end;
    for (++i; i < spans.size() && spans[i].start < end; ++i) end = std::max(end, spans[i].end);
    if (start < copied) continue;  // an empty span inside the last one
    put(text.substr(copied, start - copied));
    putMask();
    copied = end;
  }
  put(text.substr(copied));
}

// `text` with each of `spans` shown as the mask once, however they overlap.
std::string withMasks(std::string_view text, Spans spans) {
  if (spans.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  putWithMasks(
      text, spans, [&out](std::string_view piece) { out.append(piece); }, [&out] { out.append(kMaskText); });
  return out;
}

// The size a shown text reports when only its first kMaxReadBytes are read, else 0.
std::size_t cutSize(std::string_view text) {
  return text.size() > LogRedaction::kMaxReadBytes ? text.size() : 0;
}

std::string masked(std::string_view text, bool callee, bool headerLines) {
  return withMasks(text, secretSpans(text, callee, headerLines, 0));
}

// words() past its quick look: `read` (the part of a text of `wholeSize` bytes, 0 when whole, that
// is read) by every rule, and each copy of a callee in it as url() reads it.
std::string wordsRead(std::string_view read, std::size_t wholeSize, const std::vector<std::string>& callees) {
  Spans spans = secretSpans(read, false, false, 0);
  for (const std::string& callee : callees) {
    if (callee.empty()) continue;
    std::size_t at = read.find(callee);
    if (at == std::string_view::npos) continue;
    const Spans calleeSpans = secretSpans(callee, true, false, 0);
    for (; at != std::string_view::npos; at = read.find(callee, at + callee.size())) {
      for (const TextSpan& span : calleeSpans) spans.push_back(TextSpan{at + span.start, at + span.end});
    }
  }
  return shownString(withMasks(read, std::move(spans)), wholeSize);
}
}  // namespace

const char* const LogRedaction::kMask = kMaskText.data();

bool LogRedaction::namesSecret(std::string_view key) { return tl::redaction::namesSecret(key); }

std::string LogRedaction::classifiedText(std::string_view masked) { return shownString(masked, 0); }

std::string LogRedaction::url(std::string_view url) {
  return shownString(masked(url.substr(0, kMaxReadBytes), true, false), cutSize(url));
}

std::string LogRedaction::words(std::string_view text, const std::vector<std::string>& callees) {
  const std::string_view read = text.substr(0, kMaxReadBytes);
  if (callees.empty() && !mayHoldSecret(read)) return shownString(read, cutSize(text));
  // A callee the line knows of, wherever the text holds it, is read as url() reads it.
  return wordsRead(read, cutSize(text), callees);
}

void LogRedaction::writeWords(std::string_view text, std::ostream& out) {
  const std::string_view read = text.substr(0, kMaxReadBytes);
  const bool plain = !mayHoldSecret(read);
  // A width set on the stream applies to the text as a whole, which only a formatted write does.
  if (!plain || out.width() != 0) {
    out << std::string_view(plain ? shownString(read, cutSize(text)) : wordsRead(read, cutSize(text), {}));
    return;
  }
  tl::writeShownLogText(read, cutSize(text), kMaxShownBytes, tl::LogTextForm::kOneLine,
                        [&out](const char* data, std::size_t size) { out.write(data, static_cast<std::streamsize>(size)); });
}

std::string LogRedaction::httpText(std::string_view answer) {
  // Its line breaks are the answer's own; its size is bounded where it is read, so it is shown
  // whole, each piece between masks written as it is read.
  Spans spans = secretSpans(answer, false, true, 0);
  std::string out;
  out.reserve(answer.size() + spans.size() * kMaskText.size() + 32);
  const auto append = [&out](const char* data, std::size_t size) { out.append(data, size); };
  putWithMasks(
      answer, spans,
      [&](std::string_view piece) {
        tl::writeLogText(piece, tl::LogTextForm::kOwnLines, std::numeric_limits<std::size_t>::max(), append);
      },
      [&out] { out.append(kMaskText); });  // plain: written as it is
  return out;
}

void LogRedaction::HttpAnswer::writeLogText(std::ostream& out) const { out << httpText(mAnswer); }
