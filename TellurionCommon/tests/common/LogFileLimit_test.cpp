// The log file beside the process's own limits and children: a file size limit (RLIMIT_FSIZE)
// set before the file opens or lowered while it is written, and a child that fork() makes
// without exec. Each case runs in a child process of its own, where the limit can be set without
// touching the test program's other files.
#include "LogFile.h"

#include "FileOnDisk.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tl::platform::LogFile;

constexpr std::chrono::milliseconds kDrainLimit{10000};

LogFile::Notices testNotices() {
  LogFile::Notices notices;
  notices.limitReached = [](uint64_t capacity) { return "LIMIT " + std::to_string(capacity); };
  notices.linesDropped = [](uint64_t lines) { return "DROPPED " + std::to_string(lines); };
  return notices;
}

bool makeAt(LogFile& file, const std::string& path) {
  return file.create([&](uint32_t) { return path; }, uint64_t{1} << 30, testNotices()).path == path;
}

uint64_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

void setFileSizeLimit(uint64_t bytes) {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Runs `body` in a child process made by fork() with SIGXFSZ at its default action (the process
// ends), or ignored where `ignoreSignal` (as our own programs do), and no core file; the child's
// wait status, which is a plain exit with `body`'s code unless a signal ended it.
int inChild(const std::function<int()>& body, bool ignoreSignal = false) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::_exit(body());
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  return status;
}

std::string statusText(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

std::string numbered(int thread, int number) {
  return "t" + std::to_string(thread) + "#" + std::to_string(number) + " " +
         std::string(static_cast<std::size_t>(50 + (number * 131 + thread * 17) % 300), 'a');
}

// What a reader finds in a file of numbered() lines: the first line that is none of them, a
// notice or "LAST" (empty when there is none), and the sum of the dropped-lines notices.
struct Read {
  std::string fault;
  int whole = 0;
  uint64_t dropped = 0;
  std::vector<std::string> notices;  // the lines that are not numbered()
};
Read readNumbered(const std::string& text) {
  Read read;
  if (!text.empty() && text.back() != '\n') read.fault = "a last piece without its newline";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    int thread = -1;
    int number = -1;
    unsigned long long count = 0;
    if (std::sscanf(line.c_str(), "t%d#%d", &thread, &number) == 2) {
      if (line != numbered(thread, number) && read.fault.empty()) read.fault = "torn: " + line.substr(0, 60);
      ++read.whole;
    } else {
      if (std::sscanf(line.c_str(), "DROPPED %llu", &count) == 1) read.dropped += count;
      read.notices.push_back(line.substr(0, line.find(' ')));
    }
  }
  return read;
}

// Fails if a file size limit ends the process or is not honoured: a limit of 0 from the start
// (the limit notice written into a capacity of 0) in a program that keeps SIGXFSZ's default action
// (a browser may); a limit lowered below the file's size or a little above it while threads write,
// in a program that ignores the signal (ours do): lines past a lowered limit are dropped and
// counted with the notices' room kept, so the closing line still fits.
TEST(LogFileLimitTest, NoFileSizeLimitEndsTheProcess) {
  struct Case {
    const char* name;
    long limitAtStart;      // -1: none
    long lowerBy;           // the limit lowered to the file's size + this after the first lines; 0: not
    int threads;            // writing after that
    const char* notices;    // the lines besides numbered() ones, in order
    bool lastOnly;          // nothing but the first lines (the limit below the file's size)
  };
  const Case cases[] = {
      {"0 from the start", 0, 0, 4, "", false},
      {"below the file's size while threads write", -1, -100, 8, "", true},
      {"the file's size + 3000", -1, 3000, 1, "DROPPED LAST", false},
      {"the file's size + 20 KB while threads write", -1, 20000, 8, "DROPPED LAST", false},
  };
  const std::string dir = tltest::makeTempDir("loglimit");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".log";
    const int status = inChild([&] {
      if (c.limitAtStart >= 0) setFileSizeLimit(static_cast<uint64_t>(c.limitAtStart));
      LogFile file;
      if (!makeAt(file, path)) return 2;
      if (c.lowerBy != 0) {
        for (int i = 0; i < 50; ++i) file.append({}, numbered(99, i));
        setFileSizeLimit(static_cast<uint64_t>(static_cast<long>(fileSize(path)) + c.lowerBy));
      }
      std::vector<std::thread> threads;
      for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&file, t] {
          for (int i = 0; i < 300; ++i) file.append({}, numbered(t, i));
        });
      }
      for (auto& thread : threads) thread.join();
      return file.close(kDrainLimit, "LAST") ? 0 : 3;
    }, c.lowerBy != 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << statusText(status);
    const std::string text = tltest::readFile(path);
    const Read read = readNumbered(text);
    EXPECT_EQ(read.fault, "");
    std::string notices;
    // Lines of other sizes may fit where one did not: a dropped-lines notice may come more than once.
    for (std::size_t i = 0; i < read.notices.size(); ++i) {
      if (i == 0 || read.notices[i] != read.notices[i - 1]) notices += (notices.empty() ? "" : " ") + read.notices[i];
    }
    EXPECT_EQ(notices, c.notices);
    if (c.limitAtStart == 0) {
      EXPECT_EQ(text, "");
    }
    if (c.lastOnly) {
      EXPECT_EQ(read.whole, 50);
    }
    if (c.lowerBy > 0) {
      EXPECT_EQ(read.whole + read.dropped, static_cast<uint64_t>(50 + 300 * c.threads));
      uint64_t firstLines = 0;
      for (int i = 0; i < 50; ++i) firstLines += numbered(99, i).size() + 1;
      EXPECT_LT(text.size(), firstLines + static_cast<uint64_t>(c.lowerBy));
    }
  }
}

// Fails if the capacity reaches the file size limit itself (a line may then end at the limit,
// and the next write start there), or if the limit notice does not report the capacity the file
// stops at: with a limit of 5000 bytes the file holds 4999, so its lines stop at 4999 less the
// notices' room, and a line ending one byte past that gives way to the notice.
TEST(LogFileLimitTest, TheLimitNoticeReportsTheCapacityALimitAtTheStartLeaves) {
  const std::string path = tltest::makeTempDir("loglimit") + "/start.log";
  const std::string first = std::string(1999, 'a');
  const std::string second = std::string(4999 - LogFile::kNoticeRoom - 2000, 'b');  // one byte past
  const int status = inChild([&] {
    setFileSizeLimit(5000);
    LogFile file;
    if (!makeAt(file, path)) return 2;
    file.append({}, first);
    file.append({}, second);
    return file.close(kDrainLimit, "LAST") ? 0 : 3;
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << statusText(status);
  EXPECT_EQ(tltest::readFile(path), first + "\nLIMIT 4999\nLAST\n");
}

// Fails if the room made on the disk reaches the file size limit itself rather than stopping a
// byte short of it (a limit one past a block's end shows the extra block's byte), or if the
// lines do not stop short of it in a program that keeps SIGXFSZ's default action.
TEST(LogFileLimitTest, TheRoomStopsAByteShortOfTheFileSizeLimit) {
  const std::string path = tltest::makeTempDir("loglimit") + "/room.log";
  constexpr uint64_t kLimit = 64 * 1024 + 1;
  const int status = inChild([&] {
    setFileSizeLimit(kLimit);
    LogFile file;
    if (!makeAt(file, path)) return 2;
    for (int i = 0; i < 300; ++i) file.append({}, numbered(0, i));
    const bool inside = tltest::allocatedBytes(path) <= kLimit - 1;
    return file.close(kDrainLimit, "LAST") && inside ? 0 : 4;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << statusText(status);
  const std::string text = tltest::readFile(path);
  EXPECT_LT(text.size(), kLimit);
  EXPECT_EQ(text.substr(text.size() - 5), "LAST\n");
}

// Fails if a child that fork() made without exec and that ends by exit() (whose exit handlers
// close every log, as the logger's destructor does) writes into its parent's live file (its lines
// or a closing line) or gives back the room the parent made on the disk past the file's end.
TEST(LogFileLimitTest, AForkedChildLeavesItsParentsFileAlone) {
  const std::string path = tltest::makeTempDir("logfork") + "/parent.log";
  // Closed by the exit handlers, as a process's logger is.
  static struct ClosedAtExit {
    LogFile file;
    ~ClosedAtExit() { (void)file.close(kDrainLimit, "CLOSED AT EXIT"); }
  } parent;
  ASSERT_TRUE(makeAt(parent.file, path));
  parent.file.append({}, "parent before");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    parent.file.append({}, "child line");
    std::exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << statusText(status);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_blocks, before.st_blocks) << "the parent's room was given back";
  parent.file.append({}, "parent after");
  ASSERT_TRUE(parent.file.close(kDrainLimit, "LAST"));
  EXPECT_EQ(tltest::readFile(path), "parent before\nparent after\nLAST\n");
}

}  // namespace
