#include "LogFile.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tl::platform::LogFile;

// Lines "t<thread> <number> <padding>\n" of lengths that vary, so that ranges fall across every
// chunk boundary at different points.
std::string numberedLine(int thread, int number) {
  return "t" + std::to_string(thread) + " " + std::to_string(number) + " " +
         std::string(static_cast<std::size_t>(40 + (number * 7 + thread * 13) % 200),
                     static_cast<char>('a' + thread)) + "\n";
}

// Checks that `text` holds exactly `lines` lines of each of `threads` threads, each whole and in
// its thread's order.
void expectWholeLinesInOrder(const std::string& text, int threads, int lines) {
  std::vector<int> next(static_cast<std::size_t>(threads), 0);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    int thread = -1;
    int number = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &thread, &number), 2) << line;
    ASSERT_TRUE(thread >= 0 && thread < threads) << line;
    ASSERT_EQ(number, next[static_cast<std::size_t>(thread)]) << "out of order or lost: " << line;
    ASSERT_EQ(line + "\n", numberedLine(thread, number)) << "torn line";
    ++next[static_cast<std::size_t>(thread)];
  }
  for (int t = 0; t < threads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], lines) << "thread " << t;
}

// Fails if lines of several threads tear, interleave, get lost or change their order where the
// file grows (small chunks, the switch to huge-page chunks, each later chunk), if a reader of the
// live file misses a line written before it looked, or if the closed file keeps anything after
// its last line.
TEST(LogFileTest, LinesOfManyThreadsStayWholeAndInOrderAcrossGrowth) {
  constexpr int kThreads = 8;
  constexpr int kLines = 3000;  // about 4.5 MB in all: past the first huge page and the next
  const std::string path = tltest::makeTempDir("logfile") + "/lines.log";
  LogFile file;
  ASSERT_TRUE(file.open(path, uint64_t{64} << 20));
  EXPECT_TRUE(file.isMapped());
  std::vector<std::thread> threads;
  std::vector<uint64_t> bytes(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = numberedLine(t, i);
        if (!file.append(line.data(), line.size())) return;
        bytes[static_cast<std::size_t>(t)] += line.size();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  uint64_t total = 0;
  for (uint64_t b : bytes) total += b;

  const std::string live = tltest::readLog(path);
  EXPECT_EQ(live.size(), total);
  expectWholeLinesInOrder(live, kThreads, kLines);

  file.close();
  EXPECT_EQ(boost::filesystem::file_size(path), total);
  EXPECT_EQ(tltest::readFile(path), live);
}

// Fails if a line that does not fit the capacity is half written, or leaves a hole that a later
// line or the file's end would follow: the file must end after the last line that fitted.
TEST(LogFileTest, LineBeyondCapacityIsLeftOutWhole) {
  const std::string path = tltest::makeTempDir("logfile") + "/full.log";
  LogFile file;
  ASSERT_TRUE(file.open(path, 1000));
  const std::string fits(599, 'x');
  const std::string tooLong(500, 'y');
  const std::string small(100, 'z');
  EXPECT_TRUE(file.append((fits + "\n").data(), 600));
  EXPECT_FALSE(file.append(tooLong.data(), tooLong.size()));
  EXPECT_FALSE(file.append(small.data(), small.size()));  // would stand after the refused range
  file.close();
  EXPECT_EQ(tltest::readFile(path), fits + "\n");
}

// Fails if create() empties or maps a file that exists already (another process's live log), or
// reports a name it could not make as taken.
TEST(LogFileTest, CreateMakesOnlyNewFiles) {
  const std::string dir = tltest::makeTempDir("logfile");
  {
    std::ofstream other(dir + "/taken.log", std::ios::binary);
    other << "another process's line\n";
  }
  struct Case {
    const char* name;
    std::string path;
    LogFile::Created expected;
    std::string contentAfter;  // of `path` once the file is closed
  };
  const std::vector<Case> cases = {
      {"new name", dir + "/new.log", LogFile::Created::kNew, "own line\n"},
      {"taken name", dir + "/taken.log", LogFile::Created::kExists, "another process's line\n"},
      {"missing folder", dir + "/missing/x.log", LogFile::Created::kFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFile file;
    EXPECT_EQ(file.create(c.path, uint64_t{1} << 20), c.expected);
    EXPECT_EQ(file.isOpen(), c.expected == LogFile::Created::kNew);
    if (file.isOpen()) {
      EXPECT_TRUE(file.append("own line\n", 9));
    }
    file.close();
    EXPECT_EQ(tltest::readFile(c.path), c.contentAfter);
  }
}

// Fails if a file that cannot be mapped (a FIFO here, as some network and FUSE file systems
// refuse mappings too) loses the lines instead of writing each with write(), or tears them.
TEST(LogFileTest, FallsBackToWritesWhereTheFileCannotBeMapped) {
  const std::string path = tltest::makeTempDir("logfile") + "/pipe.log";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The reader end first, so that opening the writing end does not wait for a reader.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  LogFile file;
  ASSERT_TRUE(file.open(path, uint64_t{1} << 20));
  EXPECT_FALSE(file.isMapped());
  constexpr int kThreads = 4;
  constexpr int kLines = 20;  // 4 * 20 lines of at most ~260 bytes stay within the pipe's buffer
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = numberedLine(t, i);
        EXPECT_TRUE(file.append(line.data(), line.size()));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  file.close();
  std::string text;
  char block[4096];
  for (ssize_t got; (got = ::read(reader, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
  ::close(reader);
  expectWholeLinesInOrder(text, kThreads, kLines);
}

}  // namespace
