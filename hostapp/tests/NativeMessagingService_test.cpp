#include "NativeMessagingService.h"

#include "StandardStreams.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using FdHandle = tl::platform::UniqueFd;

struct Pipe {
  FdHandle read;
  FdHandle write;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

std::string frame(const std::string& body) {
  std::uint32_t length = static_cast<std::uint32_t>(body.size());
  std::string bytes(sizeof length, '\0');
  std::memcpy(&bytes[0], &length, sizeof length);
  return bytes + body;
}

// Everything readable from `fd` until its writer closes.
std::string drain(int fd) {
  std::string all;
  char block[65536];
  for (;;) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got <= 0) break;
    all.append(block, static_cast<std::size_t>(got));
  }
  return all;
}

// Splits a byte stream into frames; false when it holds a partial or torn frame.
bool splitFrames(const std::string& bytes, std::vector<std::string>& frames) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4) return false;
    std::uint32_t length;
    std::memcpy(&length, bytes.data() + at, 4);
    at += 4;
    if (bytes.size() - at < length) return false;
    frames.push_back(bytes.substr(at, length));
    at += length;
  }
  return true;
}

struct RecordingRouter : MessageHandler {
  std::vector<std::pair<int, std::string>> received;
  void handle(int target, const std::string& text) override { received.emplace_back(target, text); }
};

class NativeMessagingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tltest::dataHome();
    std::signal(SIGPIPE, SIG_IGN);
  }
};

// Fails if the size limits are applied at the wrong edge or an empty text writes a bare length.
TEST_F(NativeMessagingServiceTest, OutgoingLimits) {
  struct Case {
    const char* name;
    std::size_t size;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"empty", 0, false},
      {"one byte", 1, true},
      {"999,999 bytes", 999999, true},
      {"1,000,000 bytes", 1000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe out;
    NativeMessagingService channel("NativeMessaging");
    channel.setOutStream(out.write.get());
    std::string text(c.size, 'a');
    std::thread sender([&] {
      channel.receiveMessage(text);
      out.write.reset();
    });
    std::string bytes = drain(out.read.get());
    sender.join();
    EXPECT_EQ(bytes, c.sent ? frame(text) : std::string());
  }
}

// Fails if messages written from several threads at once interleave, so that the browser would
// read a length followed by another message's bytes.
TEST_F(NativeMessagingServiceTest, ConcurrentWritersKeepFramesWhole) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  Pipe out;
  NativeMessagingService channel("NativeMessaging");
  channel.setOutStream(out.write.get());
  std::string bytes;
  std::thread reader([&] { bytes = drain(out.read.get()); });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&channel, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Sizes above the pipe's buffer force partial writes.
        std::size_t size = 1 + static_cast<std::size_t>((i * 7919 + t * 104729) % 150000);
        channel.receiveMessage(std::string(size, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& w : writers) w.join();
  out.write.reset();
  reader.join();
  std::vector<std::string> frames;
  ASSERT_TRUE(splitFrames(bytes, frames));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (const std::string& f : frames) {
    EXPECT_EQ(f.find_first_not_of(f[0]), std::string::npos) << "a frame mixes two messages";
  }
}

// Fails if a closed output kills the process, goes on writing, or lets the read loop run on.
TEST_F(NativeMessagingServiceTest, ClosedOutputStopsWritingAndReading) {
  Pipe out;
  Pipe in;
  auto router = std::make_shared<RecordingRouter>();
  NativeMessagingService channel("NativeMessaging", in.read.get());
  channel.setOutStream(out.write.get());
  channel.setMessageHandler(router);
  std::vector<APPEvent> events;
  channel.setAppEventCallback([&](APPEvent e) { events.push_back(e); });

  out.read.reset();
  channel.receiveMessage("{}");
  EXPECT_TRUE(channel.outputBroken());
  channel.receiveMessage("{}");  // dropped, no crash

  // Input stays open: the loop must end because the output is gone.
  std::string input = frame("a") + frame("b");
  ASSERT_EQ(::write(in.write.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  EXPECT_EQ(channel.readAndHandleMessage(), 0);
  ASSERT_EQ(router->received.size(), 1u);
  EXPECT_EQ(events, std::vector<APPEvent>{APP_INPUT_CLOSED});
}

// Fails if incoming frames do not reach the router as target 1 in order, or if a zero length
// does not end the loop with APP_INPUT_CLOSED while the input is still open.
TEST_F(NativeMessagingServiceTest, ReadLoopHandsMessagesToTheRouter) {
  Pipe in;
  auto router = std::make_shared<RecordingRouter>();
  NativeMessagingService channel("NativeMessaging", in.read.get());
  channel.setMessageHandler(router);
  std::vector<APPEvent> events;
  channel.setAppEventCallback([&](APPEvent e) { events.push_back(e); });
  std::string input = frame("{\"a\":1}") + frame("{\"b\":2}") + std::string(4, '\0') + frame("late");
  ASSERT_EQ(::write(in.write.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  channel.start();
  channel.run(false);
  channel.stop();
  ASSERT_EQ(router->received.size(), 2u);
  EXPECT_EQ(router->received[0], std::make_pair(1, std::string("{\"a\":1}")));
  EXPECT_EQ(router->received[1], std::make_pair(1, std::string("{\"b\":2}")));
  EXPECT_EQ(events, std::vector<APPEvent>{APP_INPUT_CLOSED});
}

}  // namespace
