// What the media socket does with the page's own messages: dropped, never answered, logged a few
// a second without their bytes.
#include "MediaSocketFixture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using namespace mediatest;

// Fails if a page's own messages are answered or disturb the frames.
TEST_F(MediaSocketTest, MessagesFromThePageAreOnlyLogged) {
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  client.sendText("hello from the page");
  client.sendBinary(std::string("\x00\x01\x02", 3));
  service->receiveMessage("after");
  ASSERT_TRUE(client.waitFor([](const auto& m) { return m.back() == "after"; }, 5s));
  // Probes of becomeNewest() may still arrive after the first one; anything else is an answer.
  EXPECT_EQ(client.messageCount(), countOf(client.messages(), "probe") + 1);
  EXPECT_TRUE(client.isOpen());
}

// Fails if a page message over the size limit closes the page's connection (1009) instead of
// being dropped, whether it comes in one frame or in many, or if a page message's bytes are
// written to the log.
TEST_F(MediaSocketTest, PageMessagesAreDroppedWithoutTheirBytesOrTheConnection) {
  LogTail log;
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  const std::string secret = "page-secret-5b1d";
  struct Case {
    const char* name;
    std::string payload;
    bool binary;
  };
  const std::vector<Case> cases = {
      {"small text", secret, false},
      {"one byte over the limit", secret + std::string((64u << 10) + 1 - secret.size(), 's'), false},
      {"eight megabytes of binary", secret + std::string(8u << 20, '\x01'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.binary) {
      client.sendBinary(c.payload);
    } else {
      client.sendText(c.payload);
    }
    const std::string after = std::string("after ") + c.name;
    service->receiveMessage(after);
    ASSERT_TRUE(client.waitFor([&](const auto& m) { return m.back() == after; }, 20s));
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(client.closeCode(), 0);
  }

  // A message of 16 frames, a megabyte in all, each frame far under the limit.
  RawPage page(port);
  ASSERT_EQ(page.handshake("http://page.example"), 101);
  for (int i = 0; i < 16; ++i) page.sendFrame(i == 0 ? 0x1 : 0x0, i == 15, secret + std::string(64u << 10, 'f'));
  EXPECT_TRUE(page.answersPing());

  EXPECT_EQ(log.text().find(secret), std::string::npos);
}

// Fails if every page message gets a log line (a page could fill the disk), or if the lines
// left out are not counted in the next one.
TEST_F(MediaSocketTest, PageMessagesAreLoggedAFewPerSecondWithACountOfTheRest) {
  LogTail log;
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  constexpr int kMessages = 400;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessages; ++i) client.sendText("m");
  service->receiveMessage("burst sent");
  ASSERT_TRUE(client.waitFor([](const auto& m) { return m.back() == "burst sent"; }, 10s));
  // One more after the window, so that the count of the left-out ones is written.
  std::this_thread::sleep_for(1100ms);
  client.sendText("m");
  service->receiveMessage("last sent");
  ASSERT_TRUE(client.waitFor([](const auto& m) { return m.back() == "last sent"; }, 10s));
  // The socket reads the page's messages on its own thread: read the log until all are
  // accounted for.
  const std::regex line("onMessage: [^\n]*");
  const std::regex count("\\((\\d+) earlier page messages not logged\\)");
  std::size_t lines = 0;
  std::size_t leftOut = 0;
  auto tally = [&] {
    const std::string text = log.text();
    lines = 0;
    leftOut = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
      ++lines;
      const std::string found = it->str();
      std::smatch m;
      if (std::regex_search(found, m, count)) leftOut += std::stoul(m[1]);
    }
    return lines + leftOut;
  };
  // The count is checked below, with what the last tally found.
  (void)tltest::waitUntil([&] { return tally() >= kMessages + 1; }, 10s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LE(lines, static_cast<std::size_t>(5 * (seconds + 1)));
  EXPECT_EQ(lines + leftOut, static_cast<std::size_t>(kMessages + 1));
}
}  // namespace
