// The crash handler's lines: a thread between LogFile::crashLinesBegin() and crashLinesEnd()
// writes straight into the room kept at the file's end, without the lock the other threads
// write under, without the heap, on a full disk and at the size limit while its lines fit.
#include "LogFileScene.h"

#include "WriteSeam.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

using namespace logscene;

// Marks the calling thread as the crash handler's for its scope.
class CrashLines {
 public:
  CrashLines() { LogFile::crashLinesBegin(); }
  ~CrashLines() { LogFile::crashLinesEnd(); }
  CrashLines(const CrashLines&) = delete;
  CrashLines& operator=(const CrashLines&) = delete;
};

// Fails if a crash line is laid out otherwise than an ordinary line (escapes, U+FFFD, a tab after
// an inner line break), if a line longer than its buffer is not cut on a line of its own with the
// mark, or if the mark stays on once the thread's crash lines end.
TEST(LogFileCrashTest, CrashLinesKeepTheLineLayoutAndCutWhatTheirBufferCannotHold) {
  const std::string path = tltest::makeTempDir("logcrash") + "/crash.log";
  LogFile file;
  ASSERT_TRUE(makeAt(file, path));
  const std::string odd = std::string("a\x01 b\xff c\u2028 d\r\ne\x1b");
  const std::string longMessage = "x\n" + std::string(LogFile::kCrashLineBytes * 2, 'y');
  EXPECT_FALSE(LogFile::inCrashLines());
  {
    const CrashLines crashLines;
    EXPECT_TRUE(LogFile::inCrashLines());
    std::thread other([] { EXPECT_FALSE(LogFile::inCrashLines()); });
    other.join();
    file.append(kHead, odd);
    file.append(kHead, longMessage);
  }
  EXPECT_FALSE(LogFile::inCrashLines());
  file.append(kHead, "after");
  ASSERT_TRUE(file.close(kDrainLimit));
  const std::string text = tltest::readFile(path);
  const std::string first = LogFile::lineText(kHead, odd);
  const std::string whole = LogFile::lineText(kHead, longMessage);
  ASSERT_EQ(text.compare(0, first.size(), first), 0) << text.substr(0, 200);
  const std::size_t cutEnd = text.find(LogFile::kCutMark, first.size());
  ASSERT_NE(cutEnd, std::string::npos);
  const std::string cut = text.substr(first.size(), cutEnd + LogFile::kCutMark.size() - first.size());
  EXPECT_EQ(cut.size(), LogFile::kCrashLineBytes - 1);
  EXPECT_EQ(whole.compare(0, cut.size() - LogFile::kCutMark.size(), cut, 0, cut.size() - LogFile::kCutMark.size()), 0);
  EXPECT_EQ(text.substr(cutEnd + LogFile::kCutMark.size()), LogFile::lineText(kHead, "after"));
}

// Fails if a crash line waits for the lock another thread holds (the thread may be the one that
// crashed, or stopped by the crash for good): here that thread is held inside its write.
TEST(LogFileCrashTest, ACrashLineGoesInWhileAnotherThreadHoldsTheLock) {
  const std::string path = tltest::makeTempDir("logcrash") + "/held.log";
  const MessageOf messageOf = sizedMessages({100, 100, 100});
  LogFile file;
  ASSERT_TRUE(makeAt(file, path));
  writeseam::holdWriteOf("|t1#");
  std::thread held([&] { file.append(kHead, messageOf(1, 0)); });
  while (!writeseam::writeIsHeld()) std::this_thread::yield();
  {
    const CrashLines crashLines;
    file.append(kHead, messageOf(2, 0));
  }
  EXPECT_EQ(tltest::readFile(path), LogFile::lineText(kHead, messageOf(2, 0)));
  writeseam::releaseHeldWrite();
  held.join();
  ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
  const LinesRead read = readLines(tltest::readFile(path), messageOf, "LAST");
  EXPECT_EQ(read.fault, "");
  EXPECT_EQ(read.whole, 2);
  EXPECT_TRUE(read.last);
}

// Fails if the crash lines find no room where the lines before them found none: on a full disk
// ("a full disk at a crash loses the crash lines"), or in a file at its capacity, the limit
// notice written ("crash lines dropped at the size limit though they fit"). The ordinary lines
// stop short of the reserve; two crash lines then go in whole, the closing line after them.
TEST(LogFileCrashTest, CrashLinesGoInOnAFullDiskAndAtTheCapacity) {
  struct Case {
    const char* name;
    bool fullDisk;
    uint64_t capacity;
  };
  const Case cases[] = {
      {"a full disk", true, uint64_t{1} << 30},
      {"at the capacity", false, 2999999},
  };
  const MessageOf messageOf = [](int thread, int number) {
    return thread == 9 ? std::string(number == 0 ? "t9#0 Inside filter call back" : "t9#1 Dump succeeded? true")
                       : numberedMessage(thread, number);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    withPrivateTmpfs(16 << 20, [&](const PrivateTmpfs& tmpfs) {
      const std::string path = tmpfs.path() + "/crash.log";
      LogFile file;
      ASSERT_TRUE(makeAt(file, path, c.capacity));
      int handedIn = 0;
      for (; handedIn < 20; ++handedIn) file.append(kHead, messageOf(0, handedIn));
      if (c.fullDisk) tmpfs.fill();
      // More than the room made at the open holds, or up to the capacity and past it.
      while (c.fullDisk ? handedIn < 200 : fileSize(path) + 2 * LogFile::kNoticeRoom < c.capacity) {
        file.append(kHead, messageOf(0, handedIn++));
      }
      for (int past = 0; past < 20; ++past) file.append(kHead, messageOf(0, handedIn++));
      {
        const CrashLines crashLines;
        file.append(kHead, messageOf(9, 0));
        file.append(kHead, messageOf(9, 1));
      }
      ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
      const std::string text = tltest::readFile(path);
      std::string lines = text;
      const std::size_t limit = lines.find("\nLIMIT\n");
      if (limit != std::string::npos) lines.erase(limit + 1, 6);
      EXPECT_EQ(limit != std::string::npos, !c.fullDisk);
      const LinesRead read = readLines(lines, messageOf, "LAST");
      EXPECT_EQ(read.fault, "");
      EXPECT_NE(text.find(LogFile::lineText(kHead, messageOf(9, 0)) + LogFile::lineText(kHead, messageOf(9, 1))),
                std::string::npos);
      EXPECT_TRUE(read.last);
      EXPECT_LE(text.size(), c.capacity);
      if (c.fullDisk) {
        EXPECT_GT(read.dropped, 0u) << "the disk never refused a line";
        EXPECT_EQ(read.whole + read.dropped, static_cast<uint64_t>(handedIn + 2));
      }
    });
  }
}

// Fails if a crash line counted and not yet written is taken for a cut from outside: on a full
// disk, another thread's line reads the file's size to make room while the crash line is held
// inside its write, takes the gap for a cut, moves the room's end back to that size and frees
// the room; the reserve then refuses the crash line after it (a crash's "Dump succeeded?" lost
// while other threads log). Both crash lines go in whole, the closing line after them.
TEST(LogFileCrashTest, ACrashLineUnderWayIsNoCutFromOutside) {
  const MessageOf messageOf = [](int thread, int number) {
    return thread == 9 ? std::string(number == 0 ? "t9#0 Inside filter call back" : "t9#1 Dump succeeded? false")
                       : numberedMessage(thread, number);
  };
  withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/underway.log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path));
    int handedIn = 0;
    tmpfs.fill();
    // More than the room made at the open holds: each line from then on reads the file's size.
    for (int i = 0; i < 200; ++i) file.append(kHead, messageOf(0, handedIn++));
    writeseam::holdWriteOf("|t9#0");
    std::thread crash([&] {
      const CrashLines crashLines;
      file.append(kHead, messageOf(9, 0));
      file.append(kHead, messageOf(9, 1));
    });
    while (!writeseam::writeIsHeld()) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) file.append(kHead, messageOf(0, handedIn++));
    writeseam::releaseHeldWrite();
    crash.join();
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    const std::string text = tltest::readFile(path);
    const LinesRead read = readLines(text, messageOf, "LAST");
    EXPECT_EQ(read.fault, "");
    EXPECT_NE(text.find(LogFile::lineText(kHead, messageOf(9, 0)) + LogFile::lineText(kHead, messageOf(9, 1))),
              std::string::npos);
    EXPECT_GT(read.dropped, 0u) << "the disk never refused a line";
    EXPECT_TRUE(read.last);
  });
}

// Fails if a line that the disk refused (a file system that makes no room, full) still counts
// where the lines end: the crash lines then find the reserve taken by bytes that never reached
// the file, and are dropped though they fit. The refused line fills what the reserve leaves of the
// capacity; the two crash lines after it, half the reserve each, both go in.
TEST(LogFileCrashTest, ALineTheDiskRefusedLeavesTheCrashLinesTheirRoom) {
  constexpr uint64_t kCapacity = 8192;
  // Lines of 106 bytes, then one of what the reserve leaves after it, then the crash lines.
  const MessageOf messageOf = sizedMessages({100, kCapacity - LogFile::kNoticeRoom - 106 - 6, 600});
  withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/refused.log";
    const RoomRefused refused(EOPNOTSUPP);
    LogFile file;
    ASSERT_TRUE(makeAt(file, path, kCapacity));
    file.append(kHead, messageOf(0, 0));
    tmpfs.fill();
    file.append(kHead, messageOf(1, 0));
    tmpfs.empty();
    {
      const CrashLines crashLines;
      file.append(kHead, messageOf(2, 0));
      file.append(kHead, messageOf(2, 1));
    }
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    const std::string text = tltest::readFile(path);
    const LinesRead read = readLines(text, messageOf, "LAST");
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.whole, 3);
    EXPECT_EQ(read.dropped, 1u);
    EXPECT_TRUE(read.last);
    EXPECT_LE(text.size(), kCapacity);
  });
}

// Fails if the crash lines may pass the end of the room made on the disk: on a full disk the disk
// then takes a piece of one (where the rest of a page past the room holds it), which no line can
// follow whole, or takes a line past the room the file counts. The ordinary lines fill the room up
// to the reserve, which the room made from a line's end ends inside a page; of four crash lines,
// each near a crash line's most, the first fills the reserve and the rest are dropped and counted.
TEST(LogFileCrashTest, CrashLinesStopAtTheRoomsEndOnAFullDisk) {
  const MessageOf messageOf = [](int thread, int number) {
    return thread == 9 ? "t9#" + std::to_string(number) + " " + std::string(1000, 'c')
                       : numberedMessage(thread, number);
  };
  withPrivateTmpfs(4 << 20, [&](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/room.log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path));
    int handedIn = 0;
    // Past the room made at the open, so that the next one is made from a line's end.
    while (fileSize(path) < 20000) file.append(kHead, messageOf(0, handedIn++));
    tmpfs.fill();
    // More than that room holds.
    for (int i = 0; i < 200; ++i) file.append(kHead, messageOf(0, handedIn++));
    {
      const CrashLines crashLines;
      for (int i = 0; i < 4; ++i) file.append(kHead, messageOf(9, i));
    }
    tmpfs.empty();
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    const std::string text = tltest::readFile(path);
    const LinesRead read = readLines(text, messageOf, "LAST");
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.cut, 0);
    EXPECT_NE(text.find(LogFile::lineText(kHead, messageOf(9, 0))), std::string::npos);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(text.find("t9#" + std::to_string(i)), std::string::npos) << i;
    EXPECT_GT(read.dropped, 3u) << "the disk never refused a line";
    EXPECT_EQ(read.whole + read.dropped, static_cast<uint64_t>(handedIn + 4));
    EXPECT_TRUE(read.last);
  });
}

}  // namespace
