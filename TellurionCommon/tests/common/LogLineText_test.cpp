#include "LogLineText.h"

#include "LogLines.h"
#include "LogRedaction.h"
#include "TLUtility.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tl::LogTextForm;

constexpr LogTextForm kForms[] = {LogTextForm::kLineBody, LogTextForm::kOneLine, LogTextForm::kOwnLines};
constexpr std::size_t kNoLimit = std::string_view::npos;

std::string hexEscape(char kind, unsigned value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  std::string escape = {'\\', kind};
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) escape.push_back(kHex[(value >> shift) & 0xF]);
  return escape;
}

// The rule of LogLineText.h written the simple way, a character at a time with the tests' own
// reader of UTF-8, which the fast pass must match byte for byte. Sets `consumed` to the bytes of
// `text` it wrote, the rest not fitting in `limit`.
std::string simpleForm(std::string_view text, LogTextForm form, std::size_t limit, std::size_t& consumed) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<uint8_t>(text[at]);
    std::size_t length = 1;
    std::string piece;
    if (c == '\n') {
      piece = form == LogTextForm::kLineBody ? "\n\t" : form == LogTextForm::kOneLine ? "\\n" : "\n";
    } else if (c == '\r' && form == LogTextForm::kLineBody && at + 1 < text.size() && text[at + 1] == '\n') {
      piece = "\n\t";
      length = 2;
    } else if (c == '\r') {
      piece = "\\r";
    } else if (c == '\t') {
      piece = form == LogTextForm::kLineBody ? "\t" : "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      piece = hexEscape('x', c, 2);
    } else {
      const auto [value, size, valid] = tltest::decodeUtf8At(text, at);
      if (!valid) {
        piece = "\xEF\xBF\xBD";
      } else if ((value >= 0x80 && value < 0xA0) || value == 0x2028 || value == 0x2029) {
        piece = hexEscape('u', value, 4);
        length = size;
      } else {
        piece = std::string(text.substr(at, size));
        length = size;
      }
    }
    if (out.size() + piece.size() > limit) break;
    out += piece;
    at += length;
  }
  consumed = at;
  return out;
}

std::string fastForm(std::string_view text, LogTextForm form, std::size_t limit, std::size_t& consumed) {
  std::string out;
  consumed = tl::writeLogText(text, form, limit, [&](const char* data, std::size_t size) { out.append(data, size); });
  return out;
}

// Compares both forms of `text` in every form at `limit`; false (with a failure) at the first
// difference, so a broken pass reports a few texts, not thousands.
bool sameInEveryForm(const std::string& text, std::size_t limit = kNoLimit) {
  for (const LogTextForm form : kForms) {
    std::size_t simpleConsumed = 0;
    std::size_t fastConsumed = 0;
    const std::string simple = simpleForm(text, form, limit, simpleConsumed);
    const std::string fast = fastForm(text, form, limit, fastConsumed);
    if (simple != fast || simpleConsumed != fastConsumed) {
      ADD_FAILURE() << "form " << static_cast<int>(form) << ", limit " << limit << ", text "
                    << ::testing::PrintToString(text) << ": " << ::testing::PrintToString(fast) << " ("
                    << fastConsumed << " bytes read) instead of " << ::testing::PrintToString(simple) << " ("
                    << simpleConsumed << ")";
      return false;
    }
  }
  std::string appended = "HEAD ";
  tl::appendLogLineText(appended, text);
  std::size_t consumed = 0;
  if (limit == kNoLimit && appended != "HEAD " + simpleForm(text, LogTextForm::kLineBody, kNoLimit, consumed)) {
    ADD_FAILURE() << "appendLogLineText differs for " << ::testing::PrintToString(text);
    return false;
  }
  return true;
}

// Fails if the pass that looks at eight bytes at a time writes anything but what the simple form
// writes: a byte it misjudges in some place of its word (the first, the last, one in the tail
// after the last whole word, a tab beside a control), a character it splits at a word's edge, a
// cut that lands elsewhere. Every byte in every place of a text longer than two words; every pair
// of bytes across a word's edge; then texts drawn at random from the pieces that matter, whole
// and cut at random limits up to their escaped size.
TEST(LogLineTextTest, FastPassWritesWhatTheSimpleFormWrites) {
  const std::string plain = "abcdefghijklmnopqrstuvwx";  // three words of eight bytes
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (std::size_t place = 0; place <= plain.size(); ++place) {
      std::string text = plain;
      text.insert(place, 1, static_cast<char>(byte));
      ASSERT_TRUE(sameInEveryForm(text));
      ASSERT_TRUE(sameInEveryForm(text.substr(0, place + 1)));
    }
  }
  for (unsigned pair = 0; pair < 65536; ++pair) {
    std::string text = plain;
    text[7] = static_cast<char>(pair >> 8);  // the last byte of the first word
    text[8] = static_cast<char>(pair & 0xFF);
    ASSERT_TRUE(sameInEveryForm(text));
  }

  const std::vector<std::string> pieces = {
      "a", "Za9 ", "~", "\t", "\n", "\r", "\r\n", "\r\r\n", std::string(1, '\0'), "\x01", "\x1b", "\x1f", " ",
      "\x7f", "\xC2\x80", "\xC2\x85", "\xC2\x9F", "\xC2\xA0", "\xC3\xA9", "\xDF\xBF", "\xE0\xA0\x80",
      "\xE2\x80\xA7", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAA", "\xE2\x82\xAC", "\xED\x9F\xBF",
      "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\x80", "\xBF", "\xC0", "\xC1\xBF", "\xC2",
      "\xE2\x80", "\xF0\x9F\x98", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "abcdefghijklmnop"};
  std::mt19937 random(20261215);
  for (int i = 0; i < 10000; ++i) {
    std::string text;
    const int count = static_cast<int>(random() % 24);
    for (int p = 0; p < count; ++p) text += pieces[random() % pieces.size()];
    ASSERT_TRUE(sameInEveryForm(text));
    for (int cut = 0; cut < 8; ++cut) ASSERT_TRUE(sameInEveryForm(text, random() % (text.size() * 6 + 2)));
  }
}

// Fails if the readers of UTF-8 disagree: the text handed to the page or made wide keeps a
// sequence the log replaces, or replaces one the log keeps.
TEST(LogLineTextTest, EveryReaderTakesTheSameSequencesAsValid) {
  std::mt19937 random(47);
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    for (int b = 0; b < 4; ++b) text.push_back(static_cast<char>(0x80 + random() % 0x80));
    text[0] = static_cast<char>(0xC0 + random() % 0x40);
    const auto [value, size, valid] = tltest::decodeUtf8At(text, 0);
    const std::size_t length = valid ? size : 0;
    ASSERT_EQ(tl::utf8SequenceLength(text, 0), length) << ::testing::PrintToString(text);
    if (valid) {
      ASSERT_EQ(tl::utf8Value(text, 0, length), value);
      ASSERT_EQ(TLUtility::toValidUtf8(text.substr(0, length)), text.substr(0, length));
      ASSERT_EQ(TLUtility::utf8_to_wstring(text.substr(0, length)), std::wstring(1, static_cast<wchar_t>(value)));
    } else {
      ASSERT_EQ(TLUtility::toValidUtf8(text.substr(0, 1)), "\xEF\xBF\xBD");
    }
  }
}

// Fails if a text shown in a log statement and the log line's own body escape a character
// differently (one leaving DEL, NEL or LS raw where the other escapes it), or if the shown form
// keeps a line break or a tab.
TEST(LogLineTextTest, ShownTextEscapesAsTheLineBodyDoes) {
  const std::string text = std::string("a\0\x01\x7f", 4) + "\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\xC0 \t\r\n";
  std::size_t consumed = 0;
  EXPECT_EQ(LogRedaction::classifiedText(text), simpleForm(text, LogTextForm::kOneLine, kNoLimit, consumed));
  std::string body;
  tl::appendLogLineText(body, text);
  EXPECT_EQ(body, "a\\x00\\x01\\x7f\\u0085\\u2028\\u2029\xEF\xBF\xBD \t\n\t");
  EXPECT_EQ(LogRedaction::classifiedText(text), "a\\x00\\x01\\x7f\\u0085\\u2028\\u2029\xEF\xBF\xBD \\t\\r\\n");
}

}  // namespace
