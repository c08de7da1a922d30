// The edges of a page message's line that the host's table (PageMessageLines_test) does not reach
// with small messages: the 4 KiB cut, the byte order mark the reader skips, a comment, the
// "params" alone.
#include "PageMessageLine.h"

#include "LogRedaction.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string shown(const std::string& text) {
  Json::Value message;
  std::string why;
  EXPECT_TRUE(PageMessageLine::read(text, message, why)) << why;
  return PageMessageLine::shown(text, message);
}

std::string ending(std::size_t size) { return "\xE2\x80\xA6 (" + std::to_string(size) + " bytes)"; }

// Fails if the cut shows a byte past the first 4 KiB, names another size than the message's, or
// shows part of an address that goes on past the cut (its password may end beyond it); or if the
// reader's offsets, which skip a byte order mark, are taken from the text's first byte.
TEST(PageMessageLineTest, CutsAtFourKiBAndMasksWhatItCannotSeeWhole) {
  const std::string head = R"({"target":"avcClient","name":"setUsername","params":{"name":")";
  const std::string longName = head + std::string(5000, 'n') + R"(","note":"Hidden"}})";
  const std::string line = shown(longName);
  EXPECT_EQ(line, (head + std::string(LogRedaction::kMaxShownBytes - head.size(), 'n')) + ending(longName.size()));

  const std::string callHead = R"({"target":"avcClient","name":"startCall","params":{"address":"sip:alice:)";
  const std::string longAddress = callHead + std::string(5000, 'p') + R"(@127.0.0.1"}})";
  EXPECT_EQ(shown(longAddress),
            R"({"target":"avcClient","name":"startCall","params":{"address":*****)" + ending(longAddress.size()));

  // Masks that are longer than the values they stand for still end the line at the bound.
  std::string manyNumbers = R"({"target":"avcClient","name":"getMediaStats","params":{)";
  for (int i = 0; manyNumbers.size() < 3 * LogRedaction::kMaxShownBytes; ++i) {
    manyNumbers += "\"" + std::to_string(i % 10) + std::to_string(i) + "\":1,";
  }
  manyNumbers.back() = '}';
  manyNumbers += "}";
  const std::string cut = shown(manyNumbers);
  EXPECT_LE(cut.size(), LogRedaction::kMaxShownBytes + ending(manyNumbers.size()).size());
  EXPECT_EQ(cut.substr(cut.size() - ending(manyNumbers.size()).size()), ending(manyNumbers.size()));
  EXPECT_EQ(cut.find(":1"), std::string::npos);

  EXPECT_EQ(shown("\xEF\xBB\xBF{\"target\":\"host\",\"name\":\"ping\",\"x\":\"Hidden\"}"),
            "\xEF\xBB\xBF{\"target\":\"host\",\"name\":\"ping\",\"x\":*****}");
}

// Fails if a comment, which the reader allows anywhere between tokens, is shown, if a key with
// escapes is not known by the name the reader reads, or if the "params" alone are shown with bytes
// of the message around them.
TEST(PageMessageLineTest, MasksCommentsReadsEscapedKeysAndShowsParamsAlone) {
  EXPECT_EQ(shown(R"({"tar\u0067et":"avcClient","name":"setUsername","params":{"n\u0061me":"bob","a\"b":"Hidden"}})"),
            R"({"tar\u0067et":"avcClient","name":"setUsername","params":{"n\u0061me":"bob","a\"b":*****}})");
  EXPECT_EQ(shown("// Hidden\n{\"target\":\"host\", /* Hidden */ \"name\":\"ping\"} // Hidden"),
            "/*****/\\n{\"target\":\"host\", /*****/ \"name\":\"ping\"} /*****/");

  const std::string text =
      R"({"target":"avcClient","name":"tryProxyCredentials","params": {"password":"Hidden", "username":"u"} ,"x":1})";
  Json::Value message;
  std::string why;
  ASSERT_TRUE(PageMessageLine::read(text, message, why));
  const Json::Value params = message["params"];
  EXPECT_EQ(PageMessageLine::shownParams(text, params, "avcClient", "tryProxyCredentials").text,
            R"({"password":*****, "username":"u"})");
  EXPECT_EQ(PageMessageLine::shownParams(text, params, "avcClient", "setProxySettings").text,
            R"({"password":*****, "username":*****})");
}

// Fails if the one reader lets through a message that reads two ways, or says why by quoting it.
TEST(PageMessageLineTest, RefusesWhatReadsTwoWays) {
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {R"({"a":{"b":1,"b":2}})", "a member is repeated"},
      {R"({"target":"host"}{"target":"avcClient"})", "not one JSON value"},
      {R"({"target":"host"} Hidden)", "not one JSON value"},
      {"", "not one JSON value"},
      {std::string(2000, '['), "not one JSON value"},
  };
  for (const auto& c : cases) {
    Json::Value message;
    std::string why;
    EXPECT_FALSE(PageMessageLine::read(c.text, message, why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
    EXPECT_EQ(PageMessageLine::refused(c.text.size(), why).text,
              "(" + std::to_string(c.text.size()) + " bytes, not shown: " + c.why + ")");
  }
}

}  // namespace
