#include "LogLineText.h"

#include "Utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tl {
namespace logtext {
namespace {

// What a line break inside a line's body becomes: the break and the continuation's mark.
constexpr std::string_view kContinuedLine = "\n\t";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kHex[] = "0123456789abcdef";

constexpr std::array<bool, 256> plainBytes(bool tab) {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = true;
  plain['\t'] = tab;
  return plain;
}
constexpr std::array<bool, 256> kPlainWithTab = plainBytes(true);
constexpr std::array<bool, 256> kPlain = plainBytes(false);

// Eight bytes at once, each byte in a lane of its own. No sum below carries into the next lane:
// each adds at most 0x7F to a lane holding at most 0x7F.
constexpr uint64_t kLanes = 0x0101010101010101u;
constexpr uint64_t kTopBits = kLanes * 0x80;

// A top bit in each lane whose byte is not plain.
uint64_t unplainLanes(uint64_t bytes, bool tabPlain) {
  const uint64_t low = bytes & ~kTopBits;                          // each byte's low seven bits
  const uint64_t control = ~(low + kLanes * 0x60) & kTopBits;      // below 0x20
  const uint64_t del = (low + kLanes) & kTopBits;                  // 0x7F
  const uint64_t tab = ~((low ^ (kLanes * '\t')) + kLanes * 0x7F) & kTopBits;  // 0x09
  // A byte of 0x80 and up is flagged by its top bit, whatever its low bits say.
  return (bytes & kTopBits) | (control & ~(tabPlain ? tab : 0)) | del;
}

std::string_view escapeOf(char (&escape)[kMaxEscape], char kind, unsigned value, int digits) {
  escape[0] = '\\';
  escape[1] = kind;
  for (int i = 0; i < digits; ++i) escape[2 + i] = kHex[(value >> ((digits - 1 - i) * 4)) & 0xF];
  return std::string_view(escape, 2 + static_cast<std::size_t>(digits));
}

}  // namespace

std::size_t nextUnplainByte(std::string_view text, std::size_t from, bool tabPlain) {
  std::size_t at = from;
  for (; text.size() - at >= 8; at += 8) {
    uint64_t bytes;
    std::memcpy(&bytes, text.data() + at, sizeof bytes);
    const uint64_t lanes = unplainLanes(bytes, tabPlain);
    if (lanes != 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return at + static_cast<std::size_t>(__builtin_ctzll(lanes)) / 8;  // the first byte is the lowest lane
#else
      return at + static_cast<std::size_t>(__builtin_clzll(lanes)) / 8;
#endif
    }
  }
  const std::array<bool, 256>& plain = tabPlain ? kPlainWithTab : kPlain;
  while (at < text.size() && plain[static_cast<uint8_t>(text[at])]) ++at;
  return at;
}

std::size_t escapeAt(std::string_view text, std::size_t at, LogTextForm form, std::string_view& written,
                     char (&escape)[kMaxEscape]) {
  written = {};
  const auto c = static_cast<uint8_t>(text[at]);
  switch (c) {
    case '\n':
      if (form == LogTextForm::kLineBody) written = kContinuedLine;
      if (form == LogTextForm::kOneLine) written = "\\n";
      return 1;
    case '\r':
      if (form == LogTextForm::kLineBody && at + 1 < text.size() && text[at + 1] == '\n') {
        written = kContinuedLine;
        return 2;
      }
      written = "\\r";
      return 1;
    case '\t':
      if (form != LogTextForm::kLineBody) written = "\\t";
      return 1;
    default:
      break;
  }
  if (c < 0x80) {
    if (c < 0x20 || c == 0x7F) written = escapeOf(escape, 'x', c, 2);  // the other C0 controls and DEL
    return 1;
  }
  const std::size_t length = utf8SequenceLength(text, at);
  if (length == 0) {
    written = kReplacement;
    return 1;
  }
  const char32_t value = utf8Value(text, at, length);
  if (value < 0xA0 || value == 0x2028 || value == 0x2029) written = escapeOf(escape, 'u', value, 4);  // C1, LS, PS
  return length;
}

}  // namespace logtext

void appendLogLineText(std::string& out, std::string_view text) {
  writeLogText(text, LogTextForm::kLineBody, std::string_view::npos,
               [&out](const char* data, std::size_t size) { out.append(data, size); });
}

}  // namespace tl
