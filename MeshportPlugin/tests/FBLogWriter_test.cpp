// The kit's FBLog back end: line format, the file's name and first line, rotation after a stop,
// retry after a failed open, and whole lines from several threads.
#include "FBLogWriter.h"
#include "TestEnvironment.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace pt = boost::posix_time;

std::vector<std::string> lines(const std::string& path) {
  std::istringstream in(tltest::readFile(path));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A clock that starts at a fixed time and moves on by one second at each reading, so every file
// name differs and is known.
struct SteppingClock {
  std::shared_ptr<pt::ptime> now = std::make_shared<pt::ptime>(pt::time_from_string("2015-03-05 14:03:07.123456"));
  FBLogWriter::Clock clock() {
    auto current = now;
    return [current]() {
      pt::ptime value = *current;
      *current += pt::seconds(1);
      return value;
    };
  }
};

// Fails if a field is padded on the wrong side or to the wrong width, a long field is cut, or the
// level, time or separators differ from the line format.
TEST(FBLogWriter, LineFormat) {
  const pt::ptime time = pt::time_from_string("2015-03-05 14:03:07.000042");
  struct Case {
    const char* name;
    const char* level;
    const char* category;
    const char* file;
    int line;
    const char* function;
    const char* expected;
  };
  const Case cases[] = {
      {"short fields", "info", "NPAPI", "np_winmain.cpp", 29, "NP_Initialize",
       "[2015-Mar-05_14,03,07.000042]\t[INFO]\t[77]\t     NPAPI    np_winmain.cpp:29 -            NP_Initialize - hello\n"},
      {"over-long category", "debug", "BrowserHostCategory", "a.cpp", 1, "f",
       "[2015-Mar-05_14,03,07.000042]\t[DEBUG]\t[77]\tBrowserHostCategory              a.cpp:1 -                        f - hello\n"},
      {"over-long source", "warn", "c", "a_very_long_source_file.cpp", 12345, "f",
       "[2015-Mar-05_14,03,07.000042]\t[WARN]\t[77]\t         c a_very_long_source_file.cpp:12345 -                        f - hello\n"},
      {"over-long function", "trace", "c", "a.cpp", 1, "FB::NpapiBrowserHost::getDOMWindow",
       "[2015-Mar-05_14,03,07.000042]\t[TRACE]\t[77]\t         c              a.cpp:1 - FB::NpapiBrowserHost::getDOMWindow - hello\n"},
      {"exact widths", "info", "0123456789", "0123456789abc.cpp:1", 2, "012345678901234567890123",
       "[2015-Mar-05_14,03,07.000042]\t[INFO]\t[77]\t0123456789 0123456789abc.cpp:1:2 - 012345678901234567890123 - hello\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FBLogWriter::formatLine(time, c.level, 77, c.category, c.file, c.line, c.function, "hello"),
              c.expected);
  }
}

// Fails if the first line does not open an "FBLog-<time>.log" file in the company folder that
// starts with the pid line, if a stop does not write its two lines and close the file, or if
// the next line appends to the old file instead of opening a second one.
TEST(FBLogWriter, StartStopAndRotation) {
  std::string home = tltest::makeTempDir("fblog");
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  SteppingClock clock;
  FBLogWriter writer(clock.clock());
  EXPECT_FALSE(writer.started());
  writer.log("info", "NPAPI", "first", "np.cpp", 1, "NP_Initialize");
  ASSERT_TRUE(writer.started());
  const std::string first = writer.currentPath();
  EXPECT_EQ(first, home + "/Vantreo/FBLog-2015-Mar-05_14,03,07.123456.log");
  writer.stopLogging();
  EXPECT_FALSE(writer.started());
  writer.log("info", "NPAPI", "second", "np.cpp", 2, "NPP_New");
  const std::string second = writer.currentPath();
  EXPECT_NE(second, first);

  std::vector<std::string> a = lines(first);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0], "Logging started for process with pid = " + std::to_string(::getpid()) + "/-thread:" +
                      a[0].substr(a[0].find("/-thread:") + 9));
  EXPECT_NE(a[1].find(" - first"), std::string::npos);
  EXPECT_NE(a[2].find("[DEBUG]"), std::string::npos);
  EXPECT_NE(a[2].find("FB::Log::stopLogging - Stopping the logging"), std::string::npos);
  EXPECT_NE(a[3].find("[INFO]"), std::string::npos);
  EXPECT_NE(a[3].find("FB::Log::stopLogging - Closing the log file ..."), std::string::npos);
  std::vector<std::string> b = lines(second);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].rfind("Logging started for process with pid = ", 0), 0u);
  EXPECT_NE(b[1].find(" - second"), std::string::npos);
  ::setenv("XDG_DATA_HOME", tltest::dataHome().c_str(), 1);
}

// Fails if a line whose file cannot be opened is reported anywhere or written later, or if the
// back end gives up instead of trying again at the next line.
TEST(FBLogWriter, FailedOpenDropsTheLineAndRetries) {
  std::string home = tltest::makeTempDir("fblog-blocked");
  // A file where the company folder should be: nothing can be opened inside it.
  std::ofstream(home + "/Vantreo") << "not a folder";
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  SteppingClock clock;
  FBLogWriter writer(clock.clock());
  writer.log("info", "c", "dropped", "f.cpp", 1, "f");
  EXPECT_FALSE(writer.started());
  std::filesystem::remove(home + "/Vantreo");
  writer.log("info", "c", "kept", "f.cpp", 2, "f");
  ASSERT_TRUE(writer.started());
  std::string text = tltest::readFile(writer.currentPath());
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("kept"), std::string::npos);
  ::setenv("XDG_DATA_HOME", tltest::dataHome().c_str(), 1);
}

// Fails if a FIFO without a reader at the log's name blocks the first line (the test then hangs)
// instead of being refused like any file that cannot be opened.
TEST(FBLogWriter, FifoAtTheLogsNameDoesNotBlock) {
  std::string home = tltest::makeTempDir("fblog-fifo");
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  std::filesystem::create_directories(home + "/Vantreo");
  SteppingClock clock;
  const std::string fifo = home + "/Vantreo/FBLog-" + FBLogWriter::formatTime(*clock.now) + ".log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FBLogWriter writer(clock.clock());
  writer.log("info", "c", "dropped", "f.cpp", 1, "f");
  EXPECT_FALSE(writer.started());
  writer.log("info", "c", "kept", "f.cpp", 2, "f");
  ASSERT_TRUE(writer.started());
  EXPECT_NE(writer.currentPath(), fifo);
  EXPECT_NE(tltest::readFile(writer.currentPath()).find("kept"), std::string::npos);
  writer.stopLogging();
  ::setenv("XDG_DATA_HOME", tltest::dataHome().c_str(), 1);
}

// Fails if a flood of lines (a page's huge "onload" name, a stream of page calls) grows the file
// past the size limit, if the file does not end with the line that says so, if a line after it
// (the stop's lines included) still reaches the file, or if the next file does not start afresh.
TEST(FBLogWriter, FileStopsAtTheSizeLimitWithALastLine) {
  std::string home = tltest::makeTempDir("fblog-limit");
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  constexpr uint64_t kLimit = 64 * 1024;
  SteppingClock clock;
  FBLogWriter writer(clock.clock(), kLimit);
  for (int i = 0; i < 400; ++i) writer.log("info", "c", std::string(1000, 'x'), "f.cpp", i, "f");
  const std::string first = writer.currentPath();
  writer.stopLogging();
  std::vector<std::string> all = lines(first);
  ASSERT_GT(all.size(), 2u);
  EXPECT_LE(std::filesystem::file_size(first), kLimit);
  EXPECT_GT(std::filesystem::file_size(first), kLimit - 2048);
  EXPECT_NE(all.back().find("[WARN]"), std::string::npos) << all.back();
  EXPECT_NE(all.back().find(" - Log file size limit of 65536 bytes reached, later lines are dropped"),
            std::string::npos) << all.back();
  for (std::size_t i = 1; i + 1 < all.size(); ++i) EXPECT_NE(all[i].find(" - " + std::string(1000, 'x')), std::string::npos);

  writer.log("info", "c", "after the stop", "f.cpp", 1, "f");
  EXPECT_NE(writer.currentPath(), first);
  std::vector<std::string> next = lines(writer.currentPath());
  ASSERT_EQ(next.size(), 2u);
  EXPECT_NE(next[1].find(" - after the stop"), std::string::npos);
  ::setenv("XDG_DATA_HOME", tltest::dataHome().c_str(), 1);
}

// Fails if lines written by several threads at once tear or interleave (one mutex per line).
TEST(FBLogWriter, LinesFromManyThreadsStayWhole) {
  std::string home = tltest::makeTempDir("fblog-threads");
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  FBLogWriter writer;
  constexpr int kThreads = 6;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&writer, t]() {
      for (int i = 0; i < kLines; ++i) {
        writer.log("info", "thread" + std::to_string(t), std::string(200, static_cast<char>('a' + t)),
                   "t.cpp", i, "worker");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> all = lines(writer.currentPath());
  ASSERT_EQ(all.size(), 1u + kThreads * kLines);
  const std::regex whole(R"(\[[^\]]+\]\t\[INFO\]\t\[\d+\]\t   thread(\d) +t\.cpp:\d+ -                   worker - ([a-f])\2{199})");
  for (size_t i = 1; i < all.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(all[i], match, whole)) << all[i];
    EXPECT_EQ(match[2].str()[0], 'a' + std::stoi(match[1].str()));
  }
  ::setenv("XDG_DATA_HOME", tltest::dataHome().c_str(), 1);
}

}  // namespace
