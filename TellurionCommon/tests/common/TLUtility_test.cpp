#include "TLUtility.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(TLUtilityTest, FolderSlashes) {
  struct Case {
    const char* in;
    const char* removed;
    const char* appended;
  };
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
  EXPECT_EQ(TLUtility::utf8_to_wstring("\xC0\xAF"), L"\uFFFD\uFFFD");
  EXPECT_EQ(TLUtility::utf8_to_wstring("\xED\xA0\x80x"), L"\uFFFD\uFFFD\uFFFDx");
}
