#include "LogFile.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdio>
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

constexpr std::chrono::milliseconds kDrainLimit{10000};

// Lines "t<thread> <number> <padding>\n" of lengths that vary.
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

LogFile::Notices testNotices() {
  LogFile::Notices notices;
  notices.limitReached = [] { return std::string("LIMIT\n"); };
  notices.linesDropped = [](uint64_t lines) { return "DROPPED " + std::to_string(lines) + "\n"; };
  return notices;
}

// Fails if lines of several threads tear, interleave, get lost or change their order, if a reader
// of the live file misses a line whose append() returned, or if the file holds anything but the
// lines (a zero tail, a hole).
TEST(LogFileTest, LinesOfManyThreadsStayWholeAndInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 3000;
  const std::string path = tltest::makeTempDir("logfile") + "/lines.log";
  LogFile file;
  ASSERT_TRUE(file.open(path, uint64_t{64} << 20, testNotices()));
  std::vector<std::thread> threads;
  std::vector<uint64_t> bytes(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = numberedLine(t, i);
        file.append(line.data(), line.size());
        bytes[static_cast<std::size_t>(t)] += line.size();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  uint64_t total = 0;
  for (uint64_t b : bytes) total += b;

  const std::string live = tltest::readFile(path);
  EXPECT_EQ(live.size(), total);
  expectWholeLinesInOrder(live, kThreads, kLines);
  ASSERT_TRUE(file.close(kDrainLimit));
  EXPECT_EQ(tltest::readFile(path), live);
}

// Fails if a line that would pass the capacity is half written or written at all, if the notice
// does not take its place as the last line, or if a later (even a small) line still gets in.
TEST(LogFileTest, StopsAtItsCapacityWithTheNoticeLast) {
  const std::string path = tltest::makeTempDir("logfile") + "/full.log";
  LogFile file;
  ASSERT_TRUE(file.open(path, LogFile::kNoticeRoom + 1000, testNotices()));
  const std::string fits = std::string(599, 'x') + "\n";
  const std::string tooLong = std::string(499, 'y') + "\n";
  const std::string small = "z\n";
  file.append(fits.data(), fits.size());
  file.append(tooLong.data(), tooLong.size());
  file.append(small.data(), small.size());
  ASSERT_TRUE(file.close(kDrainLimit));
  EXPECT_EQ(tltest::readFile(path), fits + "LIMIT\n");
}

// Fails if create() empties or takes over a file that exists already (another process's live
// log), or reports a name it could not make as taken.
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
    EXPECT_EQ(file.create(c.path, uint64_t{1} << 20, testNotices()), c.expected);
    EXPECT_EQ(file.isOpen(), c.expected == LogFile::Created::kNew);
    file.append("own line\n", 9);  // dropped when nothing is open
    ASSERT_TRUE(file.close(kDrainLimit));
    EXPECT_EQ(tltest::readFile(c.path), c.contentAfter);
  }
}

// Fails if a line logged on a thread that is itself in the middle of writing (as the crash
// handler's lines are, when the signal interrupts a thread inside append()) waits for that write
// forever instead of being written. The limit notice's callback runs at such a point.
TEST(LogFileTest, ALineFromInsideAWriteOnTheSameThreadIsWritten) {
  const std::string path = tltest::makeTempDir("logfile") + "/reentered.log";
  LogFile file;
  LogFile::Notices notices = testNotices();
  notices.limitReached = [&file] {
    file.append("from inside\n", 12);
    return std::string("LIMIT\n");
  };
  ASSERT_TRUE(file.open(path, LogFile::kNoticeRoom + 10, std::move(notices)));
  file.append("fits\n", 5);
  file.append("passes the capacity\n", 20);
  ASSERT_TRUE(file.close(kDrainLimit));
  EXPECT_EQ(tltest::readFile(path), "fits\nfrom inside\nLIMIT\n");
}

// A FIFO at the log's name, with its reading end held by the test (non-blocking).
class FifoLog {
 public:
  FifoLog() : mPath(tltest::makeTempDir("logfile") + "/pipe.log") {
    EXPECT_EQ(::mkfifo(mPath.c_str(), 0600), 0);
  }
  ~FifoLog() {
    if (mReader >= 0) ::close(mReader);
  }
  const std::string& path() const { return mPath; }
  void openReader() {
    mReader = ::open(mPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(mReader, 0);
  }
  // Sets the pipe's buffer size; the size set.
  int setCapacity(int bytes) { return ::fcntl(mReader, F_SETPIPE_SZ, bytes); }
  // Everything the pipe holds now.
  std::string drain() {
    std::string text;
    char block[4096];
    for (ssize_t got; (got = ::read(mReader, block, sizeof block)) > 0;) {
      text.append(block, static_cast<std::size_t>(got));
    }
    return text;
  }

 private:
  std::string mPath;
  int mReader = -1;
};

// Fails if lines of several threads written into a FIFO (a log path that is no regular file)
// get lost, torn or out of order.
TEST(LogFileTest, LinesOfManyThreadsReachAFifoWholeAndInOrder) {
  FifoLog fifo;
  fifo.openReader();
  LogFile file;
  ASSERT_TRUE(file.open(fifo.path(), uint64_t{1} << 20, testNotices()));
  constexpr int kThreads = 4;
  constexpr int kLines = 20;  // 4 * 20 lines of at most ~260 bytes stay within the pipe's buffer
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = numberedLine(t, i);
        file.append(line.data(), line.size());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(file.close(kDrainLimit));
  expectWholeLinesInOrder(fifo.drain(), kThreads, kLines);
}

// Fails if a FIFO without a reader at the log's name blocks the open (the test then hangs) instead
// of being refused.
TEST(LogFileTest, FifoWithoutReaderIsRefusedWithoutWaiting) {
  FifoLog fifo;
  LogFile file;
  EXPECT_FALSE(file.open(fifo.path(), uint64_t{1} << 20, testNotices()));
  const std::string line = "dropped\n";
  file.append(line.data(), line.size());  // no file: nothing happens
}

// Fails if a write the file refuses (here a full pipe, as a full disk refuses it) blocks the
// writer, silences the log for good, or loses lines without a word: the first line that gets
// through must follow a notice with the number of lines dropped.
TEST(LogFileTest, LinesRefusedWhileFullAreCountedAndTheLogGoesOn) {
  FifoLog fifo;
  fifo.openReader();
  LogFile file;
  ASSERT_TRUE(file.open(fifo.path(), uint64_t{1} << 30, testNotices()));
  // Four pages of room; a line of one page goes in whole or not at all.
  constexpr int kPipePages = 4;
  ASSERT_EQ(fifo.setCapacity(kPipePages * 4096), kPipePages * 4096);
  const std::string page = std::string(4095, 'p') + "\n";
  for (int i = 0; i < kPipePages + 3; ++i) file.append(page.data(), page.size());
  std::string expected;
  for (int i = 0; i < kPipePages; ++i) expected += page;
  EXPECT_EQ(fifo.drain(), expected);

  const std::string after = "after\n";
  file.append(after.data(), after.size());
  file.append(after.data(), after.size());
  EXPECT_EQ(fifo.drain(), "DROPPED 3\nafter\nafter\n");
  ASSERT_TRUE(file.close(kDrainLimit));
}

}  // namespace
