#pragma once

// The scenes of the log file tests that put a file where a write can fail: a private tmpfs that
// the test fills and empties, lines whose reader tells whole ones from cut, torn or joined ones,
// and a writer held inside its write while another line waits for the file.
#include "LogFile.h"

#include "TempFolder.h"
#include "TestEnvironment.h"
#include "WriteSeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace logscene {

using tl::platform::LogFile;

inline constexpr std::chrono::milliseconds kDrainLimit{10000};
inline const std::string kHead = "HEAD|";

inline LogFile::Notices testNotices() {
  LogFile::Notices notices;
  notices.limitReached = [](uint64_t) { return std::string("LIMIT"); };
  notices.linesDropped = [](uint64_t lines) { return "DROPPED " + std::to_string(lines); };
  return notices;
}

// Makes the file `path`, which must not exist yet; true when it is made and open.
inline bool makeAt(LogFile& file, const std::string& path, uint64_t capacity = uint64_t{1} << 30) {
  return file.create([&](uint32_t) { return path; }, capacity, testNotices()).path == path;
}

// The message of line `number` of thread `thread`: "t<thread>#<number> " and a padding whose
// length varies from line to line; every `longEvery`th line is `longSize` bytes longer.
inline std::string numberedMessage(int thread, int number, int longEvery = 0, std::size_t longSize = 0) {
  std::size_t padding = static_cast<std::size_t>(40 + (number * 131 + thread * 17) % 400);
  if (longEvery > 0 && number % longEvery == longEvery - 1) {
    padding += longSize + static_cast<std::size_t>((number * 977) % 4096);
  }
  return "t" + std::to_string(thread) + "#" + std::to_string(number) + " " +
         std::string(padding, static_cast<char>('a' + thread % 26));
}
using MessageOf = std::function<std::string(int thread, int number)>;

// The message "t<thread>#<number> " padded with the thread's letter to `bytes[thread]` bytes.
inline MessageOf sizedMessages(std::vector<std::size_t> bytes) {
  return [bytes](int thread, int number) {
    const std::string start = "t" + std::to_string(thread) + "#" + std::to_string(number) + " ";
    const std::size_t size = bytes.at(static_cast<std::size_t>(thread));
    return start + std::string(size > start.size() ? size - start.size() : 0, static_cast<char>('a' + thread % 26));
  };
}

// What a reader of every line finds in `text`.
struct LinesRead {
  int whole = 0;          // lines handed in, each in its thread's order
  int cut = 0;            // starts of lines handed in, ended by the cut mark
  uint64_t dropped = 0;   // the sum of the dropped-lines notices
  bool last = false;      // `lastLine` ends the text
  std::string fault;      // the first line that is none of these; empty when there is none
};

inline LinesRead readLines(const std::string& text, const MessageOf& messageOf, const std::string& lastLine) {
  LinesRead read;
  if (!text.empty() && text.back() != '\n') {
    read.fault = "a last piece without its newline: " + text.substr(text.rfind('\n') + 1, 80);
    return read;
  }
  const std::string mark(LogFile::kCutMark.substr(0, LogFile::kCutMark.size() - 1));
  std::map<int, int> next;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    read.last = line == lastLine;
    if (read.last) continue;
    unsigned long long count = 0;
    int thread = -1;
    int number = -1;
    if (std::sscanf(line.c_str(), "DROPPED %llu", &count) == 1 && line == "DROPPED " + std::to_string(count)) {
      read.dropped += count;
      continue;
    }
    if (line.rfind(kHead + "t", 0) != 0 || std::sscanf(line.c_str() + kHead.size(), "t%d#%d", &thread, &number) != 2) {
      read.fault = "a line without a head: " + line.substr(0, 80);
      return read;
    }
    if (number < next[thread]) {
      read.fault = "out of order: " + line.substr(0, 80);
      return read;
    }
    next[thread] = number + 1;
    const std::string whole = kHead + messageOf(thread, number);
    if (line == whole) {
      ++read.whole;
    } else if (line.size() > mark.size() && line.compare(line.size() - mark.size(), mark.size(), mark) == 0 &&
               whole.compare(0, line.size() - mark.size(), line, 0, line.size() - mark.size()) == 0) {
      ++read.cut;
    } else {
      read.fault = "torn or joined to another line: " + line.substr(0, 80) + " ... " +
                   line.substr(line.size() > 80 ? line.size() - 80 : 0);
      return read;
    }
  }
  return read;
}

inline uint64_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

inline pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether thread `tid` of this process sleeps now (blocked in the kernel, as in a wait).
inline bool asleep(pid_t tid) {
  const std::string stat = tltest::readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// A tmpfs of `bytes` at a fresh folder, mounted in a mount namespace of the calling thread's own
// (the threads it starts share it), so that nothing outside sees it and it goes with the thread.
class PrivateTmpfs {
 public:
  explicit PrivateTmpfs(uint64_t bytes) : mPath(tltest::makeTempDir("logcut")) {
    mMounted = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", mPath.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
  }
  ~PrivateTmpfs() {
    if (mMounted) ::umount2(mPath.c_str(), MNT_DETACH);
  }
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

  bool mounted() const { return mMounted; }
  const std::string& path() const { return mPath; }
  // Fills the file system with a file of its own until it refuses a byte more, then gives back
  // `free` bytes (whole pages).
  void fill(uint64_t free = 0) const {
    const int fd = ::open((mPath + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    // The write that meets the end is taken in part, the next one refused.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    struct stat info {};
    if (free > 0) {
      ASSERT_EQ(::fstat(fd, &info), 0);
      EXPECT_EQ(::ftruncate(fd, info.st_size - static_cast<off_t>(free)), 0);
    }
    ::close(fd);
  }
  void empty() const { ::unlink((mPath + "/filler").c_str()); }

 private:
  std::string mPath;
  bool mMounted = false;
};

// Runs `body` on a thread of its own, in whose mount namespace a tmpfs of `bytes` is mounted;
// skips the test where no tmpfs can be mounted.
inline void withPrivateTmpfs(uint64_t bytes, const std::function<void(const PrivateTmpfs&)>& body) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  bool mounted = false;
  std::thread scenario([&] {
    const PrivateTmpfs tmpfs(bytes);
    mounted = tmpfs.mounted();
    if (mounted) body(tmpfs);
  });
  scenario.join();
  if (!mounted) GTEST_SKIP() << "no tmpfs could be mounted here";
}

// Runs `body` with the folder it is given mounted over itself by bindfs (a FUSE file system), on a
// thread in whose mount namespace of its own the mount lives; skips the test where none can be
// mounted (no root, no bindfs, no FUSE device).
inline void withPrivateBindfs(const std::function<void(const std::string& folder)>& body) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::string folder = tltest::makeTempDir("logfuse");
  bool mounted = false;
  std::thread scenario([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
      ::execlp("bindfs", "bindfs", folder.c_str(), folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    mounted = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!mounted) return;
    body(folder);
    ::umount2(folder.c_str(), MNT_DETACH);
  });
  scenario.join();
  if (!mounted) GTEST_SKIP() << "no bindfs mount here";
}

// Every fallocate() of the test program refuses room with `error` for the object's lifetime.
class RoomRefused {
 public:
  explicit RoomRefused(int error) { writeseam::refuseRoom(error); }
  ~RoomRefused() { writeseam::refuseRoom(0); }
  RoomRefused(const RoomRefused&) = delete;
  RoomRefused& operator=(const RoomRefused&) = delete;
};

// The race of a writer held in its write: thread 1's line is held inside its write() after
// passing every check of its own (holding the file's lock); then thread 2 appends a line. Once
// thread 2 is done or waits (for the lock), or the write whose piece holds `watched` returned (by
// default thread 2's), `between` runs and thread 1's write goes on. The watched write's result is
// writeseam::watchedResult() meanwhile.
inline void raceAHeldWriter(LogFile& file, const MessageOf& messageOf, const std::function<void()>& between,
                            const std::string& watched = "|t2#") {
  writeseam::holdWriteOf("|t1#");
  writeseam::watchWriteOf(watched);
  std::thread held([&] { file.append(kHead, messageOf(1, 0)); });
  while (!writeseam::writeIsHeld()) std::this_thread::yield();
  std::atomic<pid_t> waiterTid{0};
  std::atomic<bool> waiterDone{false};
  std::thread waiter([&] {
    waiterTid = currentTid();
    file.append(kHead, messageOf(2, 0));
    waiterDone = true;
  });
  while (waiterTid.load() == 0) std::this_thread::yield();
  while (!waiterDone.load() && !writeseam::watchedResult().has_value() && !asleep(waiterTid.load())) {
    std::this_thread::yield();
  }
  between();
  writeseam::releaseHeldWrite();
  held.join();
  waiter.join();
  writeseam::watchWriteOf({});
}

}  // namespace logscene
