#include "LogLineText.h"

#include <array>
#include <cstdint>

namespace tl {
namespace {

// What a line break inside a text becomes: the break and the continuation's mark.
constexpr std::string_view kContinuedLine = "\n\t";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kHex[] = "0123456789abcdef";

// Bytes copied as they are without a look at their neighbours: printable ASCII and the tab.
constexpr std::array<bool, 256> plainBytes() {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = true;
  plain['\t'] = true;
  return plain;
}
constexpr std::array<bool, 256> kPlain = plainBytes();

void appendEscape(std::string& out, char kind, unsigned value, int digits) {
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  std::size_t length = 0;
  uint8_t low = 0x80;  // the range of the second byte
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void appendLogLineText(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the plain bytes not yet appended
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<uint8_t>(text[at]);
    if (kPlain[c]) {
      ++at;
      continue;
    }
    out.append(text.data() + run, at - run);
    std::size_t length = 1;
    if (c == '\n') {
      out.append(kContinuedLine);
    } else if (c == '\r') {
      if (at + 1 < text.size() && text[at + 1] == '\n') {
        out.append(kContinuedLine);
        length = 2;
      } else {
        out.append("\\r");
      }
    } else if (c < 0x80) {
      appendEscape(out, 'x', c, 2);  // the other C0 controls and DEL
    } else if ((length = utf8SequenceLength(text, at)) == 0) {
      out.append(kReplacement);
      length = 1;
    } else if (c == 0xC2 && static_cast<uint8_t>(text[at + 1]) < 0xA0) {
      appendEscape(out, 'u', static_cast<uint8_t>(text[at + 1]), 4);  // C1: U+0080..U+009F
    } else if (c == 0xE2 && static_cast<uint8_t>(text[at + 1]) == 0x80 &&
               (static_cast<uint8_t>(text[at + 2]) == 0xA8 || static_cast<uint8_t>(text[at + 2]) == 0xA9)) {
      appendEscape(out, 'u', 0x2000u + (static_cast<uint8_t>(text[at + 2]) - 0x80u), 4);
    } else {
      out.append(text.data() + at, length);
    }
    at += length;
    run = at;
  }
  out.append(text.data() + run, at - run);
}

}  // namespace tl
