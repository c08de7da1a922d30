// The media socket's frames to the page, against a real WebSocket client on the loopback interface.
#include "MediaSocketFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using namespace mediatest;

// Fails if frames go to every page or to an older page once the newest one has gone.
TEST_F(MediaSocketTest, FramesGoToTheNewestConnectionOnly) {
  MediaSocketClient first;
  ASSERT_TRUE(first.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(first));
  MediaSocketClient second;
  ASSERT_TRUE(second.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(second));

  for (int i = 0; i < 20; ++i) service->receiveMessage("frame-" + std::to_string(i));
  ASSERT_TRUE(second.waitFor([&](const auto& m) { return countOf(m, "frame-") == 20; }, 5s));
  std::vector<std::string> frames;
  for (const std::string& m : second.messages()) {
    if (m.rfind("frame-", 0) == 0) frames.push_back(m);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(frames[i], "frame-" + std::to_string(i));

  second.close(5s);
  for (int i = 0; i < 20; ++i) service->receiveMessage("late-" + std::to_string(i));

  MediaSocketClient third;
  ASSERT_TRUE(third.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(third));
  service->receiveMessage("after-third");
  ASSERT_TRUE(third.waitFor([&](const auto& m) { return countOf(m, "after-third") == 1; }, 5s));

  EXPECT_EQ(countOf(first.messages(), "frame-"), 0u);
  EXPECT_EQ(countOf(first.messages(), "late-"), 0u);
  EXPECT_EQ(countOf(first.messages(), "after-third"), 0u);
  EXPECT_EQ(countOf(third.messages(), "late-"), 0u);
}

// Fails if a large frame is split, cut or altered on its way, or a text payload is re-encoded.
TEST_F(MediaSocketTest, EachTextIsOneWholeFrame) {
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  std::string big(5u << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('A' + i % 26);
  const std::vector<std::string> payloads = {big, "{\"isPreview\":\"0\"}", "caf\xc3\xa9 \xe2\x82\xac"};
  for (const std::string& p : payloads) service->receiveMessage(p);
  // Generous: a ThreadSanitizer build on a busy machine takes seconds over the large frame.
  ASSERT_TRUE(client.waitFor(
      [&](const auto& m) { return !m.empty() && m.back() == payloads.back(); }, 30s));
  std::vector<std::string> got = client.messages();
  ASSERT_GE(got.size(), payloads.size());
  got.erase(got.begin(), got.end() - static_cast<long>(payloads.size()));
  EXPECT_EQ(got, payloads);
}

// Fails if a text that is not valid UTF-8 goes out as a text frame (a browser closes the
// connection on one), or if refusing it disturbs the frames around it.
TEST_F(MediaSocketTest, InvalidUtf8IsNeverSentAsAText) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"lone continuation byte", "ab\x80" "cd"},
      {"sequence cut at the end", "caf\xc3"},
      {"byte never valid", std::string(70000, 'A') + "\xff"},
      {"overlong encoding", "\xc0\xaf"},
  };
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    service->receiveMessage("before-" + std::to_string(i));
    service->receiveMessage(cases[i].text);
  }
  service->receiveMessage("after");
  ASSERT_TRUE(client.waitFor([&](const auto& m) { return !m.empty() && m.back() == "after"; }, 10s));
  std::vector<std::string> got = client.messages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::count(got.begin(), got.end(), c.text), 0);
  }
  got.erase(got.begin(), std::find(got.begin(), got.end(), "before-0"));
  const std::vector<std::string> expected = {"before-0", "before-1", "before-2", "before-3", "after"};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(client.isOpen());
}

// Fails if frames sent from several threads at once interleave, tear or get lost.
TEST_F(MediaSocketTest, ConcurrentSendersKeepFramesWholeAndInOrder) {
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  constexpr int kThreads = 4;
  constexpr int kFrames = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < kFrames; ++i) {
        service->receiveMessage("t" + std::to_string(t) + "-" + std::to_string(i) + "-" +
                                std::string(100 + i, 'a' + t));
      }
    });
  }
  for (std::thread& s : senders) s.join();
  ASSERT_TRUE(client.waitFor(
      [&](const auto& m) {
        std::size_t n = 0;
        for (int t = 0; t < kThreads; ++t) n += countOf(m, "t" + std::to_string(t) + "-");
        return n == kThreads * kFrames;
      },
      10s));
  std::vector<int> next(kThreads, 0);
  for (const std::string& m : client.messages()) {
    if (m[0] != 't') continue;
    const int t = m[1] - '0';
    const std::string expected = "t" + std::to_string(t) + "-" + std::to_string(next[t]) + "-" +
                                 std::string(100 + next[t], 'a' + t);
    EXPECT_EQ(m, expected);
    ++next[t];
  }
}

// Fails if a client that stops reading makes the host buffer every frame instead of dropping.
TEST_F(MediaSocketTest, SlowReaderIsBoundedByDroppingFrames) {
  MediaSocketClient client;
  ASSERT_TRUE(client.connect(uri(), 5s));
  ASSERT_TRUE(becomeNewest(client));
  const std::size_t before = client.messageCount();
  LogTail log;
  client.pauseReading();
  const std::string frame(2u << 20, 'f');
  constexpr int kFrames = 80;  // 160 MB: far beyond the bound and the kernel's socket buffers
  for (int i = 0; i < kFrames; ++i) service->receiveMessage(frame);
  // The page reads again only once the host has started dropping; the end marker below proves
  // that the loop has processed every frame.
  EXPECT_TRUE(log.waitFor("Client reads slower than frames arrive; dropping frames", 60s));
  client.resumeReading();
  std::string marker = "end-marker";
  bool seen = false;
  // Generous: a sanitizer build reads the backlog slowly.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    service->receiveMessage(marker);
    seen = client.waitFor(
        [&](const auto& m) { return std::find(m.begin(), m.end(), marker) != m.end(); }, 200ms);
  }
  ASSERT_TRUE(seen);
  std::size_t big = 0;
  for (const std::string& m : client.messages()) {
    if (m.size() == frame.size()) {
      ++big;
      EXPECT_EQ(m, frame);
    }
  }
  EXPECT_GE(big, 1u);
  EXPECT_LT(big, static_cast<std::size_t>(kFrames));
  EXPECT_GT(client.messageCount(), before);
}
}  // namespace
