// The room the log file makes on the disk ahead of its lines: made again where a cut from
// outside gave it away, and made to the measure of one line where the disk has no more.
#include "LogFileScene.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

using namespace logscene;

// Appends the line of thread 0 to `file` (made at `path`), cuts the file to its own size from
// outside (the room is gone, the file's count of it stays) and fills the disk: a line that the
// count lets through is then taken only in part, the rest of the file's first page being all the
// disk has.
void giveTheRoomAwayAndFillTheDisk(LogFile& file, const PrivateTmpfs& tmpfs, const std::string& path,
                                   const MessageOf& messageOf) {
  file.append(kHead, messageOf(0, 0));
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(fileSize(path))), 0);
  tmpfs.fill();
}

// Fails if the room that a cut from outside gave back to the disk (cutting a file frees
// everything allocated past its new end) is still trusted once a write showed it gone: the lines
// then go where the disk holds nothing for them, and a full disk takes them only in part. The line
// the disk took in part is cut back and counted; the disk has room again after it, the file makes
// its room anew, and then the disk fills up.
TEST(LogFileRoomTest, RoomGivenAwayFromOutsideIsMadeAgain) {
  const MessageOf messageOf = sizedMessages({100, 20000, 40000, 6000});
  withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/takeback.log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path));
    ASSERT_NO_FATAL_FAILURE(giveTheRoomAwayAndFillTheDisk(file, tmpfs, path, messageOf));
    file.append(kHead, messageOf(3, 0));
    tmpfs.empty();
    file.append(kHead, messageOf(0, 1));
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

// Fails if the capacity counts the bytes written rather than the file's size: a log cut from
// outside at 2.5 MB of a 3 MB capacity then stops after 0.5 MB more behind a false limit notice.
// Cut, it takes lines until the file really reaches its capacity.
TEST(LogFileRoomTest, ALogCutFromOutsideTakesLinesUpToItsRealCapacity) {
  const std::string path = tltest::makeTempDir("logcut") + "/cut.log";
  constexpr uint64_t kCapacity = 3000000;
  constexpr int kAfterCut = 6000;  // about 1.5 MB
  LogFile file;
  ASSERT_TRUE(makeAt(file, path, kCapacity));
  int number = 0;
  while (fileSize(path) < 2500000) file.append(kHead, numberedMessage(0, number++));
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  const int first = number;
  while (number - first < kAfterCut) file.append(kHead, numberedMessage(0, number++));
  ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
  const std::string text = tltest::readFile(path);
  EXPECT_EQ(text.find("LIMIT"), std::string::npos);
  const LinesRead read = readLines(text, [](int thread, int n) { return numberedMessage(thread, n); }, "LAST");
  EXPECT_EQ(read.fault, "");
  EXPECT_EQ(read.whole, kAfterCut);
  EXPECT_TRUE(read.last);
}

// Fails if room that a cut from outside freed still counts once the file has read its real size
// on a full disk: a line is then let into room that is gone, and goes in only because the disk
// happens to hold the rest of a page, where every line that finds no room is dropped and counted.
// The file is cut at a line's end inside a page; the next line, too long for the room the file
// counted, reads the size and finds no room to make.
TEST(LogFileRoomTest, RoomACutFromOutsideFreedIsGoneOnAFullDisk) {
  const MessageOf messageOf = sizedMessages({994, 2494});  // lines of 1000 and 2500 bytes
  withPrivateTmpfs(1 << 20, [&](const PrivateTmpfs& tmpfs) {
    const std::string path = tmpfs.path() + "/cutfull.log";
    LogFile file;
    ASSERT_TRUE(makeAt(file, path));
    // Within the room made at the open.
    for (int i = 0; i < 15; ++i) file.append(kHead, messageOf(0, i));
    ASSERT_EQ(fileSize(path), 15000u);
    // Five lines kept; the room past their page is freed.
    ASSERT_EQ(::truncate(path.c_str(), 5000), 0);
    tmpfs.fill();
    file.append(kHead, messageOf(1, 0));
    tmpfs.empty();
    file.append(kHead, messageOf(0, 15));
    ASSERT_TRUE(file.close(kDrainLimit, "LAST"));
    const LinesRead read = readLines(tltest::readFile(path), messageOf, "LAST");
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.whole, 6);
    EXPECT_EQ(read.dropped, 1u);
    EXPECT_TRUE(read.last);
  });
}

}  // namespace
