// The room the log file makes sure of on the disk ahead of its lines: made where the file really
// ends once the writes under way are done, made again where a take-back gave it away, and made
// to the measure of one line where the disk has no more.
#include "LogFileScene.h"

#include "WriteSeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace logscene;

// Appends the line of thread 0 to `file` (made at `path`), cuts the file to its own size from
// outside (the room is gone, the file's count of it stays) and fills the disk: a lock-free line
// that the count lets through is then taken only in part, the rest of the file's first page
// being all the disk has.
void giveTheRoomAwayAndFillTheDisk(LogFile& file, const PrivateTmpfs& tmpfs, const std::string& path,
                                   const MessageOf& messageOf) {
  file.append(kHead, messageOf(0, 0));
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(fileSize(path))), 0);
  tmpfs.fill();
}

// Fails if a thread that takes back the piece of its own lock-free line (the file took it only in
// part: the room it trusted was given away from outside, on a full disk) does not first wait for
// the lock-free writes still under way: such a write may land after the piece between the
// take-back's look at the file's end and its cut, and the cut then takes away a line whose write
// went through, without a word. Awaited, that line is seen after the piece, which stays (and is
// marked).
TEST(LogFileRoomTest, ATakeBackWaitsForTheWritesUnderWay) {
  const MessageOf messageOf = sizedMessages({100, 3000, 6000});
  withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/takeback.log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path));
    // The full disk takes a piece of the lock-free line of thread 2.
    ASSERT_NO_FATAL_FAILURE(giveTheRoomAwayAndFillTheDisk(file, tmpfs, path, messageOf));
    // The latest moment the held write can come: just before the cut.
    writeseam::runBeforeCut([&] {
      tmpfs.empty();
      writeseam::releaseHeldWrite();
      while (!writeseam::watchedResult().has_value()) std::this_thread::yield();
    });
    raceAHeldWriter(file, messageOf, [&] { tmpfs.empty(); }, "|t1#");
    writeseam::runBeforeCut(nullptr);
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    const std::string text = tltest::readFile(path);
    EXPECT_NE(text.find(LogFile::lineText(kHead, messageOf(1, 0))), std::string::npos) << "the held line is gone";
    EXPECT_TRUE(text.size() >= 5 && text.compare(text.size() - 5, 5, "LAST\n") == 0);
  });
}

// Fails if a line that makes room counts a lock-free write still to come as written: the room then
// starts where the file does not end yet, falls short of where the file believes it ends by that
// line, and the lines that trust it on a full disk are lost. The file reads as when the two lines
// came one after the other, up to the lines that a full disk still takes into the room.
TEST(LogFileRoomTest, ALineThatMakesRoomWaitsForTheWritesUnderWay) {
  const MessageOf messageOf = sizedMessages({1000, 8000, 8000});
  const auto scene = [&](bool raced) {
    std::string text;
    withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
      const std::string path = tmpfs.path() + "/room.log";
      LogFile file;
      ASSERT_TRUE(makeAt(file, path));
      if (raced) {
        raceAHeldWriter(file, messageOf, [] {});
      } else {
        file.append(kHead, messageOf(1, 0));
        file.append(kHead, messageOf(2, 0));
      }
      tmpfs.fill();
      for (int i = 0; i < 40; ++i) file.append(kHead, messageOf(0, i));
      tmpfs.empty();
      ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
      text = tltest::readFile(path);
    });
    return text;
  };
  const std::string inTurn = scene(false);
  if (::testing::Test::IsSkipped()) return;
  const LinesRead read = readLines(inTurn, messageOf, "LAST");
  ASSERT_EQ(read.fault, "");
  ASSERT_GT(read.dropped, 0u) << "the room held every line: the disk was never full";
  EXPECT_EQ(scene(true), inTurn);
}

// Fails if the room that a take-back gave back to the disk (cutting a file frees everything
// allocated past its new end) is still trusted: the lock-free lines then go where the disk holds
// nothing for them, and a full disk takes them only in part. A line taken back is this thread's own
// (a lock-free line that the room given away from outside could not hold) or a signal handler's
// that interrupted the thread while it has the file alone; either way the disk has room again
// after it, and then fills up.
TEST(LogFileRoomTest, RoomThatATakeBackGaveAwayIsMadeAgain) {
  struct Case {
    const char* name;
    // Appends the lines of the scene, one of which the disk takes only in part, and leaves the
    // disk with room.
    std::function<void(LogFile&, const PrivateTmpfs&, const std::string& path)> takeBack;
  };
  const MessageOf messageOf = sizedMessages({100, 20000, 40000, 6000});
  const Case cases[] = {
      {"a line of its own",
       [&](LogFile& file, const PrivateTmpfs& tmpfs, const std::string& path) {
         ASSERT_NO_FATAL_FAILURE(giveTheRoomAwayAndFillTheDisk(file, tmpfs, path, messageOf));
         file.append(kHead, messageOf(3, 0));
         tmpfs.empty();
         file.append(kHead, messageOf(0, 1));
       }},
      {"a signal handler's line",
       [&](LogFile& file, const PrivateTmpfs& tmpfs, const std::string&) {
         file.append(kHead, messageOf(0, 0));
         // The handler's line comes while this thread has the file alone to write a line that
         // needed more room, on a disk that is full past the room.
         writeseam::runInsideWriteOf("|t1#", [&] {
           tmpfs.fill();
           file.append(kHead, messageOf(2, 0));
           tmpfs.empty();
         });
         file.append(kHead, messageOf(1, 0));
       }},
  };
  for (const Case& c : cases) {
    withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
      SCOPED_TRACE(c.name);  // on the scene's own thread, where its checks run
      const std::string path = tmpfs.path() + "/takeback.log";
      LogFile file;
      ASSERT_TRUE(makeAt(file, path));
      c.takeBack(file, tmpfs, path);
      tmpfs.fill();
      file.append(kHead, messageOf(3, 1));
      tmpfs.empty();
      ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
      const LinesRead read = readLines(tltest::readFile(path), messageOf, "LAST");
      EXPECT_EQ(read.fault, "");
      EXPECT_EQ(read.whole, 3);
      EXPECT_EQ(read.dropped, 1u);
      EXPECT_TRUE(read.last);
    });
  }
}

// Fails if a signal handler's line on another thread, while this thread has the file alone to
// take back a piece on a full disk, trusts the room the file counted before the take-back: it
// then goes at once after the piece, where the full disk refuses it (or, where the disk takes it,
// the cut takes it away with the piece). It waits for the take-back instead, and goes into the
// place the cut gave back. The handler interrupts a line that is about to wait for the file.
TEST(LogFileRoomTest, ASignalHandlersLineOnAnotherThreadWaitsForATakeBack) {
  const MessageOf messageOf = sizedMessages({100, 2000, 100, 6000});
  withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/takeback.log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path));
    // The full disk takes a piece of the lock-free line of thread 3.
    ASSERT_NO_FATAL_FAILURE(giveTheRoomAwayAndFillTheDisk(file, tmpfs, path, messageOf));
    std::atomic<pid_t> handlerTid{0};
    std::atomic<bool> handled{false};
    std::thread waiting;
    // Between the take-back's look at the file's end and its cut, thread 2 appends a line, which
    // waits for the file alone; the handler's line comes just before it waits.
    writeseam::runBeforeCut([&] {
      waiting = std::thread([&] {
        writeseam::runBeforeNextLockOfThisThread([&] {
          handlerTid = currentTid();
          file.append(kHead, messageOf(1, 0));
          handled = true;
        });
        file.append(kHead, messageOf(2, 0));
      });
      while (handlerTid.load() == 0) std::this_thread::yield();
      while (!handled.load() && !asleep(handlerTid.load())) std::this_thread::yield();
    });
    file.append(kHead, messageOf(3, 0));
    writeseam::runBeforeCut(nullptr);
    ASSERT_TRUE(waiting.joinable()) << "the line of thread 3 was not taken back";
    waiting.join();
    tmpfs.empty();
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    const std::string text = tltest::readFile(path);
    const LinesRead read = readLines(text, messageOf, "LAST");
    EXPECT_EQ(read.fault, "");
    EXPECT_NE(text.find(LogFile::lineText(kHead, messageOf(1, 0))), std::string::npos) << "the handler's line is gone";
    EXPECT_EQ(read.whole, 3);
    EXPECT_EQ(read.dropped, 1u);
    EXPECT_TRUE(read.last);
  });
}

// Fails if a disk that has no room for the room the file makes at a time, but has some, refuses
// the lines: each line that fits, with the notices' room after it, is written, the rest are
// dropped and counted, and the closing line still goes in.
TEST(LogFileRoomTest, ANearlyFullDiskStillTakesTheLinesItHasRoomFor) {
  constexpr uint64_t kFree = 2 * 4096;
  constexpr int kLines = 30;
  const MessageOf messageOf = sizedMessages({500});
  withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/nearlyfull.log";
    tmpfs.fill(kFree);
    LogFile file;
    ASSERT_TRUE(makeAt(file, path));
    for (int i = 0; i < kLines; ++i) file.append(kHead, messageOf(0, i));
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    int fit = 0;
    for (uint64_t end = 0; fit < kLines; ++fit) {
      end += LogFile::lineText(kHead, messageOf(0, fit)).size();
      if (end + LogFile::kNoticeRoom > kFree) break;
    }
    const LinesRead read = readLines(tltest::readFile(path), messageOf, "LAST");
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.whole, fit);
    EXPECT_EQ(read.dropped, static_cast<uint64_t>(kLines - fit));
    EXPECT_TRUE(read.last);
  });
}

// Fails if a signal handler's line for one log is held to what its thread does in another: the
// crash handler's log and the SDK's are two files, and a thread writing the SDK's line the
// lock-free way writes none of the crash log's. Past its wait, the handler's line for a file that
// makes no room (every line written alone, nothing trusted) goes in within its capacity; held
// to a lock-free line of its own that was never there, it was dropped.
TEST(LogFileRoomTest, ASignalHandlersLineForAnotherFileFollowsThatFilesOwnState) {
  const tltest::TempFolder folder("logfile-two");
  LogFile noRoom;
  {
    const RoomRefused refused(EOPNOTSUPP);
    ASSERT_TRUE(makeAt(noRoom, folder.path() + "/no-room.log"));
  }
  LogFile other;
  ASSERT_TRUE(makeAt(other, folder.path() + "/other.log"));
  // Past the notices' room, the most a handler's line may trust of a file that made none.
  for (int number = 0; number < 3; ++number) noRoom.append(kHead, "t0#" + std::to_string(number) + " " + std::string(500, 'a'));
  const std::string inside = "t2#0 the handler's line";
  writeseam::runInsideWriteOf("|t1#", [&] { noRoom.append(kHead, inside); });
  other.append(kHead, "t1#0 " + std::string(100, 'b'));
  writeseam::runInsideWriteOf({}, nullptr);
  ASSERT_TRUE(noRoom.close(kDrainLimit, "LAST"));
  ASSERT_TRUE(other.close(kDrainLimit, "LAST"));
  const std::string text = tltest::readFile(folder.path() + "/no-room.log");
  EXPECT_NE(text.find(LogFile::lineText(kHead, inside)), std::string::npos) << text;
  EXPECT_EQ(text.find("DROPPED"), std::string::npos) << text;
}

}  // namespace
