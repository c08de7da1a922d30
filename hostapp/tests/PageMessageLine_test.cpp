// The edges of a page message's line that the host's table (PageMessageLines_test) does not reach
// with small messages: the 4 KiB cut, the byte order mark the reader skips, a comment, the
// "params" alone.
#include "PageMessageLine.h"

#include "LogRedaction.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Fails if a value that starts past the cut is shown (its start minus the cut's end wrapped round,
// and the rest of the message went out unmasked) or shown as anything but the cut line's ending,
// whatever stands before it: blanks or a comment after a key, before a colon, before a key; or if
// what does start within the cut is shown otherwise than its member's kind says.
TEST(PageMessageLineTest, AValueThatStartsPastTheCutIsNotShown) {
  constexpr std::size_t kCut = LogRedaction::kMaxShownBytes;
  struct Shape {
    const char* name;
    std::string head;  // shown as it is, then the filler
    std::string rest;  // starts past the filler, with a secret
    std::string restFirst;  // what the line shows of `rest` when only its first byte is in the cut
    bool comments = true;   // whether the reader takes a comment where the filler stands
  };
  const Shape shapes[] = {
      {"the envelope's value", R"({"target":)", R"("host","name":"nothing","password":"Hidden-A"})", "\""},
      {"before a colon", R"({"target":"host","name")", R"(:"nothing","password":"Hidden-B"})", ":", false},
      {"before a key", R"({"target":"host",)", R"("name":"nothing","password":"Hidden-G"})", "\""},
      {"a shown member of params", R"({"target":"avcClient","name":"setUsername","params":{"name":)",
       R"("bob","password":"Hidden-C"}})", "\""},
      {"a masked member of params", R"({"target":"avcClient","name":"setUsername","params":{"password":)",
       R"("Hidden-D","name":"bob"}})", "*****"},
      {"an address", R"({"target":"avcClient","name":"startCall","params":{"address":)",
       R"("sip:alice:Hidden-E@h"}})", "*****"},
      {"the params object", R"({"target":"avcClient","name":"setUsername","params":)",
       R"({"password":"Hidden-F"}})", "{"},
  };
  enum Filler { kBlanks, kBlockComment, kLineComment };
  for (const Shape& shape : shapes) {
    for (const Filler filler : {kBlanks, kBlockComment, kLineComment}) {
      if (filler != kBlanks && !shape.comments) continue;
      for (const int delta : {-1, 0, 1, 64}) {
        const std::size_t restAt = kCut + delta;
        const std::size_t room = restAt - shape.head.size();
        std::string fill;
        std::string fillShown;
        if (filler == kBlanks) {
          fill.assign(room, ' ');
          fillShown = fill.substr(0, std::min(restAt, kCut) - shape.head.size());
        } else if (filler == kBlockComment) {
          fill = "/* Hidden-comment " + std::string(room - 21, 'c') + " */";
          fillShown = "/*****/";
        } else {
          fill = "// Hidden-comment " + std::string(room - 19, 'c') + "\n";
          fillShown = restAt - 1 < kCut ? "/*****/\\n" : "/*****/";
        }
        const std::string text = shape.head + fill + shape.rest;
        SCOPED_TRACE(std::string(shape.name) + ", filler " + std::to_string(filler) + ", delta " +
                     std::to_string(delta));
        ASSERT_EQ(text.find(shape.rest), restAt);
        const std::string line = shown(text);
        EXPECT_EQ(line.find("Hidden"), std::string::npos) << line.substr(line.size() - std::min<std::size_t>(line.size(), 200));
        // A mask that stands where the last byte fits is cut with the line, as any text is.
        std::string body = shape.head + fillShown + (restAt < kCut ? shape.restFirst : "");
        body.resize(std::min(body.size(), kCut));
        EXPECT_EQ(line, body + ending(text.size()));
      }
    }
  }
}

// Fails if a comment, which the reader allows anywhere between tokens, is shown, if a key with
// escapes is not known by the name the reader reads, or if the "params" alone are shown with bytes
// of the message around them, or cut, or said to be cut, by the message's size.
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

  // The params' line is cut, and says so, by the params' own size, not the message's.
  const auto paramsLine = [](const std::string& paramsText, const std::string& after) {
    const std::string whole =
        R"({"target":"avcClient","name":"tryProxyCredentials","params":)" + paramsText + after + "}";
    Json::Value read;
    std::string reason;
    EXPECT_TRUE(PageMessageLine::read(whole, read, reason)) << reason;
    return PageMessageLine::shownParams(whole, read["params"], "avcClient", "tryProxyCredentials").text;
  };
  const std::string longAfter = R"(,"x":")" + std::string(5000, 'x') + "\"";
  EXPECT_EQ(paramsLine(R"({"username":"u"})", longAfter), R"({"username":"u"})");
  const std::string longParams = R"({"username":")" + std::string(5000, 'u') + R"("})";
  EXPECT_EQ(paramsLine(longParams, longAfter),
            longParams.substr(0, LogRedaction::kMaxShownBytes) + ending(longParams.size()));
}

// Fails if the one reader lets through a message that reads two ways (text after the value, also
// after a NUL byte, where the JSON reader stops as at the end), or says why by quoting it.
TEST(PageMessageLineTest, RefusesWhatReadsTwoWays) {
  const std::string kNul(1, '\0');
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {R"({"a":{"b":1,"b":2}})", "a member is repeated"},
      {R"({"target":"host"}{"target":"avcClient"})", "not one JSON value"},
      {R"({"target":"host"} Hidden)", "not one JSON value"},
      {"", "not one JSON value"},
      {std::string(2000, '['), "not one JSON value"},
      // The reader stops at a NUL byte as at the text's end.
      {R"({"target":"host","name":"ping"})" + kNul + R"({"password":"Hidden"})", "not one JSON value"},
      {R"({"target":"host","name":"pi)" + kNul + R"(ng"})", "not one JSON value"},
      {kNul, "not one JSON value"},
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
