// A line of the log file is whole, absent, or cut and marked so on its own line, whatever the
// file does to a write: a disk that fills and empties while threads log, a writer held in its
// write while others wait, a crash line inside a line.
#include "LogFileScene.h"

#include "FileOnDisk.h"
#include "WriteSeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace logscene;

std::string raceMessage(int thread, int number) {
  return numberedMessage(thread, number) + (thread == 2 ? std::string(2 * 4096, 'L') : std::string());
}

// Fails if a line that a full disk takes only in part can be followed by the line of a thread
// that was already writing (the piece and that line then read as one line, its mark somewhere
// after): the line must be whole or absent.
TEST(LogFileCutTest, AHeldWriterNeverFollowsAPieceOnAFullDisk) {
  withPrivateTmpfs(1 << 20, [](const PrivateTmpfs& tmpfs) {
    LogFile file;
    ASSERT_TRUE(makeAt(file, tmpfs.path() + "/race.log"));
    // A first line, so that the long line's write crosses a page the disk must still find.
    file.append(kHead, raceMessage(0, 0));
    tmpfs.fill();
    raceAHeldWriter(file, raceMessage, [&] { tmpfs.empty(); });
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    const LinesRead read = readLines(tltest::readFile(tmpfs.path() + "/race.log"), raceMessage, "LAST");
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.whole + read.dropped, 3u);
    EXPECT_TRUE(read.last);
  });
}

// Fails if the cut mark of a piece that the file keeps (another writer of the file appended after
// it, so it cannot be taken back) is forgotten when the disk refuses the mark's own write: the
// next line then continues the piece's line. The mark is owed and goes first.
TEST(LogFileCutTest, AMarkThatCouldNotBeWrittenEndsThePieceBeforeTheNextLine) {
  const MessageOf messageOf = sizedMessages({100, 100, 3 * 4096});
  withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/mark.log";
    // No room on the disk: every line goes in by one write, so a full disk
    // takes a piece of the long one.
    const RoomRefused refused(EOPNOTSUPP);
    LogFile file;
    ASSERT_TRUE(makeAt(file, path));
    file.append(kHead, messageOf(0, 0));
    tmpfs.fill();
    writeseam::holdAfterWriteOf("|t2#");
    std::thread piece([&] { file.append(kHead, messageOf(2, 0)); });
    while (!writeseam::writeIsHeld()) std::this_thread::yield();
    // The other writer's text (without a line break of its own) fills the page after the piece,
    // and the disk is full again: the mark's write at the page's end is refused.
    tmpfs.empty();
    const int outside = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(outside, 0);
    const std::string other(4096 - fileSize(path) % 4096, 'o');
    ASSERT_EQ(::write(outside, other.data(), other.size()), static_cast<ssize_t>(other.size()));
    ::close(outside);
    const uint64_t otherEnd = fileSize(path);
    tmpfs.fill();
    writeseam::releaseHeldWrite();
    piece.join();
    tmpfs.empty();
    file.append(kHead, messageOf(1, 0));
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    const std::string text = tltest::readFile(path);
    ASSERT_GT(text.size(), otherEnd);
    EXPECT_EQ(text.substr(otherEnd),
              std::string(LogFile::kCutMark) + "DROPPED 1\n" + LogFile::lineText(kHead, messageOf(1, 0)) + "LAST\n");
  });
}

// The size of the file at `path` in whole blocks of its file system: what its lines fill.
uint64_t wholeBlocks(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  const auto block = static_cast<uint64_t>(info.st_blksize);
  return (static_cast<uint64_t>(info.st_size) + block - 1) / block * block;
}

// Fails if a closed log keeps the room it made on the disk past its end: every short log would
// then hold the first room's blocks for as long as it is kept, whatever its lines fill.
TEST(LogFileCutTest, CloseGivesTheRoomBack) {
  withPrivateTmpfs(1 << 20, [](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/short.log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path));
    for (int i = 0; i < 3; ++i) file.append(kHead, numberedMessage(0, i));
    ASSERT_GT(tltest::allocatedBytes(path), wholeBlocks(path)) << "the open file holds no room to give back";
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    EXPECT_GT(fileSize(path), 0u);
    EXPECT_LE(tltest::allocatedBytes(path), wholeBlocks(path));
  });
}

// `threads` threads each append `lines` lines of numberedMessage(); `progress` counts the lines
// handed in.
void logFromThreads(LogFile& file, int threads, int lines, const MessageOf& messageOf, std::atomic<int>& progress) {
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < lines; ++i) {
        file.append(kHead, messageOf(t, i));
        progress.fetch_add(1);
      }
    });
  }
  for (auto& writer : writers) writer.join();
}

constexpr int kFloodThreads = 4;
constexpr int kFloodLines = 300;
const MessageOf kFloodMessage = [](int thread, int number) { return numberedMessage(thread, number, 16, 4000); };

// kFloodThreads threads log kFloodLines lines each into a new file at `path`, which is then
// closed with "LAST": what a reader finds there.
LinesRead floodAndRead(const std::string& path) {
  LogFile file;
  EXPECT_TRUE(makeAt(file, path));
  std::atomic<int> progress{0};
  logFromThreads(file, kFloodThreads, kFloodLines, kFloodMessage, progress);
  EXPECT_TRUE(file.close(kDrainLimit, "LAST"));
  return readLines(tltest::readFile(path), kFloodMessage, "LAST");
}

// Fails if a refusal of room other than a full disk drops the lines: a file system or a seccomp
// filter that answers fallocate() with EPERM, a disk that answers EIO or EINVAL, must send every
// line the one-write() way as a file system without room (EOPNOTSUPP) does, since write() still
// works there; a full disk (ENOSPC, and a full quota) still refuses the lines, counted.
TEST(LogFileCutTest, RoomRefusedForAnyReasonButAFullDiskStillTakesEveryLine) {
  struct Case {
    const char* name;
    int error;
    bool linesGoIn;
  };
  const Case cases[] = {
      {"EOPNOTSUPP", EOPNOTSUPP, true}, {"ENOSYS", ENOSYS, true}, {"EPERM", EPERM, true},
      {"EIO", EIO, true},               {"EINVAL", EINVAL, true}, {"ENOSPC", ENOSPC, false},
      {"EDQUOT", EDQUOT, false},
  };
  const std::string dir = tltest::makeTempDir("logroom");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RoomRefused refused(c.error);
    const LinesRead read = floodAndRead(dir + "/" + c.name + ".log");
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.whole, c.linesGoIn ? kFloodThreads * kFloodLines : 0);
    EXPECT_EQ(read.whole + read.dropped, static_cast<uint64_t>(kFloodThreads * kFloodLines));
    EXPECT_TRUE(read.last);
  }
}

// Fails if a FUSE file system (bindfs: a home folder on one) loses, tears or joins lines of
// threads logging at once, or the closing line.
TEST(LogFileCutTest, LinesOnAFuseFileSystemStayWhole) {
  withPrivateBindfs([&](const std::string& folder) {
    const LinesRead read = floodAndRead(folder + "/fuse.log");
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.whole, kFloodThreads * kFloodLines);
    EXPECT_TRUE(read.last);
  });
}

// Fails if eight threads logging onto a disk that fills and empties again and again leave a piece
// of one line joined to another, a torn line or lines lost without a word: every line is whole
// or counted in a dropped-lines notice, and the closing line ends the file.
TEST(LogFileCutTest, LinesStayApartWhileTheDiskFillsAndEmpties) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1500;
  const MessageOf messageOf = [](int thread, int number) { return numberedMessage(thread, number, 16, 4000); };
  withPrivateTmpfs(uint64_t{16} << 20, [&](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/stress.log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path));
    std::atomic<int> progress{0};
    std::atomic<bool> writersDone{false};
    int cycles = 0;
    // Full from before the first line; then full again while the writers hand in a few dozen
    // lines, and every fourth time for more lines than any room the file made on the disk
    // beforehand holds.
    tmpfs.fill();
    std::thread filler([&] {
      while (!writersDone.load()) {
        const int until = progress.load() + (cycles % 4 == 0 ? 1500 : 40);
        while (progress.load() < until && !writersDone.load()) std::this_thread::yield();
        tmpfs.empty();
        ++cycles;
        if (!writersDone.load()) tmpfs.fill();
      }
      tmpfs.empty();  // room for the closing line
    });
    logFromThreads(file, kThreads, kLines, messageOf, progress);
    writersDone = true;
    filler.join();
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    const LinesRead read = readLines(tltest::readFile(path), messageOf, "LAST");
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.cut, 0);
    EXPECT_EQ(read.whole + read.dropped, static_cast<uint64_t>(kThreads * kLines));
    EXPECT_GT(read.dropped, 0u) << cycles << " times full: the disk never refused a line";
    EXPECT_TRUE(read.last);
  });
}

// Fails if the lines may take the reserve kept at the end of the room made on the disk for the
// notices and the closing line: on a full disk the lines then fill the room to its last bytes and
// the closing line ("Logger closed") is lost. Short lines, more than the room holds, so that none
// could leave a gap where the closing line fits.
TEST(LogFileCutTest, TheClosingLineKeepsItsRoomOnAFullDisk) {
  constexpr int kLines = 1500;
  const MessageOf messageOf = [](int thread, int number) {
    return "t" + std::to_string(thread) + "#" + std::to_string(number) + " abcd";
  };
  const std::string lastLine = "Logger closed";
  withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/full.log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path));
    tmpfs.fill();
    for (int i = 0; i < kLines; ++i) file.append(kHead, messageOf(0, i));
    ASSERT_TRUE(file.close(kDrainLimit, lastLine));
    const LinesRead read = readLines(tltest::readFile(path), messageOf, lastLine);
    EXPECT_EQ(read.fault, "");
    EXPECT_GT(read.dropped, 0u) << "the disk never refused a line";
    EXPECT_EQ(read.whole + read.dropped, static_cast<uint64_t>(kLines));
    EXPECT_TRUE(read.last);
  });
}

// Fails if a crash line, appended on a thread that the crash interrupted inside the write of a
// line (holding the file's lock), waits for that lock, is let past the room made on the disk or
// past the capacity, or is dropped without being counted: on a full disk the file takes a piece
// of it that nothing cuts back or marks, and the interrupted line follows the piece; the file
// passes its capacity. A line that fits goes in before the interrupted one; a line longer than a
// crash line's buffer goes in cut and marked where it fits. The interrupted line's bytes count
// from before its write: where it fills the lines' part of the capacity, the crash lines have
// the reserve alone (the second of two half-reserve lines is dropped, though it fits beside the
// lines written before).
TEST(LogFileCutTest, ACrashLineInsideALineStaysInTheRoom) {
  struct Case {
    const char* name;
    uint64_t capacity;
    bool fill;                // the disk full from before the lines
    std::size_t insideBytes;  // the crash lines' message
    int insideLines;
    int whole;
    int cut;
    uint64_t dropped;
  };
  const Case cases[] = {
      {"a line that fits", uint64_t{1} << 30, true, 100, 1, 3, 0, 0},
      {"longer than its buffer, on a full disk", uint64_t{1} << 30, true, 40000, 1, 2, 1, 0},
      {"the second past the capacity", LogFile::kNoticeRoom + 400, false, 2000, 2, 2, 1, 1},
      // The two lines of thread 0 and 1 (111 bytes each) fill what the reserve leaves.
      {"the second past the interrupted line's end", 2 * 111 + LogFile::kNoticeRoom, false, 540, 2, 3, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string inside = "t2#0 " + std::string(c.insideBytes, 'c');
    const MessageOf messageOf = [&](int thread, int number) {
      return thread == 2 ? inside
                         : "t" + std::to_string(thread) + "#" + std::to_string(number) + " " + std::string(100, 'a');
    };
    withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
      const std::string path = tmpfs.path() + "/inside.log";
      LogFile file;
      ASSERT_TRUE(makeAt(file, path, c.capacity));
      file.append(kHead, messageOf(0, 0));
      if (c.fill) tmpfs.fill();
      // The crash line, appended on the thread inside the write of the interrupted line, once
      // that line has passed every check of its own.
      writeseam::runInsideWriteOf("|t1#", [&] {
        LogFile::crashLinesBegin();
        for (int i = 0; i < c.insideLines; ++i) file.append(kHead, inside);
        LogFile::crashLinesEnd();
      });
      file.append(kHead, messageOf(1, 0));
      ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
      const std::string text = tltest::readFile(path);
      const LinesRead read = readLines(text, messageOf, "LAST");
      EXPECT_EQ(read.fault, "");
      EXPECT_EQ(read.whole, c.whole);
      EXPECT_EQ(read.cut, c.cut);
      EXPECT_EQ(read.dropped, c.dropped);
      EXPECT_TRUE(read.last);
      EXPECT_LE(text.size(), c.capacity);
    });
  }
}

}  // namespace
