// The kit's portable pieces on their own: page address parsing, proxy answers, variant
// conversions and the MIME description parser of the test browser.
#include "BrowserHost.h"
#include "FBVariant.h"
#include "PluginBrowser.h"
#include "SimpleStreamHelper.h"
#include "URI.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A stream that announces `length` bytes (0: unknown).
class FakeStream : public FB::BrowserStream {
 public:
  explicit FakeStream(size_t length) : mLength(length) {}
  const std::string& getUrl() const override { return mUrl; }
  const std::multimap<std::string, std::string>& getHeaders() const override { return mHeaders; }
  size_t getLength() const override { return mLength; }
  void close() override { closed = true; }
  bool closed = false;

 private:
  std::string mUrl = "https://h/a";
  std::multimap<std::string, std::string> mHeaders;
  size_t mLength;
};

// Fails if the stream helper hands on other bytes than arrived, in whatever pieces and whatever
// the stream announced: the whole announced length, fewer bytes than announced, more than
// announced (the collection changes its way in the middle), or no announced length at all.
TEST(SimpleStreamHelper, HandsOnExactlyTheBytesThatArrived) {
  struct Case {
    const char* name;
    size_t announced;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {"as announced", 10000, {4096, 4096, 1808}},
      {"fewer than announced", 10000, {3000, 10}},
      {"more than announced", 5000, {4000, 3000, 2000}},
      {"no length", 0, {1, 5000, 4095, 4096}},
      {"nothing", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sent;
    int calls = 0;
    std::string received;
    FB::SimpleStreamHelper helper(
        [&](bool success, const FB::HeaderMap&, const std::shared_ptr<uint8_t[]>& data, size_t size) {
          ++calls;
          EXPECT_TRUE(success);
          received.assign(reinterpret_cast<const char*>(data.get()), size);
        },
        4096);
    FakeStream stream(c.announced);
    for (size_t piece : c.pieces) {
      std::string bytes;
      for (size_t i = 0; i < piece; ++i) bytes += static_cast<char>('a' + (sent.size() + i) % 26);
      helper.onStreamDataArrived(&stream, bytes.data(), bytes.size(), sent.size(), 0);
      sent += bytes;
    }
    helper.onStreamCompleted(&stream, true);
    helper.onStreamCompleted(&stream, true);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(received, sent);
  }
}

// Fails if a stream helper with a size limit takes more than it may hold: a stream that
// announces more is closed before any data, one that brings more (announced or not) is closed at
// the block that crosses the limit, and either is reported once as failed. A stream of exactly the
// limit is handed on whole.
TEST(SimpleStreamHelper, StreamsLongerThanTheLimitAreClosedAndFail) {
  constexpr size_t kLimit = 100;
  struct Case {
    const char* name;
    size_t announced;
    std::vector<size_t> pieces;
    bool success;
    size_t piecesTaken;  // pieces delivered before the stream was closed (all when it was not)
  };
  const Case cases[] = {
      {"announced and brought the limit", 100, {60, 40}, true, 2},
      {"no length, the limit brought", 0, {1, 99}, true, 2},
      {"announced one more than the limit", 101, {60, 41}, false, 0},
      {"announced far more", size_t{1} << 40, {60}, false, 0},
      {"no length, one byte more", 0, {60, 40, 1}, false, 2},
      {"no length, one large block", 0, {1000}, false, 0},
      {"announced the limit, brought more", 100, {100, 1}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    bool succeeded = false;
    size_t received = 0;
    FB::SimpleStreamHelper helper(
        [&](bool success, const FB::HeaderMap&, const std::shared_ptr<uint8_t[]>&, size_t size) {
          ++calls;
          succeeded = success;
          received = size;
        },
        16, kLimit);
    FakeStream stream(c.announced);
    helper.onStreamCreated(&stream);
    size_t taken = 0;
    for (size_t piece : c.pieces) {
      if (stream.closed) break;  // the browser delivers nothing more to a closed stream
      const std::string bytes(piece, 'x');
      helper.onStreamDataArrived(&stream, bytes.data(), bytes.size(), 0, 0);
      if (!stream.closed) ++taken;
    }
    helper.onStreamCompleted(&stream, !stream.closed);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(succeeded, c.success);
    EXPECT_EQ(stream.closed, !c.success);
    EXPECT_EQ(taken, c.piecesTaken);
    if (c.success) {
      EXPECT_EQ(received, kLimit);
    }
  }
}

// Fails if a query value loses its percent-decoding, a key given twice takes the later value, or
// a stray '%' or an empty pair breaks the split.
TEST(URI, QueryParametersAreSplitAndDecoded) {
  struct Case {
    const char* name;
    const char* url;
    std::map<std::string, std::string> query;
    const char* domain;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"plain", "https://conf.example/join?user=ann&room=7", {{"room", "7"}, {"user", "ann"}}, "conf.example", 0, "/join"},
      {"encoded", "http://h:8080/p?name=J%C3%BCrg%20S&x=a%2Bb", {{"name", "J\xC3\xBCrg S"}, {"x", "a+b"}}, "h", 8080, "/p"},
      {"first wins", "http://h/?k=1&k=2", {{"k", "1"}}, "h", 0, "/"},
      {"stray percent and empty pairs", "http://h/?a=100%&&b&=v#frag", {{"a", "100%"}, {"b", ""}, {"", "v"}}, "h", 0, "/"},
      {"no query", "http://user:pw@h/a/b#q=1", {}, "h", 0, "/a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FB::URI uri = FB::URI::fromString(c.url);
    EXPECT_EQ(uri.query_data, c.query);
    EXPECT_EQ(uri.domain, c.domain);
    EXPECT_EQ(uri.port, c.port);
    EXPECT_EQ(uri.path, c.path);
    // Written back and parsed again, the address means the same.
    FB::URI again = FB::URI::fromString(uri.toString());
    EXPECT_EQ(again.query_data, uri.query_data);
    EXPECT_EQ(again.domain, uri.domain);
  }
}

// Fails if a browser's answer in any of its forms (single entry, "; " list, SOCKS, no
// terminator) gives the wrong proxy, or a malformed answer is taken for one.
TEST(BrowserHost, ProxyAnswersBecomeSettings) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* answer;
    bool ok;
    Map settings;
  };
  const Case cases[] = {
      {"DIRECT", true, {}},
      {"", true, {}},
      {"PROXY proxy.example:3128", true, {{"type", "http"}, {"hostname", "proxy.example"}, {"port", "3128"}}},
      {"PROXY p1:8080; DIRECT", true, {{"type", "http"}, {"hostname", "p1"}, {"port", "8080"}}},
      {"DIRECT; PROXY p1:8080", true, {}},
      {"SOCKS5 s.example:1080", true, {{"type", "socks"}, {"hostname", "s.example"}, {"port", "1080"}}},
      {"PROXY [::1]:3128", true, {{"type", "http"}, {"hostname", "[::1]"}, {"port", "3128"}}},
      {"PROXY noport", false, {}},
      {"PROXY host:", false, {}},
      {"PROXY host:12x", false, {}},
      {"FTP host:21", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Map settings;
    EXPECT_EQ(FB::BrowserHost::parseProxyAnswer(c.answer, settings), c.ok);
    if (c.ok) {
      EXPECT_EQ(settings, c.settings);
    }
  }
}

// Fails if a page value converts to an argument type it has no form in (2.5 to int, "abc" to
// int, an object to text) or a valid one is refused.
TEST(Variant, ConversionsToArgumentTypes) {
  struct Case {
    const char* name;
    FB::variant value;
    std::function<std::string(const FB::variant&)> convert;
    const char* expected;  // nullptr: refused
  };
  auto toString = [](const FB::variant& v) { return v.convertToString(); };
  auto toInt = [](const FB::variant& v) { return std::to_string(v.convertToInt()); };
  auto toBool = [](const FB::variant& v) { return std::string(v.convertToBool() ? "true" : "false"); };
  auto toChar = [](const FB::variant& v) { return std::string(1, v.convertToChar()); };
  const Case cases[] = {
      {"int to text", FB::variant(42), toString, "42"},
      {"integral double to text", FB::variant(3.0), toString, "3"},
      {"double to text", FB::variant(2.5), toString, "2.5"},
      {"bool to text", FB::variant(true), toString, "true"},
      {"null to text", FB::variant(FB::NullValue{}), toString, nullptr},
      {"list to text", FB::variant(FB::VariantList{}), toString, nullptr},
      {"integral double to int", FB::variant(7.0), toInt, "7"},
      {"fraction to int", FB::variant(2.5), toInt, nullptr},
      {"numeric text to int", FB::variant("-12"), toInt, "-12"},
      {"text to int", FB::variant("12abc"), toInt, nullptr},
      {"huge to int", FB::variant(1e12), toInt, nullptr},
      {"number to bool", FB::variant(0), toBool, "false"},
      {"text to bool", FB::variant("true"), toBool, "true"},
      {"other text to bool", FB::variant("yes"), toBool, nullptr},
      {"text to char skips blanks", FB::variant("  #x"), toChar, "#"},
      {"code to char", FB::variant(65), toChar, "A"},
      {"blank text to char", FB::variant("   "), toChar, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected == nullptr) {
      EXPECT_THROW(c.convert(c.value), FB::bad_variant_cast);
    } else {
      EXPECT_EQ(c.convert(c.value), c.expected);
    }
  }
}

// Fails if the MIME description is split naively (a record without extensions loses its
// description) or an empty type is registered.
TEST(MimeDescription, ParsedLikeBrowsers) {
  auto types = tlbrowser::parseMimeDescription(
      "application/x-tellurion::Tellurion;application/x-demo:dmo,dm2:Demo: two;:x:nothing;"
      "application/x-last::Last");
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0].type, "application/x-tellurion");
  EXPECT_TRUE(types[0].extensions.empty());
  EXPECT_EQ(types[0].description, "Tellurion");
  EXPECT_EQ(types[1].extensions, (std::vector<std::string>{"dmo", "dm2"}));
  EXPECT_EQ(types[1].description, "Demo: two");
  EXPECT_EQ(types[2].type, "application/x-last");
}

}  // namespace
