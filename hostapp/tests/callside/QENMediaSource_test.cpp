// The media sink and the media-frame format, with a recording router in place of the host's.
#include "MediaFrame.h"
#include "QENMediaSource.h"

#include <gtest/gtest.h>

#include <websocketpp/base64/base64.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class RecordingRouter : public MessageHandler {
 public:
  void handle(int target, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent.emplace_back(target, text);
  }
  std::vector<std::pair<int, std::string>> frames() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
  }
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> sent;
};

// Packets live in their own exact-size heap block, so a read past the end is an ASan error.
std::unique_ptr<uint8_t[]> packet(const std::vector<uint8_t>& bytes) {
  auto block = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get());
  return block;
}

struct SinkTest : ::testing::Test {
  void SetUp() override { sink.setMessageHandler(router); }
  std::shared_ptr<RecordingRouter> router = std::make_shared<RecordingRouter>();
  QENMediaSource sink;
};

// Fails if a frame's key order, spacing, quoting, Base64 or target differ from what pages parse.
TEST_F(SinkTest, FramesHaveTheExactTextFormat) {
  struct Case {
    const char* name;
    bool encoded;  // DataEncoded (preview) or DataDecoded (remote)
    int32_t streamId, userId, mediaType;
    std::vector<uint8_t> bytes;
    const char* frame;  // nullptr: nothing is sent
  };
  const std::vector<Case> cases = {
      {"remote IDR slice", false, 2, 7, 1, {0, 0, 0, 1, 101},
       R"({"isPreview":"0","id":"2", "length":"5", "packetType":"1", "userId":"7", "content":"AAAAAWU="})"},
      {"remote content", false, 3, 9, 2, {0xff, 0xfe},
       R"({"isPreview":"0","id":"3", "length":"2", "packetType":"2", "userId":"9", "content":"//4="})"},
      {"negative ids", false, -3, -2147483647 - 1, 1, {1, 2, 3, 4, 5, 6},
       R"({"isPreview":"0","id":"-3", "length":"6", "packetType":"1", "userId":"-2147483648", "content":"AQIDBAUG"})"},
      {"short remote packet", false, 4, 1, 1, {9, 9},
       R"({"isPreview":"0","id":"4", "length":"2", "packetType":"1", "userId":"1", "content":"CQk="})"},
      {"remote audio", false, 1, 1, 0, {1, 2, 3}, nullptr},
      {"unknown media type", false, 1, 1, 7, {1, 2, 3}, nullptr},
      {"first preview", true, 2, 5, 1, {0, 0, 1},
       R"({"isPreview":"1","id":"2", "length":"3", "packet_num":"0", "packetType":"1", "userId":"5", "content":"AAAB"})"},
      {"empty preview", true, 2, 5, 1, {},
       R"({"isPreview":"1","id":"2", "length":"0", "packet_num":"1", "packetType":"1", "userId":"5", "content":""})"},
      {"encoded content", true, 2, 5, 2, {1}, nullptr},
      {"encoded audio", true, 2, 5, 0, {1}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = router->frames().size();
    auto bytes = packet(c.bytes);
    const auto length = static_cast<int32_t>(c.bytes.size());
    if (c.encoded) {
      sink.DataEncoded(0, c.streamId, c.userId, bytes.get(), length, c.mediaType, 0);
    } else {
      sink.DataDecoded(0, c.streamId, c.userId, bytes.get(), length, c.mediaType, 0);
    }
    const auto frames = router->frames();
    if (c.frame == nullptr) {
      EXPECT_EQ(frames.size(), before);
      continue;
    }
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back().first, TARGET_MEDIA_SOCKET);
    EXPECT_EQ(frames.back().second, c.frame);
  }
}

// Fails if the preview number does not run 0..999 and start again at 0.
TEST_F(SinkTest, PreviewNumbersWrapAtOneThousand) {
  const uint8_t byte = 0x42;
  for (int i = 0; i < 1001; ++i) sink.DataEncoded(0, 1, 1, &byte, 1, 1, 0);
  sink.DataEncoded(0, 1, 1, &byte, 1, 2, 0);  // not video: takes no number
  sink.DataEncoded(0, 1, 1, &byte, 1, 1, 0);
  const auto frames = router->frames();
  ASSERT_EQ(frames.size(), 1002u);
  auto number = [&](std::size_t i) {
    const std::string& f = frames[i].second;
    const auto start = f.find("\"packet_num\":\"") + 14;
    return f.substr(start, f.find('"', start) - start);
  };
  EXPECT_EQ(number(0), "0");
  EXPECT_EQ(number(999), "999");
  EXPECT_EQ(number(1000), "0");
  EXPECT_EQ(number(1001), "1");
}

// Fails if a negative, absurd or data-less length is read instead of refused.
TEST_F(SinkTest, UnreadablePacketsAreRefused) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  sink.DataDecoded(0, 1, 1, bytes, -1, 1, 0);
  sink.DataEncoded(0, 1, 1, bytes, -5, 1, 0);
  sink.DataDecoded(0, 1, 1, bytes, QENMediaSource::kMaxPacketBytes + 1, 1, 0);
  sink.DataDecoded(0, 1, 1, nullptr, 10, 1, 0);
  sink.DataEncoded(0, 1, 1, nullptr, 10, 1, 0);
  EXPECT_TRUE(router->frames().empty());
  sink.DataEncoded(0, 1, 1, bytes, 4, 1, 0);  // the refused ones took no preview number
  ASSERT_EQ(router->frames().size(), 1u);
  EXPECT_NE(router->frames()[0].second.find("\"packet_num\":\"0\""), std::string::npos);
}

// Fails if the Base64 text differs from the standard encoding for any length or byte value.
TEST(MediaFrameBase64, MatchesTheStandardEncoding) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> vectors = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                     {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                     {"foobar", "Zm9vYmFy"}};
  for (const Case& v : vectors) {
    std::string out;
    MediaFrame::appendBase64(reinterpret_cast<const uint8_t*>(v.in.data()), v.in.size(), out);
    EXPECT_EQ(out, v.out) << v.in;
    EXPECT_EQ(MediaFrame::base64BufferSize(v.in.size()), v.out.size() + 1);
  }
  std::mt19937 random(7);
  // Around the 12-byte vector step (which loads 16) and the 3072-byte chunk as well.
  for (std::size_t length : {1u, 2u, 3u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 255u, 256u, 257u,
                             3071u, 3072u, 3073u, 3074u, 3075u, 3087u, 74997u, 74998u}) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    std::string out;
    MediaFrame::appendBase64(reinterpret_cast<const uint8_t*>(bytes.data()), length, out);
    EXPECT_EQ(out, websocketpp::base64_encode(bytes)) << length;
  }
  EXPECT_EQ(MediaFrame::base64BufferSize(74997), 99997u);
  EXPECT_EQ(MediaFrame::base64BufferSize(74998), 100001u);
}

// Fails if replacing the router while media threads send races with their reads, or if frames
// are lost without a router only after it was set.
TEST(MediaSinkThreads, RouterSwapsWhileMediaFlows) {
  QENMediaSource sink;
  const uint8_t bytes[8] = {0, 0, 0, 1, 0x65, 1, 2, 3};
  sink.DataDecoded(0, 1, 1, bytes, 8, 1, 0);  // no router yet: dropped quietly
  auto first = std::make_shared<RecordingRouter>();
  auto second = std::make_shared<RecordingRouter>();
  sink.setMessageHandler(first);
  std::atomic<bool> go{true};
  std::thread remote([&] {
    while (go.load()) sink.DataDecoded(0, 1, 1, bytes, 8, 1, 0);
  });
  std::thread preview([&] {
    while (go.load()) sink.DataEncoded(0, 1, 1, bytes, 8, 1, 0);
  });
  for (int i = 0; i < 200; ++i) {
    sink.setMessageHandler(i % 2 ? second : first);
    std::this_thread::yield();
  }
  sink.setMessageHandler(first);
  const std::size_t before = first->frames().size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (first->frames().size() < before + 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  go.store(false);
  remote.join();
  preview.join();
  EXPECT_GE(first->frames().size(), before + 10);
  for (const auto& f : first->frames()) EXPECT_EQ(f.second.back(), '}');
}
}  // namespace
