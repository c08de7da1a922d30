// The crash handler's lines: a thread between LogFile::crashLinesBegin() and crashLinesEnd()
// writes straight into the room kept at the file's end, without the lock the other threads
// write under, without the heap, on a full disk and at the size limit while its lines fit.
#include "LogFileScene.h"

#include <gtest/gtest.h>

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

}  // namespace
