#include "UrlText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fails if a "%" that spells no byte is dropped, cut or read past the text's end, if a byte
// spelt in either case of hex digit is not decoded, if "%00" is not the NUL byte it spells, or
// if a decoded byte does not point back at the start of its spelling.
TEST(UrlTextTest, PercentDecodingReadsOnlyWhatTwoHexDigitsSpell) {
  struct Case {
    const char* name;
    std::string text;
    std::string decoded;
    std::vector<std::size_t> origin;
  };
  const std::vector<Case> cases = {
      {"empty", "", "", {0}},
      {"plain", "ab", "ab", {0, 1, 2}},
      {"upper and lower hex", "%4a%4B", "JK", {0, 3, 6}},
      {"at the end", "a%41", "aA", {0, 1, 4}},
      {"lone %", "100%", "100%", {0, 1, 2, 3, 4}},
      {"bad hex", "%zz%4g", "%zz%4g", {0, 1, 2, 3, 4, 5, 6}},
      {"truncated %4", "a%4", "a%4", {0, 1, 2, 3}},
      {"%00", "a%00b", std::string("a\0b", 3), {0, 1, 4, 5}},
      {"% before an escape", "%%41", "%A", {0, 1, 4}},
      {"decoded once only", "%2541", "%41", {0, 3, 4, 5}},
      {"high byte", "%C3%a9", "\xC3\xA9", {0, 3, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> origin = {99};  // replaced, not appended to
    EXPECT_EQ(tl::url::percentDecoded(c.text, &origin), c.decoded);
    EXPECT_EQ(origin, c.origin);
    EXPECT_EQ(tl::url::percentDecoded(c.text), c.decoded);
  }
}

// Fails if a URL is not cut at its first "://", or if a text without one is given a scheme.
TEST(UrlTextTest, SplitAtTheFirstSchemeMark) {
  struct Case {
    const char* url;
    bool split;
    const char* scheme;
    const char* rest;
  };
  for (const Case& c : {Case{"https://h/p?next=http://x", true, "https", "h/p?next=http://x"},
                        Case{"file:///etc/x.pac", true, "file", "/etc/x.pac"},
                        Case{"://h", true, "", "h"}, Case{"x://", true, "x", ""},
                        Case{"ht+tp://h", true, "ht+tp", "h"}, Case{"host:8080/a", false, "", ""},
                        Case{"sip:alice@h", false, "", ""}, Case{"", false, "", ""}}) {
    SCOPED_TRACE(c.url);
    const auto split = tl::url::splitAtSchemeMark(c.url);
    ASSERT_EQ(split.has_value(), c.split);
    if (!split) continue;
    EXPECT_EQ(split->scheme, c.scheme);
    EXPECT_EQ(split->rest, c.rest);
  }
}

}  // namespace
