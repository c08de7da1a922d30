// Black-box tests of the host's log file at its edges: the process's file size limit.
#include "HostProcess.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using hosttest::HostProcess;

const char* const kPong = R"({"name":"pong","pluginVersion":"7.8.9","target":"ui","type":"event"})";
const std::string kReadLine = "Entering readMessage\n";

class HostLogRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mBase = tltest::makeTempDir("hostlogroom");
    mXdg = mBase + "/xdg";
    boost::filesystem::create_directories(mXdg);
    mLink = hosttest::linkHostInVersionFolder(KVTAHOSTAPP_PATH, mBase + "/install", "7.8.9");
  }
  void TearDown() override { boost::filesystem::remove_all(mBase); }

  std::unique_ptr<HostProcess> startHost() { return std::make_unique<HostProcess>(mLink, mLink, mXdg); }
  // A host that inherits the file size limit `limit`; this process writes nothing while it holds.
  std::unique_ptr<HostProcess> startHostUnderFileSizeLimit(uint64_t limit) {
    rlimit before{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit capped = before;
    capped.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    auto host = startHost();
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    return host;
  }
  std::vector<std::string> logs() const { return hosttest::listFiles(mXdg + "/Vantreo/", ".log"); }

  std::string mBase;
  std::string mXdg;
  std::string mLink;
};

// A ping whose text is `padding` bytes longer than the plain one, and whose "Message received"
// line shows it whole: the line shows its "type", which pads it.
std::string paddedPing(std::size_t padding) {
  return R"({"target":"host","name":"ping","type":")" + std::string(padding, 'p') + R"("})";
}
// The longest text the host logs of a message it receives is a little shorter.
constexpr std::size_t kShownWhole = 4000;

// The log at `path` once the host waits for its next message: it logs that line last before it
// reads, and nothing else runs in it.
std::string logWhenWaiting(const std::string& path) {
  for (;;) {
    std::string text = tltest::readFile(path);
    if (text.size() >= kReadLine.size() && text.compare(text.size() - kReadLine.size(), kReadLine.size(), kReadLine) == 0) {
      return text;
    }
    std::this_thread::yield();
  }
}

// Fails if a log line may end exactly at the process's file size limit: the next line's write then
// starts at the limit, which raises SIGXFSZ and ends the host (signal 25) without the limit notice
// or the closing line. A browser may leave that signal's default in place, so the log must never
// reach the limit. The page's message is padded so that its "Message received" line would end
// exactly at a 64 KiB limit.
TEST_F(HostLogRoomTest, ALineEndingAtTheFileSizeLimitLeavesTheHostRunning) {
  constexpr uint64_t kLimit = 64 * 1024;
  auto host = startHostUnderFileSizeLimit(kLimit);

  const std::string probe = paddedPing(0);
  ASSERT_TRUE(host->send(probe));
  ASSERT_EQ(host->readFrame().value_or(""), kPong);
  ASSERT_EQ(logs().size(), 1u);
  const std::string path = logs()[0];
  std::string text = logWhenWaiting(path);
  // The probe's line shows what the host puts around a message's text.
  const std::size_t probeAt = text.rfind("Message received: " + probe + "\n");
  ASSERT_NE(probeAt, std::string::npos);
  const std::size_t lineStart = text.rfind('\n', probeAt) + 1;
  const std::size_t around = text.find('\n', probeAt) + 1 - lineStart - probe.size();
  // Messages up to where one that the host logs whole can end its line at the limit; each also
  // brings a few lines of the host's own.
  while (kLimit - text.size() - around > kShownWhole) {
    const std::size_t size = std::min<std::size_t>(3000, kLimit - text.size() - around - 3000);
    ASSERT_TRUE(host->send(paddedPing(size - probe.size())));
    ASSERT_EQ(host->readFrame().value_or(""), kPong);
    text = logWhenWaiting(path);
  }
  ASSERT_GE(kLimit - text.size() - around, probe.size());
  const std::string message = paddedPing(kLimit - text.size() - around - probe.size());

  ASSERT_TRUE(host->send(message));
  EXPECT_EQ(host->readFrame().value_or(""), kPong);
  host->closeInput();
  EXPECT_EQ(host->waitExit(), 0);
  const std::string log = tltest::readFile(path);
  EXPECT_LT(log.size(), kLimit);
  EXPECT_NE(log.find("] [ WARN] [  logger]\tLog file size limit of "), std::string::npos);
  EXPECT_EQ(log.find(message), std::string::npos);
  const std::string closing = "] [ INFO] [  logger]\tLogger closed\n";
  ASSERT_GE(log.size(), closing.size());
  EXPECT_EQ(log.substr(log.size() - closing.size()), closing);
}

// Fails if a file size limit ends the host (SIGXFSZ, signal 25, at its default action as a browser
// may leave it): at 0 bytes its first write (the text that starts its output's capture file) ended
// it before it answered anything. Whatever the limit, it answers and ends normally, its files
// within the limit.
TEST_F(HostLogRoomTest, AFileSizeLimitEndsNoHost) {
  for (const uint64_t limit : {uint64_t{0}, uint64_t{16}, uint64_t{4096}}) {
    SCOPED_TRACE(limit);
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer's runtime writes a file of its own before main() (its read-only shadow),
    // so a host built with it ends at a limit of 0 before any code of ours runs.
    if (limit == 0) continue;
#endif
    auto host = startHostUnderFileSizeLimit(limit);
    ASSERT_TRUE(host->send(paddedPing(0)));
    EXPECT_EQ(host->readFrame().value_or(""), kPong);
    host->closeInput();
    EXPECT_EQ(host->waitExit(), 0);
    for (const auto& entry : boost::filesystem::recursive_directory_iterator(mXdg)) {
      if (boost::filesystem::is_regular_file(entry.path())) {
        EXPECT_LE(boost::filesystem::file_size(entry.path()), limit) << entry.path();
      }
    }
    boost::filesystem::remove_all(mXdg);
    boost::filesystem::create_directories(mXdg);
  }
}

}  // namespace
