#include "WQFLog.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace DXQ {
namespace {

// The log's company folder, not made yet.
std::string makeFolder() { return tltest::makeTempDir("dxq-wqf") + "/Vantreo"; }

std::vector<std::string> logFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name).rfind("WQF-", 0) == 0) names.push_back(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kStamp = R"(\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{2}_\d{2},\d{2},\d{2}\.\d{6})";

// Fails if a field is padded, aligned, cut or upper-cased other than the log readers expect.
TEST(WQFLog, LineFormat) {
  struct Case {
    const char* name;
    const char* message;
    const char* function;
    const char* level;
    const char* source;
    const char* path;
    int line;
    std::string expectedAfterThread;
  };
  const Case cases[] = {
      {"long location is not cut", "bar shown", "SharingBar::show", "info", "SharingBar",
       "C:\\src\\DXQplugin\\Win\\SharingBarWindow.cpp", 716,
       "SharingBar SharingBarWindow.cpp:716 -         SharingBar::show - bar shown"},
      {"short fields are padded", "m", "f", "warn", "Cap", "/x/a.cpp", 7,
       "       Cap              a.cpp:7 -                        f - m"},
      {"long source shifts the line", "no monitor", "getDesktopScreen", "error", "WinDesktopCapturer",
       "src/WinDesktopCapturer.cpp", 42,
       "WinDesktopCapturer WinDesktopCapturer.cpp:42 -         getDesktopScreen - no monitor"},
  };
  const std::string folder = makeFolder();
  WQFLog log(folder);
  log.startLogging();
  for (const Case& c : cases) log.writeLogLine(c.message, c.function, c.level, c.source, c.path, c.line);
  const auto lines = readLines(log.path());
  ASSERT_EQ(lines.size(), 1 + std::size(cases));
  const std::string levels[] = {"INFO", "WARN", "ERROR"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i + 1], match, std::regex(kStamp + "\t\\[" + levels[i] + "\\]\t\\[\\d+\\]\t(.*)")))
        << lines[i + 1];
    EXPECT_EQ(match[2].str(), cases[i].expectedAfterThread);
  }
  log.stopLogging();
}

// Fails if a second start opens another file, if lines after a stop still reach the file, or if a
// start after a stop leaves the process without a log (the old back end's fault).
TEST(WQFLog, LifecycleOneFilePerSession) {
  const std::string folder = makeFolder();
  WQFLog log(folder);
  log.writeLogLine("before", "f", "info", "S", "a.cpp", 1);
  log.startLogging();
  log.startLogging();
  const std::string first = log.path();
  EXPECT_EQ(logFiles(folder).size(), 1u);
  EXPECT_TRUE(std::regex_match(first, std::regex(folder + "/WQF-" + kStamp + "\\.log")));
  EXPECT_EQ(first.find(':'), std::string::npos);
  log.writeLogLine("during", "f", "info", "S", "a.cpp", 1);
  log.stopLogging();
  log.writeLogLine("after", "f", "info", "S", "a.cpp", 1);

  const auto lines = readLines(first);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(Logging started for process with pid = )" +
                                                    std::to_string(::getpid()) + R"(/-thread:\d+)")));
  EXPECT_NE(lines[1].find(" - during"), std::string::npos);
  EXPECT_NE(lines[2].find("[INFO]"), std::string::npos);
  EXPECT_NE(lines[2].find("    Logger "), std::string::npos);
  EXPECT_NE(lines[2].find("    FB::Log::stopLogging - Closing the log file ..."), std::string::npos);

  log.startLogging();
  log.writeLogLine("next session", "f", "info", "S", "a.cpp", 1);
  EXPECT_NE(log.path(), first);
  EXPECT_EQ(logFiles(folder).size(), 2u);
  const auto next = readLines(log.path());
  ASSERT_EQ(next.size(), 2u);
  EXPECT_NE(next[1].find(" - next session"), std::string::npos);
  log.stopLogging();
}

// Fails if a flood of lines (1,000 selectDesktop calls with a long name) grows the file past the
// size limit, if the file does not end with the line that says so, if a line after it (the
// stop's line included) still reaches the file, or if the next session does not start afresh.
TEST(WQFLog, FileStopsAtTheSizeLimitWithALastLine) {
  const std::string folder = makeFolder();
  constexpr uint64_t kLimit = 64 * 1024;
  WQFLog log(folder, kLimit);
  log.startLogging();
  const std::string first = log.path();
  for (int i = 0; i < 400; ++i) log.writeLogLine(std::string(1000, 'x'), "f", "info", "S", "a.cpp", i);
  log.stopLogging();
  const auto lines = readLines(first);
  ASSERT_GT(lines.size(), 2u);
  struct stat facts {};
  ASSERT_EQ(::stat(first.c_str(), &facts), 0);
  EXPECT_LE(static_cast<uint64_t>(facts.st_size), kLimit);
  EXPECT_GT(static_cast<uint64_t>(facts.st_size), kLimit - 2048);
  EXPECT_NE(lines.back().find("[WARN]"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(" - Log file size limit of 65536 bytes reached, later lines are dropped"),
            std::string::npos) << lines.back();
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_NE(lines[i].find(" - " + std::string(1000, 'x')), std::string::npos);

  log.startLogging();
  log.writeLogLine("next session", "f", "info", "S", "a.cpp", 1);
  const auto next = readLines(log.path());
  ASSERT_EQ(next.size(), 2u);
  EXPECT_NE(next[1].find(" - next session"), std::string::npos);
  log.stopLogging();
}

// Fails if a folder that cannot be made turns logging on (lines would then vanish silently).
TEST(WQFLog, UnopenableFolderLeavesLoggingOff) {
  const std::string folder = makeFolder();
  std::ofstream(folder.substr(0, folder.rfind('/')) + "/file") << "x";
  WQFLog log(folder.substr(0, folder.rfind('/')) + "/file/sub");
  log.startLogging();
  log.writeLogLine("lost", "f", "info", "S", "a.cpp", 1);
  log.stopLogging();
  EXPECT_TRUE(readLines(log.path()).empty());
}

// Fails if lines of several threads interleave within one line.
TEST(WQFLog, ThreadsWriteWholeLines) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  const std::string folder = makeFolder();
  WQFLog log(folder);
  log.startLogging();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      const std::string message(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log.writeLogLine(message, "f", "trace", "S", "a.cpp", i);
    });
  }
  for (auto& thread : threads) thread.join();
  log.stopLogging();
  const auto lines = readLines(log.path());
  ASSERT_EQ(lines.size(), 2u + kThreads * kLines);
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], std::regex(kStamp + "\t\\[TRACE\\]\t\\[\\d+\\]\t +S +a\\.cpp:\\d+ - +f - (a{200}|b{200}|c{200}|d{200})")))
        << lines[i];
  }
}

}  // namespace
}  // namespace DXQ
