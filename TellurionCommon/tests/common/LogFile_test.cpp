#include "LogFile.h"

#include "FileOnDisk.h"

#include "FileLock.h"
#include "LockSeam.h"
#include "TestEnvironment.h"
#include "WriteSeam.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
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

// Appends `line`, which ends in its newline, as a line of the file.
void appendWhole(LogFile& file, std::string_view line) {
  ASSERT_EQ(line.back(), '\n');
  file.append({}, line.substr(0, line.size() - 1));
}

LogFile::Notices testNotices() {
  LogFile::Notices notices;
  notices.limitReached = [](uint64_t) { return std::string("LIMIT"); };
  notices.linesDropped = [](uint64_t lines) { return "DROPPED " + std::to_string(lines); };
  notices.notMarkedInUse = [](int error) { return "NOT IN USE " + std::to_string(error); };
  return notices;
}

// Makes the file `path`, which must not exist yet; true when it is made and open.
bool makeAt(LogFile& file, const std::string& path, uint64_t capacity, LogFile::Notices notices) {
  return file.create([&](uint32_t) { return path; }, capacity, std::move(notices)).path == path;
}

// Fails if lines of several threads tear, interleave, get lost or change their order, if a reader
// of the live file misses a line whose append() returned, or if the file holds anything but the
// lines (a zero tail, a hole).
TEST(LogFileTest, LinesOfManyThreadsStayWholeAndInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 3000;
  const std::string path = tltest::makeTempDir("logfile") + "/lines.log";
  LogFile file;
  ASSERT_TRUE(makeAt(file, path, uint64_t{64} << 20, testNotices()));
  std::vector<std::thread> threads;
  std::vector<uint64_t> bytes(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string line = numberedLine(t, i);
        appendWhole(file, line);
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

// Fails if a line that would pass the budget (the capacity less the notices' room) is half
// written or written at all, if the notice does not take its place as the last line, if a later
// (even a small) line still gets in, or if a line that ends exactly at the budget is replaced by
// the notice instead of written whole.
TEST(LogFileTest, StopsAtItsBudgetWithTheNoticeLast) {
  struct Case {
    const char* name;
    uint64_t budget;
    std::vector<std::string> lines;  // each with its newline
    std::size_t written;             // how many of them the file holds, before the notice
  };
  const std::string small = "z\n";
  const Case cases[] = {
      {"a line past the budget", 1000, {std::string(599, 'x') + "\n", std::string(499, 'y') + "\n", small}, 1},
      {"a line ending at the budget", 1000, {std::string(499, 'a') + "\n", std::string(499, 'b') + "\n", small}, 2},
      // Past the first room made on the disk: the second line makes more, and the budget is
      // checked there.
      {"a line ending at the budget, past the first room",
       20000,
       {std::string(9999, 'a') + "\n", std::string(9999, 'b') + "\n", small},
       2},
  };
  const std::string dir = tltest::makeTempDir("logfile");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path, LogFile::kNoticeRoom + c.budget, testNotices()));
    std::string expected;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      appendWhole(file, c.lines[i]);
      if (i < c.written) expected += c.lines[i];
    }
    ASSERT_TRUE(file.close(kDrainLimit));
    EXPECT_EQ(tltest::readFile(path), expected + "LIMIT\n");
  }
}

// Fails if the closing line stops using the room kept below the capacity for the notices and
// itself (a file filled to the budget would then end without it), or if it may pass the capacity.
TEST(LogFileTest, TheClosingLineUsesTheRoomKeptForIt) {
  constexpr uint64_t kBudget = 1000;
  struct Case {
    const char* name;
    std::size_t closingBytes;  // with its newline
    bool written;
  };
  const Case cases[] = {
      {"a short closing line", 5, true},
      {"ending exactly at the capacity", LogFile::kNoticeRoom, true},
      {"one byte past the capacity", LogFile::kNoticeRoom + 1, false},
  };
  const std::string dir = tltest::makeTempDir("logfile");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path, LogFile::kNoticeRoom + kBudget, testNotices()));
    // The lines fill the budget to its last byte.
    const std::string lines = std::string(kBudget / 2 - 1, 'a') + "\n" + std::string(kBudget / 2 - 1, 'b') + "\n";
    appendWhole(file, lines.substr(0, kBudget / 2));
    appendWhole(file, lines.substr(kBudget / 2));
    const std::string closing = std::string(c.closingBytes - 1, 'c');
    ASSERT_TRUE(file.close(kDrainLimit, closing));
    EXPECT_EQ(tltest::readFile(path), c.written ? lines + closing + "\n" : lines);
  }
}

// Fails if create() empties, opens or takes over anything at a name that is taken (another
// process's live log; a pipe or a device, which may take a line in part and cannot give the piece
// back; a FIFO without a reader, which would hang the open) instead of moving on to the next
// name, or if it does not tell why no file could be made.
TEST(LogFileTest, CreateMakesANewFileAtTheFirstFreeName) {
  const std::string dir = tltest::makeTempDir("logfile");
  {
    std::ofstream other(dir + "/taken.log", std::ios::binary);
    other << "another process's line\n";
  }
  ASSERT_EQ(::mkfifo((dir + "/fifo.log").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir + "/read-fifo.log").c_str(), 0600), 0);
  const int reader = ::open((dir + "/read-fifo.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct Case {
    const char* name;
    std::vector<std::string> names;  // nameAt(0), nameAt(1), ...: the last one again after them
    std::string made;                // "" when none
    int error;
  };
  const std::vector<Case> cases = {
      {"a free name", {dir + "/new.log"}, dir + "/new.log", 0},
      {"another log's name", {dir + "/taken.log", dir + "/next.log"}, dir + "/next.log", 0},
      {"a FIFO, a FIFO with a reader, a device, a folder",
       {dir + "/fifo.log", dir + "/read-fifo.log", "/dev/null", dir, dir + "/past-them.log"},
       dir + "/past-them.log", 0},
      {"every name taken", {dir + "/taken.log"}, "", EEXIST},
      {"a missing folder", {dir + "/missing/x.log", dir + "/y.log"}, "", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFile file;
    std::vector<uint32_t> steps;
    const LogFile::Made made = file.create(
        [&](uint32_t step) {
          steps.push_back(step);
          return c.names[std::min<std::size_t>(step, c.names.size() - 1)];
        },
        uint64_t{1} << 20, testNotices());
    EXPECT_EQ(made.path, c.made);
    EXPECT_EQ(made.error, c.error);
    EXPECT_EQ(steps.front(), 0u);
    // One microsecond on at each name taken, for as many names as it tries.
    EXPECT_EQ(steps.back() + 1, steps.size());
    if (c.error == EEXIST) {
      EXPECT_EQ(steps.size(), LogFile::kNameAttempts);
    }
    appendWhole(file, "own line\n");  // dropped when nothing is open
    ASSERT_TRUE(file.close(kDrainLimit));
    if (!c.made.empty()) {
      EXPECT_EQ(tltest::readFile(c.made), "own line\n");
    }
  }
  EXPECT_EQ(tltest::readFile(dir + "/taken.log"), "another process's line\n");
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "a line reached the pipe";
  ::close(reader);
}

// Fails if a file that cannot be marked in use for the log clean-up (a file system without a lock
// service) says nothing: the clean-up of the next program that starts may delete it while it is
// written. The file says why, as its first line, and logs on.
TEST(LogFileTest, AFileThatCannotBeMarkedInUseSaysSo) {
  const std::string path = tltest::makeTempDir("logfile") + "/unmarked.log";
  LogFile file;
  lockseam::refuseNextLock(ENOLCK);
  ASSERT_TRUE(makeAt(file, path, uint64_t{1} << 20, testNotices()));
  int error = 0;
  EXPECT_FALSE(tl::platform::FileLock::isHeld(path, error));
  appendWhole(file, "own line\n");
  ASSERT_TRUE(file.close(kDrainLimit));
  EXPECT_EQ(tltest::readFile(path), "NOT IN USE " + std::to_string(ENOLCK) + "\nown line\n");
}

// Fails if a crash line logged on a thread that is itself in the middle of a line (the crash
// handler's, when the signal interrupts a thread holding the file's lock) waits for that lock
// forever instead of being written, or if it passes the capacity. The limit notice's callback
// runs at such a point, under the lock.
TEST(LogFileTest, ACrashLineFromInsideALineOfTheSameThreadIsWrittenOrCounted) {
  struct Case {
    const char* name;
    std::string inside;  // with its newline
    std::string file;
  };
  const Case cases[] = {
      {"a line that fits", "from inside\n", "fits\nfrom inside\nLIMIT\nLAST\n"},
      // Cut to its buffer, it fills the capacity with the notice: no room for the closing line.
      {"a line longer than a crash line's buffer", std::string(LogFile::kNoticeRoom + 10, 'i') + "\n",
       "fits\n" + std::string(LogFile::kCrashLineBytes - LogFile::kCutMark.size() - 1, 'i') +
           std::string(LogFile::kCutMark) + "LIMIT\n"},
  };
  const std::string dir = tltest::makeTempDir("logfile");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".log";
    LogFile file;
    LogFile::Notices notices = testNotices();
    notices.limitReached = [&file, &c](uint64_t) {
      LogFile::crashLinesBegin();
      appendWhole(file, c.inside);
      LogFile::crashLinesEnd();
      return std::string("LIMIT");
    };
    ASSERT_TRUE(makeAt(file, path, LogFile::kNoticeRoom + 10, std::move(notices)));
    appendWhole(file, "fits\n");
    appendWhole(file, "passes the capacity\n");
    // A line dropped from inside is told with the closing line, the first write after it.
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    EXPECT_EQ(tltest::readFile(path), c.file);
  }
}

// The lines of `text` as a Unicode-aware reader (Python's splitlines()) finds them: a line ends
// at LF, VT, FF, FS, GS, RS, CR, CR LF, NEL, LS or PS.
std::vector<std::string> unicodeLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t breakBytes = 0;
    if (c == '\n' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) breakBytes = 1;
    if (c == '\r') breakBytes = text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
    if (text.compare(at, 2, "\xC2\x85") == 0) breakBytes = 2;
    if (text.compare(at, 3, "\xE2\x80\xA8") == 0 || text.compare(at, 3, "\xE2\x80\xA9") == 0) breakBytes = 3;
    if (breakBytes == 0) {
      line.push_back(text[at++]);
      continue;
    }
    lines.push_back(line);
    line.clear();
    at += breakBytes;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The first control a line holds raw (a C0 control but the tab, DEL, a C1 control, LS, PS) or a
// byte that is not valid UTF-8, as "offset: bytes"; empty when there is none.
std::string firstRawControl(const std::string& line) {
  for (std::size_t at = 0; at < line.size(); ++at) {
    const auto c = static_cast<unsigned char>(line[at]);
    const bool bad = (c < 0x20 && c != '\t') || c == 0x7F ||
                     (c == 0xC2 && at + 1 < line.size() && static_cast<unsigned char>(line[at + 1]) < 0xA0) ||
                     line.compare(at, 3, "\xE2\x80\xA8") == 0 || line.compare(at, 3, "\xE2\x80\xA9") == 0;
    if (bad) return std::to_string(at) + ": " + std::to_string(c);
    if (c >= 0x80) {
      // Valid UTF-8 only: a lead byte and its continuation bytes.
      std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      if (length == 0 || at + length > line.size()) return std::to_string(at) + ": bad UTF-8";
      for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(line[at + i]) & 0xC0) != 0x80) return std::to_string(at) + ": bad UTF-8";
      }
      at += length - 1;
    }
  }
  return {};
}

// Fails if any character that ends a line for some reader (a control, NEL and the other C1
// controls, LS, PS, a lone CR) or any invalid UTF-8 form (one that a lenient decoder reads as such
// a character) reaches the file raw, so that the forged head after it starts a line of its own,
// or if a message's own line break continues on a line that does not start with the tab.
TEST(LogFileTest, NoTextOfAMessageBeginsALineOrLeavesARawControl) {
  const std::string forged = "2026-Dec-14 12:00:00.000001 [     1] [ERROR] [ hostapp]\t[main.cpp:1 - main]\tFORGED";
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases;
  for (int c = 0; c < 0x20; ++c) cases.push_back({"C0 " + std::to_string(c), std::string(1, static_cast<char>(c))});
  cases.push_back({"DEL", "\x7F"});
  for (int c = 0x80; c < 0xA0; ++c) {
    cases.push_back({"C1 " + std::to_string(c), std::string("\xC2") + static_cast<char>(c)});
  }
  const std::vector<Case> named = {
      {"LS U+2028", "\xE2\x80\xA8"},
      {"PS U+2029", "\xE2\x80\xA9"},
      {"CR LF", "\r\n"},
      {"CR CR LF", "\r\r\n"},
      {"stray continuation byte", "\x85"},
      {"sequence cut short", "\xE2\x80"},
      {"lead byte at the very end", "\xC2"},
      {"overlong LF", "\xC0\x8A"},
      {"overlong NEL", "\xE0\x82\x85"},
      {"overlong LS", "\xF0\x82\x80\xA8"},
      {"surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead byte F5", "\xF5\x80\x80\x80"},
  };
  cases.insert(cases.end(), named.begin(), named.end());
  const std::string dir = tltest::makeTempDir("logfile");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + std::to_string(&c - cases.data()) + ".log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path, uint64_t{1} << 20, testNotices()));
    // The forged head at the message's start, after the character, and at its very end.
    const std::string message = c.bytes + forged + " x" + c.bytes + forged + c.bytes;
    file.append("HEAD\t", message);
    file.append("HEAD\t", "next");
    ASSERT_TRUE(file.close(kDrainLimit));
    const std::string text = tltest::readFile(path);
    ASSERT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = unicodeLines(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "HEAD\tnext");
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.rfind("HEAD\t", 0) == 0 || line.rfind("\t", 0) == 0) << "a line of its own: " << line;
      EXPECT_EQ(firstRawControl(line), "") << line;
    }
  }
}

// Fails if the escapes stop naming the character they stand for, if a message's line break stops
// being one (the proxy's multi-line lines), or if text that needs no escape is changed.
TEST(LogFileTest, EscapesNameTheCharacterTheyReplace) {
  struct Case {
    const char* name;
    std::string message;
    std::string written;  // the line after its head, with its newline
  };
  const Case cases[] = {
      {"plain text, tab and UTF-8 kept", "a\tb \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\tb \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"},
      {"line break continues after a tab", "Headers received:\nA: 1\r\nB: 2\r\n", "Headers received:\n\tA: 1\n\tB: 2\n\t\n"},
      {"lone CR", "a\rb", "a\\rb\n"},
      {"C0 and DEL", std::string("a\0b\x1b\x7f", 5), "a\\x00b\\x1b\\x7f\n"},
      {"NEL and C1", "\xC2\x85\xC2\x9F\xC2\xA0", "\\u0085\\u009f\xC2\xA0\n"},
      {"LS and PS", "\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029\n"},
      {"invalid UTF-8, byte by byte", "\xC0\x8A\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n"},
  };
  const std::string dir = tltest::makeTempDir("logfile");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path, uint64_t{1} << 20, testNotices()));
    file.append("H ", c.message);
    ASSERT_TRUE(file.close(kDrainLimit));
    EXPECT_EQ(tltest::readFile(path), "H " + c.written);
  }
}

// Waits until thread `tid` of this process sleeps (blocked in the kernel, as on a lock) or, when
// given, `done` is set.
void waitUntilAsleep(pid_t tid, const std::atomic<bool>* done = nullptr) {
  const std::string statPath = "/proc/self/task/" + std::to_string(tid) + "/stat";
  while (done == nullptr || !done->load()) {
    const std::string stat = tltest::readFile(statPath);
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return;
    std::this_thread::yield();
  }
}

// Fails if close() drops a line handed in before it began that still waits for the file (here
// behind a line that holds the file's lock while it makes room for itself), or if the closing
// line does not come after every such line.
TEST(LogFileTest, CloseWritesEveryLineHandedInBeforeIt) {
  const std::string path = tltest::makeTempDir("logfile") + "/close.log";
  LogFile file;
  ASSERT_TRUE(makeAt(file, path, uint64_t{1} << 30, testNotices()));
  // Longer than the first room made on the disk: it holds the lock while it makes more.
  const std::string held = "held " + std::string(512 * 1024, 'h') + "\n";
  writeseam::holdWriteOf("held ");
  std::thread holder([&] { appendWhole(file, held); });
  while (!writeseam::writeIsHeld()) std::this_thread::yield();
  std::atomic<pid_t> waiterId{0};
  std::thread waiter([&] {
    waiterId = static_cast<pid_t>(::syscall(SYS_gettid));
    appendWhole(file, "waiting\n");
  });
  while (waiterId.load() == 0) std::this_thread::yield();
  waitUntilAsleep(waiterId.load());  // handed in, waiting for the file
  std::atomic<pid_t> closerId{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> closeReturned{false};
  std::thread closer([&] {
    closerId = static_cast<pid_t>(::syscall(SYS_gettid));
    closed = file.close(kDrainLimit, "LAST");
    closeReturned = true;
  });
  while (closerId.load() == 0) std::this_thread::yield();
  waitUntilAsleep(closerId.load(), &closeReturned);  // closing, waiting for the lines handed in
  appendWhole(file, "after the close began\n");
  writeseam::releaseHeldWrite();
  holder.join();
  waiter.join();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(tltest::readFile(path), held + "waiting\nLAST\n");
}

// Fails if a file holds room on the disk past its capacity: room it may never fill.
TEST(LogFileTest, TheRoomStopsAtTheCapacity) {
  const std::string path = tltest::makeTempDir("logfile") + "/capacity.log";
  LogFile file;
  ASSERT_TRUE(makeAt(file, path, 5000, testNotices()));
  appendWhole(file, "a line\n");
  EXPECT_LE(tltest::allocatedBytes(path), 8192u);
  ASSERT_TRUE(file.close(kDrainLimit));
}

// Fails if the log's descriptor is inherited by a program the process starts (opened without
// O_CLOEXEC): the child would hold the file, and its in-use mark, past the writer's end.
TEST(LogFileTest, TheDescriptorIsClosedOnExec) {
  const std::string path = tltest::makeTempDir("logfile") + "/cloexec.log";
  LogFile file;
  ASSERT_TRUE(makeAt(file, path, uint64_t{1} << 20, testNotices()));
  int found = 0;
  for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/fd")) {
    boost::system::error_code error;
    if (boost::filesystem::read_symlink(entry.path(), error).string() != path) continue;
    ++found;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  EXPECT_GE(found, 1);
  ASSERT_TRUE(file.close(kDrainLimit));
}

}  // namespace
