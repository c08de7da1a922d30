#include "TLLogger.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <regex>
#include <thread>
#include <vector>

namespace pt = boost::posix_time;

// Fails if the line layout (time, widths, brackets, tab, newline) drifts from the log format
// that log readers and the tests of every component rely on.
TEST(TLLoggerTest, FormatsLinesByteForByte) {
  struct Case {
    const char* name;
    uint64_t tid;
    pt::ptime time;
    TLLogLevel level;
    const char* category;
    std::string message;
    std::string expected;
  };
  const pt::ptime withFraction = pt::time_from_string("2016-03-07 09:05:03.046875");
  const pt::ptime noFraction = pt::time_from_string("2016-03-07 09:05:03");
  const Case cases[] = {
      {"closing line", 4242, withFraction, TL_INFO, "logger", "Logger closed",
       "2016-Mar-07 09:05:03.046875 [  4242] [ INFO] [  logger]\tLogger closed\n"},
      {"zero microseconds drop the fraction", 7, noFraction, TL_WARN, "avc", "x",
       "2016-Mar-07 09:05:03 [     7] [ WARN] [     avc]\tx\n"},
      {"long category written whole", 1234567, withFraction, TL_ERROR, "avcbridge", "m",
       "2016-Mar-07 09:05:03.046875 [1234567] [ERROR] [avcbridge]\tm\n"},
      {"trace and debug fill the field", 1, withFraction, TL_TRACE, "", "",
       "2016-Mar-07 09:05:03.046875 [     1] [TRACE] [        ]\t\n"},
      {"fatal", 1, withFraction, TL_FATAL, "nativemsg", "a\nb",
       "2016-Mar-07 09:05:03.046875 [     1] [FATAL] [nativemsg]\ta\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TLLogger::formatLine(c.tid, c.time, c.level, c.category, c.message), c.expected);
  }
  EXPECT_STREQ(tlLogLevelName(TL_DEBUG), "DEBUG");
}

// Fails if the file name stops carrying the start time with six fraction digits or the file
// lands outside the per-user company folder.
TEST(TLLoggerTest, FileNameCarriesStartTime) {
  TLLogger& logger = TLLogger::instance();
  EXPECT_EQ(logger.getLogDirectory(), tltest::companyFolder());
  std::string path = logger.getLogFilePath();
  std::regex name(R"(.*/Vantreo/TLLog-\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{2}_\d{2},\d{2},\d{2}\.\d{6}\.log)");
  EXPECT_TRUE(std::regex_match(path, name)) << path;
  EXPECT_TRUE(std::regex_match(TLLogger::timestamp(),
                               std::regex(R"(\d{4}-[A-Z][a-z]{2}-\d{2}_\d{2},\d{2},\d{2}\.\d{6})")));
}

// Fails if the statement macro stops writing the "[file:line - Class::method]\t" prefix.
TEST(TLLoggerTest, LogStatementWritesPrefixAndFlushes) {
  TL_INFO_LOG("test", "hello " << 42);
  std::string text = tltest::readFile(TLLogger::instance().getLogFilePath());
  std::regex line(R"(\[ INFO\] \[    test\]\t\[TLLogger_test\.cpp:\d+ - TLLoggerTest_LogStatementWritesPrefixAndFlushes_Test::TestBody\]\thello 42\n)");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
}

TEST(TLLoggerTest, QualifiedFunctionNames) {
  struct Case {
    const char* pretty;
    const char* expected;
  };
  const Case cases[] = {
      {"void TLSystemUtility::cleanUpLogs(std::string)", "TLSystemUtility::cleanUpLogs"},
      {"static std::string TLSystemUtility::readVersion(std::string)", "TLSystemUtility::readVersion"},
      {"TLThreadPool::TLThreadPool(std::size_t)", "TLThreadPool::TLThreadPool"},
      {"void TLWorker::operator()()", "TLWorker::operator()"},
      {"std::map<std::basic_string<char>, int> a::B::devices() const", "a::B::devices"},
      {"int main()", "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pretty);
    EXPECT_EQ(tl::qualifiedFunctionName(c.pretty), c.expected);
  }
}

// Fails if lines from several threads interleave or tear: every line must be whole.
TEST(TLLoggerTest, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        TL_DEBUG_LOG("conc", "thread " << t << " line " << i << " " << std::string(64, 'x'));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string text = tltest::readFile(TLLogger::instance().getLogFilePath());
  std::regex whole(R"(^\d{4}-\w{3}-\d{2} [\d:.]+ \[ *\d+\] \[DEBUG\] \[    conc\]\t\[TLLogger_test\.cpp:\d+ - [^\]]+\]\tthread \d line \d+ x{64}$)");
  int count = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("[    conc]") == std::string::npos) continue;
    ++count;
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}
