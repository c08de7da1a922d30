/*
 * Tests TLUtility's string helpers: removing and appending a trailing slash, the compact JSON
 * envelope sent to the page, UTF-8 to wide-string conversion, and repair of invalid UTF-8. Most
 * tests loop over a table of cases under SCOPED_TRACE, so a failure names its input. The tests
 * share no state.
 */
#include "TLUtility.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(TLUtilityTest, FolderSlashes) {
  struct Case {
    const char* in;
    const char* removed;
    const char* appended;
  };
  // Only '/' counts as the slash to append: "C:\\x\\" loses its backslash on removal, yet still
  // gets "/" appended. From a doubled slash only one is removed, and "/" alone becomes empty.
  const Case cases[] = {
      {"/a/b/", "/a/b", "/a/b/"},
      {"/a/b", "/a/b", "/a/b/"},
      {"C:\\x\\", "C:\\x", "C:\\x\\/"},
      {"/a//", "/a/", "/a//"},
      {"/", "", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TLUtility::removeTrailingSlash(c.in), c.removed);
    EXPECT_EQ(TLUtility::checkAndAppendSlash(c.in), c.appended);
  }
  // Empty input throws instead of giving back "" or "/".
  EXPECT_THROW(TLUtility::removeTrailingSlash(""), std::invalid_argument);
  EXPECT_THROW(TLUtility::checkAndAppendSlash(""), std::invalid_argument);
}

// Fails if page messages stop being compact, key-ordered, one-line JSON with UTF-8 passed through.
TEST(TLUtilityTest, EnvelopeIsCompactAndKeyOrdered) {
  Json::Value params(Json::objectValue);
  params["status"] = 2011;
  params["statusReason"] = -1;
  std::string out;
  TLUtility::constructJsonToSring("ui", "event", "callStatus", params, out);
  // Keys come out sorted (name, params, target, type) with no spaces, and the negative integer
  // keeps its sign.
  EXPECT_EQ(out, R"({"name":"callStatus","params":{"status":2011,"statusReason":-1},"target":"ui","type":"event"})");

  TLUtility::constructJsonToSring("ui", "event", "pong", Json::Value(Json::objectValue), out);
  EXPECT_EQ(out, R"({"name":"pong","params":{},"target":"ui","type":"event"})");

  Json::Value text(Json::objectValue);
  text["b"] = "Caf\xC3\xA9 \xE2\x82\xAC";
  text["a"] = "line\nbreak";
  TLUtility::jsonToString(text, out);
  EXPECT_EQ(out, "{\"a\":\"line\\nbreak\",\"b\":\"Caf\xC3\xA9 \xE2\x82\xAC\"}");
}

TEST(TLUtilityTest, Utf8ToWide) {
  EXPECT_EQ(TLUtility::utf8_to_wstring(""), L"");
  EXPECT_EQ(TLUtility::utf8_to_wstring("Caf\xC3\xA9 \xF0\x9F\x98\x80"), L"Caf\u00E9 \U0001F600");
  // Broken sequences become U+FFFD; nothing is read past the end.
  EXPECT_EQ(TLUtility::utf8_to_wstring("a\xC3"), L"a\uFFFD");
  // Overlong and surrogate sequences give one U+FFFD per byte, so C0 AF yields two and ED A0 80
  // yields three.
  EXPECT_EQ(TLUtility::utf8_to_wstring("\xC0\xAF"), L"\uFFFD\uFFFD");
  EXPECT_EQ(TLUtility::utf8_to_wstring("\xED\xA0\x80x"), L"\uFFFD\uFFFD\uFFFDx");
}

// Fails if text on its way to the page keeps a byte that is not UTF-8 (the page's JSON would be
// refused), or if valid text (U+FFFD itself included) is changed.
TEST(TLUtilityTest, ValidUtf8ForThePage) {
  const std::string kBad = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Each byte of a broken sequence becomes its own U+FFFD, so the cut "ab\xE2\x82" ends in two. A
  // NUL byte is valid UTF-8 and is kept.
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "Remote Video - Ann:512", "Remote Video - Ann:512"},
      {"two to four bytes", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"U+FFFD itself", kBad, kBad},
      {"a Latin-1 name", "Jos\xE9", "Jos" + kBad},
      {"stray continuation", "a\x80z", "a" + kBad + "z"},
      {"cut at the end", "ab\xE2\x82", "ab" + kBad + kBad},
      {"cut by a new character", "\xE2\x82x", kBad + kBad + "x"},
      {"overlong", "\xC0\xAF", kBad + kBad},
      {"surrogate", "\xED\xA0\x80", kBad + kBad + kBad},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
      {"lead byte that no sequence uses", "\xFF\xFE", kBad + kBad},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TLUtility::toValidUtf8(c.in), c.out);
  }
}
