#include "Base64.h"
#include "LogLines.h"
#include "TempFolder.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder holding a file and a subfolder with a file of its own.
void fill(const std::string& folder) {
  std::ofstream(folder + "/top.txt") << "top";
  fs::create_directory(folder + "/inner");
  std::ofstream(folder + "/inner/deep.txt") << "deep";
}

// Fails if a destroyed TempFolder leaves a folder that is not empty, or if a moved-from or released
// one still removes the folder that another owner now holds.
TEST(TempFolderTest, RemovedWithItsContentsByItsLastOwner) {
  std::string path;
  {
    tltest::TempFolder folder("support");
    path = folder.path();
    ASSERT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(fs::is_empty(path));
    fill(path);
    tltest::TempFolder moved(std::move(folder));
    EXPECT_EQ(moved.path(), path);
    tltest::TempFolder other("support");
    EXPECT_NE(other.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));

  std::string kept;
  {
    tltest::TempFolder folder("support");
    fill(folder.path());
    kept = folder.release();
  }
  EXPECT_TRUE(fs::exists(kept + "/inner/deep.txt"));
  fs::remove_all(kept);
}

// Fails if a folder of makeTempDir outlives its process, or if a forked child (a death test)
// that ends removes its parent's folders.
TEST(TempFolderTest, MadeForTheProcessRemovedWhenItEnds) {
  // The child of a "threadsafe" death test runs this test again from the start: the report's
  // path comes from the parent through the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<tltest::TempFolder> reports;
  if (std::getenv("TL_TEST_REPORT") == nullptr) {
    reports.emplace("report");
    ::setenv("TL_TEST_REPORT", (reports->path() + "/made").c_str(), 1);
  }
  const std::string report = std::getenv("TL_TEST_REPORT");
  EXPECT_EXIT(
      {
        const std::string made = tltest::makeTempDir("at-exit");
        fill(made);
        std::ofstream(report) << made;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("TL_TEST_REPORT");
  const std::string made = tltest::readFile(report);
  ASSERT_FALSE(made.empty());
  EXPECT_FALSE(fs::exists(made));

  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string parents = tltest::makeTempDir("parent");
  fill(parents);
  EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists(parents + "/inner/deep.txt"));
}

// Fails if the wait misses a condition made true by another thread, or never gives up on one
// that stays false (the test would hang instead of failing).
TEST(WaitUntilTest, SeesAnotherThreadsChangeAndGivesUpAtTheLimit) {
  std::atomic<bool> done{false};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    done = true;
  });
  EXPECT_TRUE(tltest::waitUntil([&] { return done.load(); }));
  other.join();

  int asked = 0;
  EXPECT_FALSE(tltest::waitUntil(
      [&] {
        ++asked;
        return false;
      },
      std::chrono::milliseconds(50)));
  EXPECT_GE(asked, 2);  // asked again, not only once
}

// Fails if the decoder misreads any padding form, or takes text that is not standard Base64
// (which would let a test pass over a faulty encoder).
TEST(DecodeBase64Test, StandardTextOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"empty", "", std::string()},
      {"two pads", "Zg==", std::string("f")},
      {"one pad", "Zm8=", std::string("fo")},
      {"no pad", "Zm9v", std::string("foo")},
      {"groups", "Zm9vYmFy", std::string("foobar")},
      {"the last two characters of the alphabet", "+/+/", std::string("\xfb\xff\xbf")},
      {"zero bytes", "AAA=", std::string(2, '\0')},
      {"length not a multiple of four", "Zm9", std::nullopt},
      {"character outside the alphabet", "Zm-v", std::nullopt},
      {"line break", "Zm9v\nYmFy", std::nullopt},
      {"URL-safe alphabet", "_-__", std::nullopt},
      {"padding inside", "Zg==Zm9v", std::nullopt},
      {"three pads", "Z===", std::nullopt},
      {"pad before a character", "Zm=v", std::nullopt},
      {"bits left in the padding", "Zh==", std::nullopt},
      {"bits left before one pad", "Zm9=", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tltest::decodeBase64(c.text), c.bytes);
  }
}

// Fails if the log reader misses a line boundary that some reader honours or a character that no
// log line may hold raw: the forgery tests would then pass on a file with a forged line in it.
TEST(LogLinesTest, ReaderSplitsOnEveryUnicodeBoundaryAndFindsEveryRawControl) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"LF, VT, FF, CR", "a\nb\vc\fd\re", {"a", "b", "c", "d", "e"}},
      {"CR LF is one boundary", "a\r\nb\n", {"a", "b"}},
      {"FS, GS, RS", "a\x1C" "b\x1D" "c\x1E" "d", {"a", "b", "c", "d"}},
      {"NEL, U+2028, U+2029", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
      {"a lone 0x85 read as Latin-1", "a\x85" "b", {"a", "b"}},
      {"tab, US and other text stay in the line", "a\tb\x1F" "c\xC3\xA9\xEF\xBF\xBD",
       {"a\tb\x1F" "c\xC3\xA9\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string_view> lines = tltest::unicodeLines(c.text);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines);
  }
  for (const tltest::ForbiddenCharacter& c : tltest::forbiddenCharacters()) {
    SCOPED_TRACE(c.name);
    if (c.bytes == "\n") continue;  // a line's own end: what follows it is judged as a line
    EXPECT_TRUE(tltest::rawControlIn("line " + c.bytes + " end"));
  }
  EXPECT_FALSE(tltest::rawControlIn("a\tb\nc \xC3\xA9 \xEF\xBF\xBD \xF0\x9F\x98\x80\n"));
}

}  // namespace
